/*
 * Settles settings that have two environment names and derives the settings folder from one of
 * them. readEnvSetting() fetches and trims both values, chooseEnvSetting() decides between them
 * without touching the environment, and settingsDirOverride() keeps the resulting folder. A remark
 * about the choice is held back, not logged at once.
 */
#include "EnvSettings.h"

#include "DeferredLogLines.h"

#include <platform/Folders.h>
#include <platform/ModuleStatic.h>

namespace gantrook::rewrite
{
EnvSettingChoice chooseEnvSetting (const juce::String& currentName, const juce::String& legacyName,
                                   const juce::String& currentValue, const juce::String& legacyValue)
{
    if (currentValue.isNotEmpty())
    {
        if (legacyValue.isEmpty() || legacyValue == currentValue)
            return { currentValue, {} };
        return { currentValue,
                 "ENV " + currentName + " and " + legacyName + " are both set and differ: using " + currentName
                     + ", IGNORING " + legacyName + "." };
    }
    if (legacyValue.isEmpty())
        return {};
    return { legacyValue,
             "ENV " + legacyName + " is DEPRECATED: set " + currentName
                 + " instead. The legacy name stops being read after 2027-02-12." };
}

juce::String readEnvSetting (const char* currentName, const char* legacyName)
{
    auto choice = chooseEnvSetting (currentName, legacyName,
                                    platform::environmentValue (currentName).trim(),
                                    platform::environmentValue (legacyName).trim());
    // Logging directly could come back here: the log's location is resolved through
    // settingsDirOverride(), whose static may still be under construction at this point.
    if (choice.logLine.isNotEmpty())
        deferredLogLines().add (choice.logLine);
    return choice.value;
}

juce::File settingsOverrideFolder (const juce::String& value)
{
    const auto path = value.trim();
    // A relative path is refused because what it names would change with the process's working
    // directory.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    return juce::File (path);
}

juce::File settingsDirOverride()
{
    static platform::ModuleStatic<const juce::File> folder (
        settingsOverrideFolder (readEnvSetting ("VANTROPE_SETTINGS_DIR", "GANTROOK_SETTINGS_DIR")));
    return folder.get();
}
} // namespace gantrook::rewrite
