#pragma once

#include "LaneId.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite
{
/** "HUB", "SND" or "RCV" for roles 0, 1 and 2; "?" for anything else. */
juce::String roleWord (int role);

/** The role word, a colon and the last four lower-case hexadecimal digits of the address
    (the whole text when it is shorter): what a processor's log lines carry as "PROC[<tag>]". */
juce::String formatLogTag (int role, const void* address);

/** True for a name that says nothing about who someone is: empty after trimming, or one of
    "host user", "host", "user", "default", "administrator", "guest", "unknown", "unnamed",
    ignoring case. */
bool isPlaceholderName (const juce::String& name);

/** The display name an instance starts with: the setting when it is a real name, else the
    account's user name when that is, else "Producer"; trimmed either way. */
juce::String resolveDisplayName (const juce::String& displayNameSetting, const juce::String& accountUserName);
} // namespace gantrook::rewrite
