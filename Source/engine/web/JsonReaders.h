#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite::json
{
/** The check made before a document from the network is parsed: at most maxBytes of UTF-8, no
    bracket nesting deeper than maxDepth or closing below zero, no string left open. Brackets
    inside strings do not count. */
bool isWithinLimits (const juce::String& text, int maxBytes, int maxDepth);

/** The member converted as JSON values convert (numbers truncated toward zero, numeric text
    parsed, true is 1); 0 when the value is not an object or lacks the member. */
int64_t getNumber (const juce::var& object, const char* name);

/** The member as text (numbers and booleans in their text form); empty when the value is not an
    object or lacks the member. */
juce::String getString (const juce::var& object, const char* name);

/** Whether the object has a property of that name that is not a method. */
bool hasMember (const juce::var& object, const char* name);
} // namespace gantrook::rewrite::json
