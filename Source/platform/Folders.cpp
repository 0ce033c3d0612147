/*
 * Finds the user's folders and name from environment variables, the password database and, for
 * music, JUCE. An empty File stands for a home, settings or data folder that cannot be determined
 * and is passed on as it is, so callers can test for it.
 */
#include "Folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace gantrook::rewrite::platform
{
namespace
{
juce::File homeFolder()
{
    // The database is asked only when HOME is unset or empty; a relative HOME such as "me" gives
    // an empty File.
    auto home = environmentValue ("HOME");
    if (home.isEmpty())
        if (auto* entry = getpwuid (getuid()))
            home = juce::String::fromUTF8 (entry->pw_dir);
    return home.isNotEmpty() && juce::File::isAbsolutePath (home) ? juce::File (home) : juce::File();
}

// XDG base-directory rule: a relative value in the variable is ignored.
juce::File xdgFolder (const char* variable, const char* fallbackBelowHome)
{
    // With "conf" in the variable, the result is the fallback below the home folder.
    auto value = environmentValue (variable);
    if (value.isNotEmpty() && juce::File::isAbsolutePath (value))
        return juce::File (value);
    auto home = homeFolder();
    return home == juce::File() ? juce::File() : home.getChildFile (fallbackBelowHome);
}
} // namespace

juce::String environmentValue (const char* name)
{
    const char* value = std::getenv (name);
    return value == nullptr ? juce::String() : juce::String::fromUTF8 (value);
}

juce::File makerSettingsFolder()
{
    auto config = xdgFolder ("XDG_CONFIG_HOME", ".config");
    return config == juce::File() ? juce::File() : config.getChildFile ("Halvecrest");
}

juce::File localDataFolder() { return xdgFolder ("XDG_DATA_HOME", ".local/share"); }

juce::File musicFolder() { return juce::File::getSpecialLocation (juce::File::userMusicDirectory); }

juce::String userName()
{
    // USER, which a parent process can set freely, counts only when the database has no entry.
    if (auto* entry = getpwuid (getuid()))
        return juce::String::fromUTF8 (entry->pw_name);
    return environmentValue ("USER");
}
} // namespace gantrook::rewrite::platform
