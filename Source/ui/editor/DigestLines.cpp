/*
 * Turns the unseen ranges of peers' takes into card lines and into a signature for telling whether
 * they changed. A line takes its name and colour from a caller-supplied function; digestLabelOf
 * can supply both from the slot table.
 */
#include "DigestLines.h"

#include <cmath>

namespace gantrook::rewrite
{
// The order of the entries counts too. One entry for slot 2 from beat 8 to 12 with one take gives
// "2:8.000-12.000x1|".
juce::String digestSignature (const std::vector<DigestEntry>& entries)
{
    juce::String signature;
    for (const auto& entry : entries)
        signature << entry.slot << ":" << juce::String (entry.startBeat, 3) << "-" << juce::String (entry.endBeat, 3)
                  << "x" << entry.count << "|";
    return signature;
}

namespace editor
{
namespace
{
constexpr int colourCount = 12;

// The remainder of a negative number is negative, so 12 is added and the remainder taken again: -1
// becomes 11.
int wrapColour (int index) noexcept { return ((index % colourCount) + colourCount) % colourCount; }

bool isNamed (const DigestSlotFacts& facts) { return facts.occupied && (facts.name.isNotEmpty() || facts.hasChunks); }

juce::String barsText (double startBeat, double endBeat)
{
    // Beats 8 to 12 give floor(2) + 1 = 3 and ceil(3) = 3, so "bar 3"; an end at 12.5 reaches into
    // bar 4. The max covers an empty range: 8 to 8 would otherwise end at bar 2.
    const auto firstBar = (int) std::floor (startBeat * 0.25) + 1;
    const auto lastBar = std::max (firstBar, (int) std::ceil (endBeat * 0.25));
    if (firstBar == lastBar)
        return "bar " + juce::String (firstBar);
    return "bars " + juce::String (firstBar) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93")) + juce::String (lastBar);
}
} // namespace

shell::digest::PeerLabel digestLabelOf (const DigestSlotTable& slots, int slot)
{
    if (slot < 1 || slot > (int) slots.size())
        return { {}, wrapColour (slot - 1) };

    // If only slots 1 and 4 are named, slot 4 finds one named slot before it and takes colour 1.
    int namedBefore = 0;
    for (int s = 1; s < slot; ++s)
        namedBefore += isNamed (slots[(size_t) s - 1]) ? 1 : 0;
    return { slots[(size_t) slot - 1].name, wrapColour (namedBefore) };
}

juce::Array<shell::digest::DigestLine> buildDigestLines (const std::vector<DigestEntry>& entries,
                                                         const std::function<shell::digest::PeerLabel (int slot)>& labelOf)
{
    juce::Array<shell::digest::DigestLine> lines;
    for (const auto& entry : entries)
    {
        auto label = labelOf (entry.slot);
        if (label.name.isEmpty())
            label.name = "Peer " + juce::String (entry.slot);

        const auto text = label.name + " updated " + barsText (entry.startBeat, entry.endBeat)
                          + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) + juce::String (entry.count)
                          + (entry.count == 1 ? " take" : " takes");
        // The colour comes from the caller's function, so it is held to 0..11 here.
        lines.add ({ entry.slot, juce::jlimit (0, colourCount - 1, label.colourIndex), text, (float) entry.startBeat,
                     (float) entry.endBeat });
    }
    return lines;
}
} // namespace editor
} // namespace gantrook::rewrite
