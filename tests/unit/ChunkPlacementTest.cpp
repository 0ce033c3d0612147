// Where a chunk goes on the host's timeline: at the exact beat of its first frame when its
// ticks are the capture grid's, else at its ticks; moved by its clip offset; ending where a
// contiguous successor starts.
#include <engine/capture/ChunkEncoder.h>
#include <engine/playback/ChunkPlacement.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

namespace
{
Chunk::Key keyOfGrid (int index, double bpm, int32_t frames)
{
    const auto beats = frames * 960.0 / (60.0 / bpm * 48000.0);
    const auto span = ChunkEncoder::chunkSpan (index * beats, beats);
    return Chunk::Key (1, 0, 0, span.tickStart, span.tickEnd);
}
} // namespace

TEST (ChunkPlacement, ChunksOnTheCaptureGridStartAtTheBeatOfTheirFirstFrame)
{
    struct Case
    {
        const char* name;
        Chunk::Key key;
        int32_t frames;
        double bpm;
        bool onGrid;
        double beat;
    };
    const auto at97 = 124 * 960.0 / (60.0 / 97.0 * 48000.0); // 4.0093 beats, 3848.96 ticks
    const Case cases[] = {
        { "120 BPM, chunk 4", keyOfGrid (4, 120.0, 100), 100, 120.0, true, 16.0 },
        { "97 BPM, chunk 6: ticks rounded from 23093.76", keyOfGrid (6, 97.0, 124), 124, 97.0, true, 6 * at97 },
        { "97 BPM, chunk 2000, two hours in", keyOfGrid (2000, 97.0, 124), 124, 97.0, true, 2000 * at97 },
        { "a tick off the grid", Chunk::Key (1, 0, 0, 23095, 23094 + 3849), 124, 97.0, false, 0.0 },
        { "another frame count", keyOfGrid (6, 97.0, 124), 123, 97.0, false, 0.0 },
        { "another tempo", keyOfGrid (6, 97.0, 124), 124, 98.0, false, 0.0 },
        { "no frames", keyOfGrid (4, 120.0, 100), 0, 120.0, false, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto beat = gridStartBeat (c.key, c.frames, c.bpm);
        ASSERT_EQ (beat.has_value(), c.onGrid);
        if (c.onGrid)
            EXPECT_DOUBLE_EQ (*beat, c.beat);
    }
}

TEST (ChunkPlacement, ChunksAbutOnTheGridAndGoByTheirTicksOffIt)
{
    // Three contiguous chunks at 97 BPM and a fourth, off the grid, two beats after them; the
    // second moved by a beat with its successor (their ticks stay contiguous).
    const auto a = keyOfGrid (5, 97.0, 124), b = keyOfGrid (6, 97.0, 124), c = keyOfGrid (7, 97.0, 124);
    const Chunk::Key island (1, 0, 0, c.tickEnd + 1920, c.tickEnd + 1920 + 960);
    const std::vector<PlacementInput> lane {
        { a, a.tickStart, a.tickEnd, 124 },
        { b, b.tickStart + 960, b.tickEnd + 960, 124 },
        { c, c.tickStart + 960, c.tickEnd + 960, 124 },
        { island, island.tickStart, island.tickEnd, 25 },
    };

    for (const auto rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        const auto frame = 960.0 * rate / 48000.0;
        const auto beat = 60.0 / 97.0 * rate;
        const auto spans = placeOnTimeline (lane, 97.0, rate);
        ASSERT_EQ (spans.size(), 4u);

        EXPECT_EQ (spans[0].start, (int64_t) (5 * 124 * frame));
        EXPECT_EQ (spans[0].end, (int64_t) (6 * 124 * frame)) << "its own frames: the next starts a beat later";
        EXPECT_EQ (spans[1].start, std::llround (6 * 124 * frame + beat));
        EXPECT_EQ (spans[1].end, spans[2].start);
        EXPECT_EQ (spans[2].end - spans[2].start, (int64_t) (124 * frame));
        EXPECT_EQ (spans[3].start, std::llround (island.tickStart / 960.0 * beat));
        EXPECT_EQ (spans[3].end, std::llround (island.tickEnd / 960.0 * beat));
    }
}
