#include "FileNames.h"

#include <base/OutsideText.h>
#include <base/Utf8.h>

#include <cstring>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr int maxNameBytes = 255;
constexpr int maxPasses = 4;

bool isDropped (juce::juce_wchar c) noexcept
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || juce::String ("\\|\"*/:<>?").containsChar (c);
}

bool isDeviceName (const juce::String& name)
{
    const auto stem = name.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();

    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;

    return stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

juce::String cutBelowByteLimit (const juce::String& name)
{
    if (name.getNumBytesAsUTF8() <= (size_t) maxNameBytes)
        return name;

    // Cut on a character boundary: drop whole characters from the end.
    auto cut = name;
    while (cut.getNumBytesAsUTF8() > (size_t) maxNameBytes)
        cut = cut.dropLastCharacters (juce::jmax (1, (int) ((cut.getNumBytesAsUTF8() - (size_t) maxNameBytes) / 4)));
    return cut;
}

juce::String onePass (const juce::String& name)
{
    juce::String kept;
    juce::juce_wchar previous = 0;

    // The rule every outside text follows first: nothing that turns the name around ("exe.png"
    // shown for "gnp.exe") or hides in it.
    const auto clean = cleanOutsideText (name);
    for (auto p = clean.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (isDropped (c) || (c == '.' && previous == '.'))
            continue;

        kept << juce::String::charToString (c);
        previous = c;
    }

    kept = kept.trimCharactersAtStart (". ").trimCharactersAtEnd (". ");

    if (isDeviceName (kept))
        kept = "_" + kept;

    return cutBelowByteLimit (kept);
}
} // namespace

juce::String sanitiseFileName (const juce::String& name)
{
    // A String made from malformed bytes (a host's document, a peer's record) would lead the
    // character walk below past its end; such a name has nothing worth keeping.
    const auto* raw = name.toRawUTF8();
    auto current = isWellFormedUtf8 (raw, std::strlen (raw)) ? name : juce::String();

    for (int pass = 0; pass < maxPasses; ++pass)
    {
        const auto next = onePass (current);
        if (next == current)
            break;
        current = next;
    }

    return current.isEmpty() ? juce::String ("file") : current;
}

juce::File sharedFileIn (const juce::File& folder, const juce::String& offeredName)
{
    return juce::File (juce::File::addTrailingSeparator (folder.getFullPathName()) + sanitiseFileName (offeredName));
}
} // namespace gantrook::rewrite::engine
