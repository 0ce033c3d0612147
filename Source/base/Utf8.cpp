#include "Utf8.h"

#include "OutsideText.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace gantrook::rewrite
{
namespace
{
bool isContinuation (std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at p (and its code point), or 0 when it is not well formed.
std::size_t decodeOne (const std::uint8_t* p, std::size_t remaining, char32_t& codePoint)
{
    const auto lead = p[0];
    if (lead < 0x80)
    {
        codePoint = lead;
        return 1;
    }

    std::size_t length = 0;
    std::uint8_t secondMin = 0x80, secondMax = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
            secondMin = 0xA0; // overlong
        else if (lead == 0xED)
            secondMax = 0x9F; // surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
            secondMin = 0x90; // overlong
        else if (lead == 0xF4)
            secondMax = 0x8F; // above U+10FFFF
    }
    else
        return 0;

    if (remaining < length || p[1] < secondMin || p[1] > secondMax)
        return 0;

    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
    {
        if (! isContinuation (p[i]))
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    codePoint = value;
    return length;
}

} // namespace

bool isWellFormedUtf8 (const void* bytes, std::size_t size)
{
    const auto* input = static_cast<const std::uint8_t*> (bytes);
    if (input == nullptr)
        return size == 0;

    char32_t codePoint = 0;
    for (std::size_t i = 0; i < size;)
    {
        const auto length = decodeOne (input + i, size - i, codePoint);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

juce::String sanitizeUtf8 (const void* bytes, std::size_t size)
{
    const auto* input = static_cast<const char*> (bytes);
    if (input == nullptr || size == 0 || ! isWellFormedUtf8 (input, size))
        return {};

    // A well-formed text ends at its first U+0000 as a C string would.
    const auto* end = static_cast<const char*> (std::memchr (input, 0, size));
    return cleanOutsideText (juce::String (juce::CharPointer_UTF8 (input), juce::CharPointer_UTF8 (end != nullptr ? end : input + size)));
}

std::string utf8PrefixWithin (const juce::String& text, std::size_t maxBytes)
{
    std::string bytes = text.toStdString();
    if (bytes.size() <= maxBytes)
        return bytes;
    auto end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the lead byte of the cut character.
    while (end > 0 && (static_cast<std::uint8_t> (bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.resize (end);
    return bytes;
}
} // namespace gantrook::rewrite
