#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace gantrook::rewrite
{
/** True when the bytes are well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF. */
bool isWellFormedUtf8 (const void* bytes, std::size_t size);

/** Turns untrusted UTF-8 bytes into clean text: empty unless all the bytes are well-formed UTF-8
    (no overlong forms, surrogates or values above U+10FFFF); the text ends at the first U+0000;
    control characters (C0, DEL, C1) and bidirectional formatting characters are dropped. */
juce::String sanitizeUtf8 (const void* bytes, std::size_t size);
} // namespace gantrook::rewrite
