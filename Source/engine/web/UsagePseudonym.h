#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite
{
/** A stable stand-in for a value that must not be shown: the first 32 lower-case hex digits of
    SHA-256 over "gantrook-usage-v1:" + trimmed salt + ":" + value. Empty when the value is empty
    or the trimmed salt is shorter than 16 characters. */
juce::String usagePseudonym (const juce::String& value, const juce::String& salt);
} // namespace gantrook::rewrite
