#pragma once

#include <juce_core/juce_core.h>

// The folders the system keeps its files in, resolved the way this platform
// expects. Nothing outside Source/platform asks the OS for a location.
namespace gantrook::rewrite::platform
{
/** The maker's folder for settings and diagnostics: $XDG_CONFIG_HOME (else ~/.config) / "Halvecrest". */
juce::File makerSettingsFolder();

/** The user's local data folder ($XDG_DATA_HOME, else ~/.local/share); the default home of the chunk cache. */
juce::File localDataFolder();

/** The user's Music folder. */
juce::File musicFolder();

/** The login name of the user running this process; empty when unknown. */
juce::String userName();

/** An environment variable's value, or empty when unset. */
juce::String environmentValue (const char* name);
} // namespace gantrook::rewrite::platform
