#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace gantrook::rewrite
{
/** True when the bytes are well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF. */
bool isWellFormedUtf8 (const void* bytes, std::size_t size);

/** Turns untrusted UTF-8 bytes into clean text: empty unless all the bytes are well-formed UTF-8
    (no overlong forms, surrogates or values above U+10FFFF); the text ends at the first U+0000 and
    is then cleaned by the one rule for outside texts (cleanOutsideText). */
juce::String sanitizeUtf8 (const void* bytes, std::size_t size);

/** The longest prefix of the text's UTF-8 bytes that is at most maxBytes long and ends on a
    character boundary, so that a cut never leaves a receiver an invalid sequence. */
std::string utf8PrefixWithin (const juce::String& text, std::size_t maxBytes);
} // namespace gantrook::rewrite
