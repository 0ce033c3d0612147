// The names of every stream: defaults for streams only known by their chunks, names given here
// and names peers sent, within a bound per slot.
#include <engine/session/StreamLabels.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

TEST (StreamLabels, DefaultsNeverReplaceAGivenName)
{
    // The tests write entries as slot, stream, a third number, the text, and a flag that is false
    // for a default and true for a name that was given.
    StreamLabels labels;
    EXPECT_TRUE (labels.addDefault (1, 0, 0));
    EXPECT_EQ (labels.labelsOfSlot (1), (std::vector<StreamLabels::Entry> { { 1, 0, 0, "Master", false } }));
    EXPECT_EQ (labels.generation(), 1u);
    EXPECT_EQ (labels.slotGeneration (1), 1u);
    // Adding the same default again is no change, so the call returns false and the generation
    // stays at 1.
    EXPECT_FALSE (labels.addDefault (1, 0, 0));
    EXPECT_EQ (labels.generation(), 1u);

    // The empty name for stream 4 is stored as the text "Stream 4" with the flag set, so sending
    // the same name again returns false.
    EXPECT_TRUE (labels.applyRemote (1, { { 2, 0, "Drums" }, { 4, 1, "" } }));
    EXPECT_FALSE (labels.addDefault (1, 2, 0));
    EXPECT_FALSE (labels.applyRemote (1, { { 4, 1, "" } })) << "the default of stream 4 is already its explicit label";
    EXPECT_EQ (labels.labelsOfSlot (1),
               (std::vector<StreamLabels::Entry> { { 1, 0, 0, "Master", false }, { 1, 2, 0, "Drums", true }, { 1, 4, 1, "Stream 4", true } }));

    EXPECT_FALSE (labels.applyRemote (6, { { 1, 0, "x" } }));
    EXPECT_FALSE (labels.addDefault (6, 1, 0));
    EXPECT_TRUE (labels.labelsOfSlot (6).empty());
}

TEST (StreamLabels, ASlotHoldsAtMost32StreamsButRenamesThemFreely)
{
    StreamLabels labels;
    for (uint16_t stream = 0; stream < 32; ++stream)
        ASSERT_TRUE (labels.addDefault (2, stream, 0));
    // The bound counts streams, not names: with 32 held, stream 40 would be a 33rd and is refused,
    // while renaming stream 31 replaces its entry and the size stays 32.
    EXPECT_FALSE (labels.applyRemote (2, { { 40, 0, "Extra" } }));
    EXPECT_TRUE (labels.applyRemote (2, { { 31, 0, "Keys" } }));
    EXPECT_EQ (labels.labelsOfSlot (2).size(), 32u);
    EXPECT_TRUE (labels.addDefault (3, 40, 0)) << "another slot has room of its own";
}

TEST (StreamLabels, ClearingASlotTouchesNoOther)
{
    StreamLabels labels;
    labels.addDefault (2, 0, 0);
    labels.addDefault (3, 0, 0);
    const auto before = labels.generation();
    labels.clearSlot (2);
    EXPECT_TRUE (labels.labelsOfSlot (2).empty());
    EXPECT_EQ (labels.labelsOfSlot (3).size(), 1u);
    EXPECT_EQ (labels.generation(), before + 1);

    labels.clearSlot (2);
    EXPECT_EQ (labels.generation(), before + 1) << "an empty slot changes nothing";

    // The 3 is the stream here; the name lands in slot 0, cut from 80 characters to 64.
    EXPECT_TRUE (labels.nameOwnStream (3, 0, juce::String::repeatedString ("y", 80)));
    EXPECT_EQ (labels.labelsOfSlot (0)[0].label.length(), 64);
}
