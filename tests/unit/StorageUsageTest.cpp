/*
 * Checks how summariseStorage condenses per-slot facts into totals, row names and a label for the
 * peers. A slot counts as a peer when it is live or holds chunks; other slots are left out of the
 * rows, the count and the sums. One test goes through naming and labelling, the other through the
 * byte arithmetic.
 */
#include <processor/StorageUsage.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

namespace
{
// The three byte counts are passed in the order audio, midi, file and default to zero for cases
// that concern names alone.
SlotStorageFacts slot (int number, const char* name, bool live, int chunks, uint64_t audio = 0, uint64_t midi = 0, uint64_t file = 0)
{
    return { number, name, live, chunks, { audio, midi, file } };
}
} // namespace

TEST (StorageUsage, CountedSlotsNamesAndLabel)
{
    struct Case
    {
        const char* name;
        std::vector<SlotStorageFacts> slots;
        juce::String label;
        std::vector<juce::String> rowNames;
    };

    // The label is empty without peers, the row name for one peer, and a count for several. An
    // unnamed peer is called after its slot number and not its row: slot 3 is the second row in
    // the last case but reads "Peer 3".
    const Case cases[] = {
        { "no slot", {}, "", {} },
        { "a free-standing slot: neither live nor holding anything", { slot (1, "", false, 0) }, "", {} },
        { "one live peer without name or chunks", { slot (2, "", true, 0) }, "Peer 2", { "Peer 2" } },
        { "one named offline peer with material", { slot (4, "Ada", false, 3, 10) }, "Ada", { "Ada" } },
        { "three counted, one skipped",
          { slot (1, "Ada", true, 0), slot (2, "", false, 0), slot (3, "", false, 1, 5), slot (5, "Bo", true, 2, 1) },
          "3 peers", { "Ada", "Peer 3", "Bo" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto usage = summariseStorage (0, {}, 0, c.slots);
        EXPECT_EQ (usage.peersLabel, c.label);
        EXPECT_EQ (usage.peerCount, (int) c.rowNames.size());
        EXPECT_EQ (usage.hasPeers, ! c.rowNames.empty());
        // The row count must match before the loop, which indexes both lists.
        ASSERT_EQ (usage.slots.size(), c.rowNames.size());
        for (size_t i = 0; i < c.rowNames.size(); ++i)
            EXPECT_EQ (usage.slots[i].name, c.rowNames[i]);
    }
}

TEST (StorageUsage, BytesAreSummedByKindForOwnAndCountedPeers)
{
    // Own bytes are 1000 + 20 + 3 = 1023. Slot 2 is skipped, so peers have 4 + 2 = 6 chunks and
    // 600 + 40 + 11 = 651 bytes, and row 1 belongs to slot 3 with 200 + 7 = 207.
    const auto usage = summariseStorage (7, { 1000, 20, 3 }, 52428800,
                                         { slot (1, "Ada", true, 4, 400, 40, 4), slot (2, "", false, 0, 0, 0, 0),
                                           slot (3, "", false, 2, 200, 0, 7) });
    EXPECT_EQ (usage.ownChunks, 7);
    EXPECT_EQ (usage.ownBytes, 1023);
    EXPECT_EQ (usage.ownAudioBytes, 1000);
    EXPECT_EQ (usage.ownMidiBytes, 20);
    EXPECT_EQ (usage.ownFileBytes, 3);
    EXPECT_EQ (usage.budgetBytes, 52428800);
    EXPECT_EQ (usage.peerChunks, 6);
    EXPECT_EQ (usage.peerAudioBytes, 600);
    EXPECT_EQ (usage.peerMidiBytes, 40);
    EXPECT_EQ (usage.peerFileBytes, 11);
    EXPECT_EQ (usage.peerBytes, 651);
    ASSERT_EQ (usage.slots.size(), 2u);
    EXPECT_EQ (usage.slots[1].slot, 3);
    EXPECT_EQ (usage.slots[1].totalBytes, 207);
    EXPECT_EQ (usage.slots[1].fileBytes, 7);
}
