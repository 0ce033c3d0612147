/*
 * Tests how a cache turns the chunks of a lane into outlines: minimum and maximum peaks at four
 * zoom levels, rows of MIDI notes, and merged ranges of audio and silence. The tests fill a fake
 * lane and hand its source to the cache. They then either compute that lane directly or register
 * the source and run passes by hand, and read back the published result. Further checks cover when
 * a pass publishes again, how much new work one pass takes on, and what an absent or silent lane
 * yields.
 */
#include <OpusToneChunks.h>
#include <ScriptedPayload.h>

#include <engine/takes/WaveformPeakCache.h>

#include <gtest/gtest.h>

using namespace testing_support;
using namespace gantrook::rewrite::engine;

namespace
{
using Peaks = WaveformPeakCache::LanePeaks;

/** A lane whose chunks and generation the test sets. */
struct Lane
{
    std::vector<Chunk> chunks;
    uint64_t generation = 1;
    bool exists = true;
    int calls = 0;

    // The function captures this, so it reads the fields at the time of each call: a test can
    // change chunks, generation or exists between two passes and the next pass sees it. The lane
    // must therefore stay alive and in place as long as the function may be called.
    WaveformPeakCache::LaneSource source()
    {
        return [this] (std::vector<Chunk>& out, uint64_t& g) {
            ++calls;
            out = chunks;
            g = generation;
            return exists;
        };
    }
};

/** One Opus chunk of a 1 kHz sine spanning the beats, at the amplitude. */
Chunk toneChunk (int32_t beatStart, int beats, double amplitude)
{
    AudioChunkPayload encoder;
    EXPECT_TRUE (encoder.prepare());
    // One beat is 24000 samples, half a second at 48 kHz, and 960 ticks in the key below. Four
    // beats from beat 0 give 96000 samples and the ticks [0, 3840).
    juce::AudioBuffer<float> source (2, beats * 24000);
    for (int i = 0; i < source.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            source.setSample (c, i, (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0)));

    ChunkPayload::EncodeResult encoded;
    EXPECT_TRUE (encoder.encode (source, source.getNumSamples(), encoded));
    Chunk chunk;
    chunk.key = Chunk::Key (0, 0, 0, beatStart * 960, (beatStart + beats) * 960);
    chunk.data = encoded.data;
    chunk.count = encoded.count;
    chunk.contentHash = encoded.contentHash;
    return chunk;
}

// Each event becomes six bytes: a two-byte offset with the low byte first, the length 3, then
// status, note and velocity. The high offset byte is fixed at 0, so offsets must stay below 256.
// For example { 120, 0x91, 20, 0 } is stored as 78 00 03 91 14 00. The kind is forced to 1,
// whatever the key says.
Chunk midiNotes (const Chunk::Key& key, std::initializer_list<std::array<uint8_t, 5>> events)
{
    Chunk c;
    c.key = key;
    c.key.kind = 1;
    for (const auto& e : events)
    {
        const uint8_t bytes[] = { e[0], 0, 3, e[1], e[2], e[3] };
        c.data.append (bytes, sizeof (bytes));
        juce::ignoreUnused (e[4]);
    }
    c.count = (int32_t) events.size();
    c.contentHash = ContentHash::of (c.data.getData(), c.data.getSize());
    return c;
}
} // namespace

TEST (WaveformPeakCacheLevels, AToneOfKnownLevelGivesItsPeaksAtEveryZoom)
{
    for (const auto amplitude : { 0.1, 0.25, 0.5, 0.9 })
    {
        SCOPED_TRACE (amplitude);
        WaveformPeakCache cache;
        Lane lane;
        lane.chunks = { toneChunk (0, 4, amplitude) };
        ASSERT_TRUE (cache.computeLanePeaks (0, lane.source()));

        const auto peaks = cache.lanePeaks (0);
        ASSERT_NE (peaks, nullptr);
        EXPECT_TRUE (peaks->complete);
        EXPECT_EQ (peaks->windowStart, 0);
        EXPECT_EQ (peaks->windowEnd, 3840);

        // Buckets per beat and the resulting count for the four beats of the chunk: 2 * 4 = 8 up
        // to 16 * 4 = 64. At the finest level a bucket holds 24000 / 16 = 1500 samples, about 31
        // periods of the tone, so its extremes should reach the full amplitude.
        const std::pair<int32_t, size_t> sizes[] = { { 2, 8u }, { 4, 16u }, { 8, 32u }, { 16, 64u } };
        for (size_t l = 0; l < 4; ++l)
        {
            const auto& level = peaks->levels[l];
            EXPECT_EQ (level.bucketsPerBeat, sizes[l].first);
            EXPECT_EQ (level.firstBucket, 0);
            ASSERT_EQ (level.maxs.size(), sizes[l].second);
            EXPECT_TRUE (level.noteRows.empty());
            // Past the codec's first frame every bucket holds whole periods of the tone.
            for (size_t b = 1; b < level.maxs.size(); ++b)
            {
                EXPECT_NEAR (level.maxs[b], amplitude, 0.05 * amplitude + 0.01) << "level " << l << " bucket " << b;
                EXPECT_NEAR (level.mins[b], -amplitude, 0.05 * amplitude + 0.01) << "level " << l << " bucket " << b;
            }
        }
    }
}

TEST (WaveformPeakCacheLevels, ChunkOffTheGridCoversOnlyItsBuckets)
{
    WaveformPeakCache cache;
    auto chunk = toneChunk (0, 1, 0.5);
    // Only the key is narrowed; the payload is still a full beat of tone. The finest level has 960
    // / 16 = 60 ticks per bucket, so ticks [100, 200) touch buckets 1, 2 and 3: the start rounds
    // down from 1.67 and the end rounds up from 3.33.
    chunk.key.tickStart = 100;
    chunk.key.tickEnd = 200;

    const auto peaks = cache.chunkPeaks (chunk, nullptr);
    EXPECT_EQ (peaks.firstBucket, 1);
    EXPECT_EQ (peaks.mins.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT (peaks.maxs[i], 0.3f) << i;
}

TEST (WaveformPeakCacheLevels, MidiNoteOnsFillTheirBandAndNoteOffsDoNot)
{
    WaveformPeakCache cache;
    // offset, status, note, velocity
    const auto chunk = midiNotes (Chunk::Key (0, 0, 1, 0, 960), { { 0, 0x90, 60, 127, 0 }, { 120, 0x91, 20, 0, 0 }, { 130, 0x80, 100, 90, 0 } });
    Lane lane;
    lane.chunks = { chunk };
    ASSERT_TRUE (cache.computeLanePeaks (7, lane.source()));

    const auto& base = cache.lanePeaks (7)->levels[3];
    // One beat gives 16 buckets with 8 bands each, stored bucket by bucket, so a cell is at bucket
    // * 8 + band.
    ASSERT_EQ (base.noteRows.size(), 16u * 8u);
    EXPECT_FLOAT_EQ (base.noteRows[0 * 8 + 3], 0.9f); // note 60 is in band 3
    for (size_t i = 0; i < base.noteRows.size(); ++i)
        if (i != 3)
            EXPECT_EQ (base.noteRows[i], 0.0f) << i;
    // A MIDI lane still gets one peak per bucket, all zero, next to its note rows.
    EXPECT_EQ (base.maxs, std::vector<float> (16, 0.0f));
}

//==============================================================================
TEST (WaveformPeakCacheLanes, RangesMergeTouchingChunks)
{
    WaveformPeakCache cache;
    Lane lane;
    // The first two chunks touch at tick 960 and merge, while the gap from 1920 to 2880 keeps the
    // third apart. The silent pair merges as well, but in its own list, even though it touches the
    // audio at 3840.
    lane.chunks = { ScriptedPayload::chunk (Chunk::Key (0, 0, 0, 0, 960), 0.5f, 25),
                    ScriptedPayload::chunk (Chunk::Key (0, 0, 0, 960, 1920), 0.5f, 25),
                    ScriptedPayload::chunk (Chunk::Key (0, 0, 0, 2880, 3840), 0.5f, 25),
                    Chunk::makeSilent (Chunk::Key (0, 0, 0, 3840, 4800)),
                    Chunk::makeSilent (Chunk::Key (0, 0, 0, 4800, 5760)) };
    ASSERT_TRUE (cache.computeLanePeaks (0, lane.source()));

    const auto peaks = cache.lanePeaks (0);
    ASSERT_EQ (peaks->audioRanges.size(), 2u);
    EXPECT_EQ (peaks->audioRanges[0].start, 0);
    EXPECT_EQ (peaks->audioRanges[0].end, 1920);
    EXPECT_EQ (peaks->audioRanges[0].keys.size(), 2u);
    EXPECT_EQ (peaks->audioRanges[1].start, 2880);
    ASSERT_EQ (peaks->silentRanges.size(), 1u);
    EXPECT_EQ (peaks->silentRanges[0].start, 3840);
    EXPECT_EQ (peaks->silentRanges[0].end, 5760);
    EXPECT_EQ (peaks->windowEnd, 3840) << "the window follows the audio";
}

TEST (WaveformPeakCacheLanes, SilenceOnlyLaneIsPublishedComplete)
{
    WaveformPeakCache cache;
    Lane lane;
    lane.chunks = { Chunk::makeSilent (Chunk::Key (0, 0, 0, 1920, 2880)), Chunk::makeSilent (Chunk::Key (0, 0, 0, 2880, 3840)) };
    cache.setListener (0, lane.source());
    // With no audio to follow, the window falls back to the silent span, 1920 to 3840, and the
    // levels hold no buckets. The lane must still count as finished.
    cache.runPass();

    const auto peaks = cache.lanePeaks (0);
    ASSERT_NE (peaks, nullptr);
    EXPECT_TRUE (peaks->complete);
    EXPECT_EQ (peaks->windowStart, 1920);
    EXPECT_EQ (peaks->windowEnd, 3840);
    EXPECT_TRUE (peaks->audioRanges.empty());
    EXPECT_TRUE (peaks->levels[0].maxs.empty());
    EXPECT_FALSE (cache.hasUnfinishedLanes()) << "readiness must not wait on a lane of silence";
}

TEST (WaveformPeakCacheLanes, RebuildsOnlyWhenTheGenerationChanges)
{
    WaveformPeakCache cache;
    Lane lane;
    lane.chunks = { ScriptedPayload::chunk (Chunk::Key (0, 0, 0, 0, 960), 0.5f, 25) };
    cache.setListener (0, lane.source());

    cache.runPass();
    // The generation is still 1, so this pass must not publish again. Below, the generation
    // changes while the chunks stay the same, and that alone is enough for a second publication.
    cache.runPass();
    EXPECT_EQ (cache.publicationCount(), 1);

    lane.generation = 2;
    cache.runPass();
    EXPECT_EQ (cache.publicationCount(), 2);
    EXPECT_EQ (cache.lanePeaks (0)->generation, 2u);

    cache.removeLane (0);
    EXPECT_EQ (cache.lanePeaks (0), nullptr);
    // Removing the lane also drops its source, so a later pass does not bring the outline back.
    cache.runPass();
    EXPECT_EQ (cache.publicationCount(), 2);
}

TEST (WaveformPeakCacheLanes, BudgetSpreadsManyNewChunksOverPasses)
{
    WaveformPeakCache cache;
    Lane lane;
    lane.chunks = opusToneChunks (1, 0, 130);
    cache.setListener (1, lane.source());

    cache.runPass();
    auto peaks = cache.lanePeaks (1);
    EXPECT_FALSE (peaks->complete);
    EXPECT_TRUE (cache.hasUnfinishedLanes());
    // Level 0 has two buckets per beat and each chunk here spans one beat, so chunk n starts at
    // bucket 2 * n. Chunk 127 is the last within the budget of the first pass; chunk 129 has its
    // buckets already, but they are still zero.
    EXPECT_NEAR (peaks->levels[0].maxs[2 * 127], 0.5f, 0.05f) << "the first 128 chunks are drawn";
    EXPECT_EQ (peaks->levels[0].maxs[2 * 129], 0.0f) << "the last two wait for the next pass";

    // The generation has not moved, yet the pass must pick the lane up again because its outline
    // is incomplete.
    cache.runPass();
    peaks = cache.lanePeaks (1);
    EXPECT_TRUE (peaks->complete);
    EXPECT_FALSE (cache.hasUnfinishedLanes());
    EXPECT_NEAR (peaks->levels[0].maxs[2 * 129], 0.5f, 0.05f);
}

TEST (WaveformPeakCacheLanes, MissingLanePublishesOneEmptyOutline)
{
    WaveformPeakCache cache;
    Lane lane;
    lane.exists = false;
    cache.setListener (3, lane.source());

    cache.runPass();
    cache.runPass();
    EXPECT_EQ (cache.publicationCount(), 1);
    const auto peaks = cache.lanePeaks (3);
    ASSERT_NE (peaks, nullptr);
    EXPECT_TRUE (peaks->audioRanges.empty());
    EXPECT_FALSE (cache.hasUnfinishedLanes());

    // The generation stays at 1, the value the source also reported while the lane was missing.
    // The change from missing to present must be enough to rebuild.
    lane.exists = true;
    lane.chunks = { ScriptedPayload::chunk (Chunk::Key (3, 0, 0, 0, 960), 0.5f, 25) };
    cache.runPass();
    EXPECT_EQ (cache.lanePeaks (3)->audioRanges.size(), 1u);
}
