/*
 * Sorts characters from outside texts into unwanted, space and ordinary, then builds a new string
 * from that. Cleaning drops the unwanted ones and folds spaces, while the log form spells them
 * out. Both rest on the same test, so a range added to the table changes both results.
 */
#include "OutsideText.h"

#include <iterator>
#include <utility>

namespace gantrook::rewrite
{
namespace
{
// Both ends belong to the range, so a single character has first equal to last.
struct Range
{
    juce::juce_wchar first, last;
};

// Unicode's format characters (Cf).
constexpr Range formatCharacters[] = {
    { 0x00AD, 0x00AD },   { 0x0600, 0x0605 },   { 0x061C, 0x061C },   { 0x06DD, 0x06DD },   { 0x070F, 0x070F },
    { 0x0890, 0x0891 },   { 0x08E2, 0x08E2 },   { 0x180E, 0x180E },   { 0x200B, 0x200F },   { 0x202A, 0x202E },
    { 0x2060, 0x2064 },   { 0x2066, 0x206F },   { 0xFEFF, 0xFEFF },   { 0xFFF9, 0xFFFB },   { 0x110BD, 0x110BD },
    { 0x110CD, 0x110CD }, { 0x13430, 0x1343F }, { 0x1BCA0, 0x1BCA3 }, { 0x1D173, 0x1D17A }, { 0xE0001, 0xE0001 },
    { 0xE0020, 0xE007F },
};

bool inRanges (juce::juce_wchar c, const Range* begin, const Range* end) noexcept
{
    for (auto* r = begin; r != end; ++r)
        if (c >= r->first && c <= r->last)
            return true;
    return false;
}

bool isControl (juce::juce_wchar c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
} // namespace

bool isStrippedFromOutsideText (juce::juce_wchar c) noexcept
{
    return isControl (c) || c == 0x2028 || c == 0x2029
        || inRanges (c, std::begin (formatCharacters), std::end (formatCharacters));
}

bool isSpaceSeparator (juce::juce_wchar c) noexcept
{
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

juce::String cleanOutsideText (const juce::String& text)
{
    juce::String clean;
    clean.preallocateBytes (text.getNumBytesAsUTF8());
    bool spacePending = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Tabs and line ends are controls and are dropped here, not turned into spaces: "a", tab,
        // "b" gives "ab". A space already pending stays pending.
        if (isStrippedFromOutsideText (c))
            continue;
        if (isSpaceSeparator (c))
        {
            // A space is only noted, and written once another character follows. Leading spaces
            // find the result empty and trailing ones are never written, so "  a   b " gives "a
            // b".
            spacePending = clean.isNotEmpty();
            continue;
        }
        if (std::exchange (spacePending, false))
            clean += ' ';
        clean += c;
    }
    return clean;
}

juce::String escapedForLog (const juce::String& text)
{
    juce::String escaped;
    escaped.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // The hex code is padded to at least four digits: U+0007 becomes "<U+0007>", U+E0001
        // becomes "<U+E0001>".
        if (isStrippedFromOutsideText (c) && c != '\t' && c != '\n' && c != '\r')
            escaped << "<U+" << juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 4) << ">";
        else
            escaped += c;
    }
    return escaped;
}
} // namespace gantrook::rewrite
