#include <base/OutsideText.h>
#include <base/Utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace gantrook::rewrite;

// Whatever the bytes, the result is well-formed text without stripped characters, other spaces
// than U+0020, space at either end or two spaces in a row, no longer than the input, and cleaning
// it again changes nothing.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = sanitizeUtf8 (data, size);
    const auto bytes = text.getNumBytesAsUTF8();
    if (bytes > size || ! juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) bytes))
        std::abort();
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (isStrippedFromOutsideText (c) || (isSpaceSeparator (c) && (c != ' ' || previous == ' ' || previous == 0)))
            std::abort();
        previous = c;
    }
    if (previous == ' ' || sanitizeUtf8 (text.toRawUTF8(), bytes) != text || cleanOutsideText (text) != text)
        std::abort();
    return 0;
}
