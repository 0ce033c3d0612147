#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite
{
/** The value chosen for a setting that has a current and a legacy variable name, and the line to
    log about the choice (empty when there is nothing to say). */
struct EnvSettingChoice
{
    juce::String value;
    juce::String logLine;
};

/** Prefers the current variable; the legacy one is used, with a deprecation line, only when the
    current one is empty. Both values are expected trimmed; empty means not set. */
EnvSettingChoice chooseEnvSetting (const juce::String& currentName, const juce::String& legacyName,
                                   const juce::String& currentValue, const juce::String& legacyValue);

/** Reads a setting from the process environment under its current and legacy names, trimmed;
    empty when neither is set. A line about a legacy name goes to deferredLogLines(). */
juce::String readEnvSetting (const char* currentName, const char* legacyName);

/** The folder a settings-folder override names, or an empty folder when the value is empty or not
    an absolute path. */
juce::File settingsOverrideFolder (const juce::String& value);

/** The settings folder override from VANTROPE_SETTINGS_DIR (legacy GANTROOK_SETTINGS_DIR), or an
    empty folder; read once, then kept while the module is loaded. */
juce::File settingsDirOverride();
} // namespace gantrook::rewrite
