#pragma once

// Texts with characters beyond ASCII are written in tests as UTF-8 escapes, which the framework's
// String reads as Latin-1 unless told.

#include <juce_core/juce_core.h>

namespace test_text
{
inline juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}
} // namespace test_text
