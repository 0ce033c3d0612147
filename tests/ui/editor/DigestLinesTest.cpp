// The what's-new card's lines and signature, composed without a window.
#include <ui/editor/DigestLines.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::editor;

namespace
{
// Hands digest entries and a label function to the line builder and compares the text, colour and
// beats that come back, then checks the signature made from entries alone. Labels come from a
// fixed stub where only the wording matters, and from a slot table where the colour numbering is
// under test. The separators are spelled as UTF-8 bytes, so the expected texts don't depend on the
// source file's encoding.
const juce::String dot = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));
const juce::String dash = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93"));

// Only slot 1 gets a name; the empty name elsewhere makes the builder fall back to "Peer" and the
// slot number.
shell::digest::PeerLabel named (int slot)
{
    return { slot == 1 ? "Ana" : juce::String(), slot };
}

TEST (DigestLines, EachEntryReadsAsThePeerTheBarsAndTheTakes)
{
    struct Case
    {
        const char* name;
        DigestEntry entry;
        juce::String text;
    };
    // Entries hold slot, start beat, end beat and takes. With four beats to a bar and the end
    // exclusive, beats 8 to 20 cover bars 3 to 5, while 12 to 16 stays in bar 4.
    const Case cases[] = {
        { "one bar from its downbeat", { 1, 0.0, 4.0, 2 }, "Ana updated bar 1" + dot + "2 takes" },
        { "three bars", { 1, 8.0, 20.0, 2 }, "Ana updated bars 3" + dash + "5" + dot + "2 takes" },
        { "within one bar", { 1, 4.5, 5.0, 1 }, "Ana updated bar 2" + dot + "1 take" },
        { "a take ending on a bar line stays in its bar", { 1, 12.0, 16.0, 1 }, "Ana updated bar 4" + dot + "1 take" },
        { "an unnamed peer goes by its slot", { 3, 0.0, 8.0, 5 }, "Peer 3 updated bars 1" + dash + "2" + dot + "5 takes" },
        { "an empty range still names its bar", { 2, 6.0, 6.0, 1 }, "Peer 2 updated bar 2" + dot + "1 take" },
    };
    for (const auto& c : cases)
    {
        const auto lines = buildDigestLines ({ c.entry }, named);
        ASSERT_EQ (lines.size(), 1) << c.name;
        EXPECT_EQ (lines[0].text, c.text) << c.name;
        EXPECT_EQ (lines[0].peerSlot, c.entry.slot) << c.name;
        EXPECT_FLOAT_EQ (lines[0].startBeat, (float) c.entry.startBeat) << c.name;
        EXPECT_FLOAT_EQ (lines[0].endBeat, (float) c.entry.endBeat) << c.name;
    }
}

TEST (DigestLines, ColoursNumberTheNamedPeersInSlotOrder)
{
    // Indexed from zero, so slot n sits at n - 1.
    DigestSlotTable slots;
    slots[1] = { true, "Bo", false };      // slot 2: named
    slots[2] = { true, {}, false };        // slot 3: a record, nothing to name it by
    slots[3] = { false, "Gone", true };    // slot 4: no record
    slots[4] = { true, {}, true };         // slot 5: chunks only

    const auto labelOf = [&slots] (int slot) { return digestLabelOf (slots, slot); };
    // Slot 2 takes colour 0 and slot 5 colour 1: slots 3 and 4 use up no number. Slot 5 counts
    // through its chunks although its text has no name to show.
    const auto lines = buildDigestLines ({ { 2, 0.0, 4.0, 1 }, { 5, 0.0, 4.0, 1 } }, labelOf);
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0].colourIndex, 0);
    EXPECT_TRUE (lines[0].text.startsWith ("Bo updated"));
    EXPECT_EQ (lines[1].colourIndex, 1);
    EXPECT_TRUE (lines[1].text.startsWith ("Peer 5 updated")) << lines[1].text;

    // Outside the table a slot is coloured by its number; whatever a provider says is clamped.
    EXPECT_EQ (digestLabelOf (slots, 14).colourIndex, 1);
    // Both results fit slot minus one wrapped around twelve colours: 14 gives 13, so 1, and 0
    // gives -1, so 11.
    EXPECT_EQ (digestLabelOf (slots, 0).colourIndex, 11);
    // A provider's 40 is cut to the last index, 11; wrapping would have given 4.
    const auto wild = buildDigestLines ({ { 1, 0.0, 1.0, 1 } }, [] (int) { return shell::digest::PeerLabel { "X", 40 }; });
    EXPECT_EQ (wild[0].colourIndex, 11);
}

TEST (DigestLines, TheSignatureNamesEveryEntryInOrder)
{
    EXPECT_EQ (digestSignature ({}), "");
    // Beats are written with three decimals, which is why 4.0001 and 4.0 give equal signatures
    // below.
    EXPECT_EQ (digestSignature ({ { 1, 0.0, 4.0, 2 }, { 3, 8.25, 20.0, 1 } }), "1:0.000-4.000x2|3:8.250-20.000x1|");
    // A move below a thousandth of a beat is not a change of the card.
    EXPECT_EQ (digestSignature ({ { 1, 0.0, 4.0001, 2 } }), digestSignature ({ { 1, 0.0, 4.0, 2 } }));
}
} // namespace
