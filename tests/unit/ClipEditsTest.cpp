/*
 * Checks that a snapshot of edits, offsets that move chunks and keys that hide them, is filtered
 * when it is made and then changes a lane in place. The tests build a lane from keys, run applyTo
 * on it and compare the remaining tick ranges in order. A wrong move, a chunk that should be gone
 * and a missing re-sort therefore all show up as a different list.
 */
#include <engine/playback/ClipEdits.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

namespace
{
Chunk::Key key (uint32_t peer, int32_t start, int32_t end) { return Chunk::Key (peer, 0, 0, start, end); }

std::vector<Chunk> lane (std::initializer_list<Chunk::Key> keys)
{
    std::vector<Chunk> chunks;
    for (const auto& k : keys)
    {
        Chunk c;
        c.key = k;
        // The hash comes from the original start, so 0 gives 1 and 960 gives 961, and a chunk can
        // still be recognised after an edit has changed its key.
        c.contentHash = (uint64_t) k.tickStart + 1;
        chunks.push_back (c);
    }
    return chunks;
}

std::vector<std::pair<int32_t, int32_t>> ticksOf (const std::vector<Chunk>& chunks)
{
    std::vector<std::pair<int32_t, int32_t>> ticks;
    for (const auto& c : chunks)
        ticks.emplace_back (c.key.tickStart, c.key.tickEnd);
    return ticks;
}
} // namespace

TEST (ClipEdits, MakeDropsZeroOffsetsAndHiddenKeysOfThisInstance)
{
    // The offset of 0 would move nothing and is not stored. Of the three hidden keys, those of
    // peers 0 and 6 are filtered out and only peer 2's stays.
    const auto edits = ClipEdits::make ({ { key (1, 0, 960), 0 }, { key (1, 960, 1920), 480 } },
                                        { key (0, 0, 960), key (2, 0, 960), key (6, 0, 960) });

    ASSERT_EQ (edits->clipOffsets().size(), 1u);
    EXPECT_EQ (edits->clipOffsets().at (key (1, 960, 1920)), 480);
    ASSERT_EQ (edits->hiddenRanges().size(), 1u);
    EXPECT_EQ (*edits->hiddenRanges().begin(), key (2, 0, 960));
}

TEST (ClipEdits, EmptySnapshotLeavesTheLaneUnchanged)
{
    auto chunks = lane ({ key (1, 0, 960), key (1, 960, 1920) });
    ClipEdits::make ({}, {})->applyTo (chunks);
    EXPECT_EQ (ticksOf (chunks), (std::vector<std::pair<int32_t, int32_t>> { { 0, 960 }, { 960, 1920 } }));
}

TEST (ClipEdits, OffsetsMoveAndResortHiddenChunksAreDropped)
{
    struct Case
    {
        const char* name;
        ClipEdits::Offsets offsets;
        ClipEdits::Hidden hidden;
        std::vector<std::pair<int32_t, int32_t>> expected;
    };

    // Moves shift both ends: -1800 turns 1920..2880 into 120..1080, which then sorts before 960. A
    // refused move leaves the chunk where it was: 960 - 961 is -1, and an offset of 0x3FFFFFFF -
    // 2879 would end the chunk at 0x40000000, one tick past the limit.
    const Case cases[] = {
        { "move the first chunk after the last", { { key (1, 0, 960), 3000 } }, {},
          { { 960, 1920 }, { 1920, 2880 }, { 3000, 3960 } } },
        { "move back by a negative offset", { { key (1, 1920, 2880), -1800 } }, {},
          { { 0, 960 }, { 120, 1080 }, { 960, 1920 } } },
        { "a move below tick 0 is ignored", { { key (1, 960, 1920), -961 } }, {},
          { { 0, 960 }, { 960, 1920 }, { 1920, 2880 } } },
        { "a move to exactly tick 0 applies", { { key (1, 960, 1920), -960 } }, {},
          { { 0, 960 }, { 0, 960 }, { 1920, 2880 } } },
        { "a move past the last movable tick is ignored", { { key (1, 1920, 2880), 0x3FFFFFFF - 2879 } }, {},
          { { 0, 960 }, { 960, 1920 }, { 1920, 2880 } } },
        { "a move ending on the last movable tick applies", { { key (1, 1920, 2880), 0x3FFFFFFF - 2880 } }, {},
          { { 0, 960 }, { 960, 1920 }, { 0x3FFFFFFF - 960, 0x3FFFFFFF } } },
        { "a hidden chunk leaves a gap", {}, { key (1, 960, 1920) },
          { { 0, 960 }, { 1920, 2880 } } },
        { "hidden wins over an offset on the same key", { { key (1, 960, 1920), 5000 } }, { key (1, 960, 1920) },
          { { 0, 960 }, { 1920, 2880 } } },
        { "edits of another lane change nothing", { { key (2, 0, 960), 100 } }, { key (2, 960, 1920) },
          { { 0, 960 }, { 960, 1920 }, { 1920, 2880 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // applyTo edits the vector itself, so each case needs a new lane.
        auto chunks = lane ({ key (1, 0, 960), key (1, 960, 1920), key (1, 1920, 2880) });
        ClipEdits::make (c.offsets, c.hidden)->applyTo (chunks);
        EXPECT_EQ (ticksOf (chunks), c.expected);
    }
}

TEST (ClipEdits, MovedChunksKeepTheirContent)
{
    auto chunks = lane ({ key (1, 0, 960), key (1, 960, 1920) });
    ClipEdits::make ({ { key (1, 0, 960), 2000 } }, {})->applyTo (chunks);

    ASSERT_EQ (chunks.size(), 2u);
    // The chunk that began at 960 is now first. The moved one has a new key but still carries the
    // hash 0 + 1 from its old start.
    EXPECT_EQ (chunks[0].contentHash, 961u);
    EXPECT_EQ (chunks[1].key, key (1, 2000, 2960));
    EXPECT_EQ (chunks[1].contentHash, 1u);
}
