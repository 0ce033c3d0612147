#include <base/Utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using gantrook::rewrite::sanitizeUtf8;

namespace
{
bool isDropped (juce::juce_wchar c)
{
    return (c >= 0x01 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F
        || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
} // namespace

// Whatever the bytes, the result is well-formed text without dropped characters, no longer than
// the input, and cleaning it again changes nothing.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = sanitizeUtf8 (data, size);
    const auto bytes = text.getNumBytesAsUTF8();
    if (bytes > size || ! juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) bytes))
        std::abort();
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (isDropped (*p))
            std::abort();
    if (sanitizeUtf8 (text.toRawUTF8(), bytes) != text)
        std::abort();
    return 0;
}
