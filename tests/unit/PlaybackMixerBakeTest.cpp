// Bakes lanes of the scripted codec, whose decoded samples are known exactly, and compares
// every sample of the baked buffer with a layout worked out by hand for each case.
//
// At 120 BPM and 48 kHz a tick is 25 samples, so a chunk of 384 ticks spans 9600 samples,
// the 10 packets of 960 samples it decodes to. A crossfade of 20 ms is 960 samples, the edge
// ramp 1 ms = 48 samples. The chunk after a contiguous join is carried in by the decoder as
// the continuation value 0.9, for 20 ms and 8 samples (968).
#include <MixerFixture.h>

#include <engine/playback/ClipEdits.h>

#include <cmath>

using namespace gantrook::rewrite::engine;
using namespace testing_support;

namespace
{
// A chunk to put into the lane, with the constant value its packets decode to. Ten packets fill
// 384 ticks at 120 BPM; a case sets fewer to make the decode shorter than the span.
struct Span
{
    int32_t tickStart, tickEnd;
    float value;
    int packets = 10;
};

/** Left channel over [from, to): linear from y0 at `from` towards y1 at `to`. */
struct Segment
{
    int64_t from, to;
    // The end value y1 is approached but not reached inside the segment: from 0 to .1 over 48
    // samples, sample 24 is .05 and sample 47 just under .098. Equal values describe a constant
    // stretch.
    double y0, y1;
};

// One lane and its expected bake. Offsets and hidden chunks are named by the chunk's original tick
// range, and the segments count from startSample, not from the start of the timeline.
struct BakeCase
{
    const char* name;
    int channels;
    double bpm;
    float crossfadeMs;
    std::vector<Span> chunks;
    // Ticks added to the chunk's start, not a new position: 192 on the chunk at 384 puts it at
    // tick 576, which is sample 14400.
    std::map<std::pair<int32_t, int32_t>, int32_t> offsets;
    std::set<std::pair<int32_t, int32_t>> hidden;
    int64_t startSample;
    // One sample more than the distance from the first start to the last end: 768 ticks of 25
    // samples give 19200, so the length is 19201 and the last sample is silent.
    int64_t length;
    std::vector<Segment> left;
    size_t islands = 0;
};

// At 100 BPM a tick is 30 samples, so the 9600 decoded samples end 1920 short of the next chunk at
// 11520. At 150 BPM it is 20, so the decode runs 1920 samples past the join at 7680 and its tail
// feeds the crossfade. In the last case nine packets end at 8640 and the 968 continuation samples
// reach 9608, which leaves 108 after the join at 9500 for the crossfade.
const BakeCase bakeCases[] = {
    { "contiguous, 20 ms, stereo", 2, 120.0, 20.0f, { { 0, 384, 0.1f }, { 384, 768, 0.2f } }, {}, {},
      0, 19201,
      { { 0, 48, 0, .1 }, { 48, 9600, .1, .1 }, { 9600, 10560, .9, .2 }, { 10560, 19152, .2, .2 },
        { 19152, 19200, .2, 0 }, { 19200, 19201, 0, 0 } } },

    { "contiguous, 0 ms: no ramps at all, mono", 1, 120.0, 0.0f, { { 0, 384, 0.1f }, { 384, 768, 0.2f } }, {}, {},
      0, 19201,
      { { 0, 9600, .1, .1 }, { 9600, 19200, .2, .2 }, { 19200, 19201, 0, 0 } } },

    { "gap after a late first chunk, 20 ms, mono", 1, 120.0, 20.0f, { { 960, 1344, 0.1f }, { 1728, 2112, 0.3f } }, {}, {},
      24000, 28801,
      { { 0, 48, 0, .1 }, { 48, 9552, .1, .1 }, { 9552, 9600, .1, 0 }, { 9600, 19200, 0, 0 },
        { 19200, 19248, 0, .3 }, { 19248, 28752, .3, .3 }, { 28752, 28800, .3, 0 }, { 28800, 28801, 0, 0 } } },

    { "islands more than 8 beats apart still play, stereo", 2, 120.0, 20.0f,
      { { 0, 384, 0.1f }, { 8065, 8449, 0.2f }, { 16130, 16514, 0.3f } }, {}, {},
      0, 412851,
      { { 0, 48, 0, .1 }, { 48, 9552, .1, .1 }, { 9552, 9600, .1, 0 }, { 9600, 201625, 0, 0 },
        { 201625, 201673, 0, .2 }, { 201673, 211177, .2, .2 }, { 211177, 211225, .2, 0 }, { 211225, 403250, 0, 0 },
        { 403250, 403298, 0, .3 }, { 403298, 412802, .3, .3 }, { 412802, 412850, .3, 0 }, { 412850, 412851, 0, 0 } },
      3 },

    { "clip offset moves the second chunk; one below tick 0 is ignored", 2, 120.0, 20.0f,
      { { 0, 384, 0.1f }, { 384, 768, 0.2f } }, { { { 0, 384 }, -500 }, { { 384, 768 }, 192 } }, {},
      0, 24001,
      { { 0, 48, 0, .1 }, { 48, 9552, .1, .1 }, { 9552, 9600, .1, 0 }, { 9600, 14400, 0, 0 },
        { 14400, 14448, 0, .2 }, { 14448, 23952, .2, .2 }, { 23952, 24000, .2, 0 }, { 24000, 24001, 0, 0 } } },

    { "hidden chunk leaves a silent gap with edge ramps", 2, 120.0, 20.0f,
      { { 0, 384, 0.1f }, { 384, 768, 0.2f }, { 768, 1152, 0.3f } }, {}, { { 384, 768 } },
      0, 28801,
      { { 0, 48, 0, .1 }, { 48, 9552, .1, .1 }, { 9552, 9600, .1, 0 }, { 9600, 19200, 0, 0 },
        { 19200, 19248, 0, .3 }, { 19248, 28752, .3, .3 }, { 28752, 28800, .3, 0 }, { 28800, 28801, 0, 0 } } },

    { "100 BPM: decode shorter than the span and no continuation to fill it", 1, 100.0, 20.0f,
      { { 0, 384, 0.1f }, { 384, 768, 0.2f } }, {}, {},
      0, 23041,
      { { 0, 48, 0, .1 }, { 48, 9600, .1, .1 }, { 9600, 11520, 0, 0 }, { 11520, 21072, .2, .2 },
        { 21072, 21120, .2, 0 }, { 21120, 23041, 0, 0 } } },

    { "150 BPM: decode longer than the span crossfades from its own tail; the end is cut", 2, 150.0, 20.0f,
      { { 0, 384, 0.1f }, { 384, 768, 0.2f } }, {}, {},
      0, 15361,
      { { 0, 48, 0, .1 }, { 48, 7680, .1, .1 }, { 7680, 8640, .1, .2 }, { 8640, 15361, .2, .2 } } },

    { "a short decode's gap is filled by the continuation, then a short crossfade", 1, 120.0, 20.0f,
      { { 0, 380, 0.1f, 9 }, { 380, 764, 0.2f } }, {}, {},
      0, 19101,
      { { 0, 48, 0, .1 }, { 48, 8640, .1, .1 }, { 8640, 9500, .9, .9 }, { 9500, 9608, .9, .2 },
        { 9608, 19052, .2, .2 }, { 19052, 19100, .2, 0 }, { 19100, 19101, 0, 0 } } },
};

// Compares both channels with the segments sample by sample. A failed ASSERT leaves only this
// function, so the calling test carries on with its next step.
void expectMatches (const BakedLane& baked, const BakeCase& c)
{
    ASSERT_EQ (baked.startSample(), c.startSample);
    ASSERT_EQ (baked.length(), c.length);
    // Rounded up, because the last page may be only partly used.
    ASSERT_EQ (baked.pageCount(), (size_t) ((c.length + BakedPage::frames - 1) / BakedPage::frames));
    ASSERT_EQ (c.left.front().from, 0);
    ASSERT_EQ (c.left.back().to, c.length);

    // Counted over the whole case, so a shifted layout reports five samples instead of thousands.
    int mismatches = 0;
    for (const auto& s : c.left)
    {
        for (auto i = s.from; i < s.to && mismatches < 5; ++i)
        {
            const auto left = s.y0 + (s.y1 - s.y0) * (double) (i - s.from) / (double) (s.to - s.from);
            // The scripted stereo signal has its right channel negated, which would show swapped
            // or merged channels. A mono lane gives the same value on both.
            const auto right = c.channels == 2 ? -left : left;
            const auto gotLeft = baked.sample (0, i);
            const auto gotRight = baked.sample (1, i);

            if (std::abs (gotLeft - left) > 1.0e-5 || std::abs (gotRight - right) > 1.0e-5)
            {
                ADD_FAILURE() << "sample " << i << ": left " << gotLeft << " (want " << left << "), right "
                              << gotRight << " (want " << right << ")";
                ++mismatches;
            }
        }
    }
}
// The value is passed apart from the span so that a chunk can be put again under the same key with
// different content.
Chunk caseChunk (const Span& span, float value)
{
    return ScriptedPayload::chunk (laneKey (span.tickStart, span.tickEnd), value, span.packets);
}

void setEdits (ScriptedMixer& lane, const BakeCase& c)
{
    ClipEdits::Offsets offsets;
    for (const auto& [ticks, offset] : c.offsets)
        offsets[laneKey (ticks.first, ticks.second)] = offset;
    ClipEdits::Hidden hidden;
    for (const auto& ticks : c.hidden)
        hidden.insert (laneKey (ticks.first, ticks.second));
    lane.mixer->setClipEdits (ClipEdits::make (offsets, hidden));
}

// Only prepares the lane; nothing is baked until the caller asks for it.
void setUp (ScriptedMixer& lane, const BakeCase& c)
{
    lane.mixer->setCrossfadeMs (c.crossfadeMs);
    for (const auto& span : c.chunks)
        lane.put (caseChunk (span, span.value));
    setEdits (lane, c);
}
} // namespace

TEST (PlaybackMixerBake, LayoutMatchesHandComputedLanes)
{
    for (const auto& c : bakeCases)
    {
        SCOPED_TRACE (c.name);
        ScriptedMixer lane (c.channels);
        setUp (lane, c);

        expectMatches (lane.bakeAndGet (c.bpm), c);
        EXPECT_EQ (lane.mixer->reportedIslandCount(), c.islands);
    }
}

TEST (PlaybackMixerBake, ChunksMovedOntoOneKeyEachPlayTheirOwnContent)
{
    ScriptedMixer lane;
    lane.mixer->setCrossfadeMs (0.0f);
    lane.put (ScriptedPayload::chunk (laneKey (0, 384), 0.1f, 10));
    lane.put (ScriptedPayload::chunk (laneKey (1000, 1384), 0.2f, 10));
    // The offset moves the first chunk onto ticks 1000 to 1384, exactly where the second one lies.
    // Both then sound together, and 0.1 + 0.2 gives 0.3.
    lane.mixer->setClipEdits (ClipEdits::make ({ { laneKey (0, 384), 1000 } }, {}));

    // The second pass bakes with whatever the first one kept. If the two chunks were mixed up
    // because their positions match, the sum would be 0.2 or 0.4.
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto& baked = lane.bakeAndGet();
        EXPECT_EQ (baked.startSample(), 25000);
        EXPECT_NEAR (baked.sample (0, 0), 0.3f, 1.0e-6);
        EXPECT_NEAR (baked.sample (0, 9599), 0.3f, 1.0e-6);
        EXPECT_NEAR (baked.sample (1, 5000), -0.3f, 1.0e-6);
    }
}

TEST (PlaybackMixerBake, OutOfRangeSpansAreDropped)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> ticks;
        int64_t expectedLength; // 0 = nothing published
    };

    // At 8 kHz and 120 BPM a tick is 25 / 6 samples; 20 minutes are 9,600,000 samples and
    // 2,304,000 ticks after the first chunk's start.
    const Case cases[] = {
        { "a span of 61,440 ticks plays", { { 0, 61440 } }, 256001 },
        { "a span of 61,441 ticks is dropped", { { 0, 61441 } }, 0 },
        { "an empty span is dropped", { { 0, 384 }, { 500, 500 } }, 1601 },
        { "a chunk ending past 20 minutes is dropped", { { 0, 384 }, { 2303617, 2304001 } }, 1601 },
        { "a chunk ending on the 20-minute mark plays, clamped to the cap", { { 0, 384 }, { 2303616, 2304000 } }, 9600000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedMixer lane;
        ASSERT_TRUE (lane.mixer->setLane (8000.0, 1, 0, 0));
        // One packet per chunk is enough, since the expected length follows from the ticks and not
        // from the decoded audio: 61,440 ticks make 256,000 samples, plus one.
        for (const auto& [start, end] : c.ticks)
            lane.put (ScriptedPayload::chunk (laneKey (start, end), 0.5f, 1));

        // The bake succeeds even when every chunk is dropped; that case shows only in the missing
        // buffer, read as length 0 below.
        ASSERT_TRUE (lane.mixer->bake (120.0));
        const auto* baked = lane.mixer->publishedBuffer();
        EXPECT_EQ (baked == nullptr ? 0 : baked->length(), c.expectedLength);
    }
}

TEST (PlaybackMixerBake, IslandsAreReportedOnceEachUpTo128UntilTheLaneIsBoundAgain)
{
    // At 8 kHz and 300 BPM a tick is 1.67 samples, which keeps these wide lanes small.
    const auto bakeIslands = [] (int32_t gap, int count) {
        // Each chunk is 10 ticks long and starts gap + 10 after the one before, so exactly gap
        // ticks of silence lie between neighbours.
        ScriptedMixer lane;
        EXPECT_TRUE (lane.mixer->setLane (8000.0, 1, 0, 0));
        for (int i = 0; i < count; ++i)
            lane.put (ScriptedPayload::chunk (laneKey (i * (gap + 10), i * (gap + 10) + 10), 0.5f, 1));

        lane.bakeAndGet (300.0);
        const auto first = lane.mixer->reportedIslandCount();
        EXPECT_TRUE (lane.mixer->setLane (8000.0, 1, 0, 0));
        EXPECT_EQ (lane.mixer->reportedIslandCount(), first) << "forgotten only when the new lane is taken up";
        // The new lane is taken up by this bake, which reports its islands afresh. The count must
        // match the first one rather than add to it: three islands stay three, not six.
        lane.bakeAndGet (300.0);
        return std::make_pair (first, lane.mixer->reportedIslandCount());
    };

    // A gap of 7680 ticks is exactly 8 beats and does not yet separate islands; one tick more
    // does.
    EXPECT_EQ (bakeIslands (7680, 3), std::make_pair (size_t (0), size_t (0)));
    EXPECT_EQ (bakeIslands (7681, 3), std::make_pair (size_t (3), size_t (3)));
    EXPECT_EQ (bakeIslands (7681, 2), std::make_pair (size_t (0), size_t (0))) << "fewer than 3 chunks";
    // The lane of 130 chunks ends near sample 1,653,600, well inside the 20-minute limit, so the
    // count stops at 128 because of the cap and not because chunks were dropped.
    EXPECT_EQ (bakeIslands (7681, 130), std::make_pair (size_t (128), size_t (128)));
}

TEST (PlaybackMixerBake, LanesWithoutAudioOrCodecPublishNothing)
{
    ChunkStore store;
    TransportSnapshot transport;
    DecodeBudget budget;

    // The factory offers no codec for any kind, so setLane refuses. A later bake still returns
    // true but publishes nothing, even with a chunk in the store.
    PlaybackMixer withoutCodec (store, transport, budget, [] (uint8_t) { return nullptr; });
    EXPECT_FALSE (withoutCodec.setLane (48000.0, 1, 0, 0));
    store.put (ScriptedPayload::chunk (laneKey (0, 384), 0.5f, 10));
    EXPECT_TRUE (withoutCodec.bake (120.0));
    EXPECT_EQ (withoutCodec.publicationCount(), 0u);

    // A MIDI lane publishes "no buffer", replacing what played before.
    PlaybackMixer midi (store, transport);
    EXPECT_TRUE (midi.setLane (48000.0, 1, 0, 1));
    EXPECT_TRUE (midi.bake (120.0));
    // The count tells the two outcomes apart: here an empty result was published, whereas the lane
    // without a codec published none at all.
    EXPECT_EQ (midi.publicationCount(), 1u);
    EXPECT_EQ (midi.publishedBuffer(), nullptr);
}

TEST (PlaybackMixerBake, AnEmptyLaneReplacesTheBufferWithSilence)
{
    ScriptedMixer lane;
    lane.put (ScriptedPayload::chunk (laneKey (0, 384), 0.5f, 10));
    lane.bakeAndGet();
    EXPECT_GT (lane.mixer->decodeCacheBytes(), 0);

    lane.store.clear();
    EXPECT_TRUE (lane.mixer->bake (120.0));
    EXPECT_EQ (lane.mixer->publishedBuffer(), nullptr);
    // Decoded audio of chunks that have left the store is dropped, and its bytes go back to the
    // shared budget as well.
    EXPECT_EQ (lane.mixer->decodeCacheBytes(), 0);
    EXPECT_EQ (lane.budget->used(), 0);
}

TEST (PlaybackMixerBake, LanesRebakedFromEarlierStatesMatchTheHandComputedLayoutAndAFreshBake)
{
    for (const auto& c : bakeCases)
    {
        SCOPED_TRACE (c.name);
        ScriptedMixer lane (c.channels);
        // The edits are set before there are any chunks and hold through all three bakes, so they
        // must apply to chunks that arrive later.
        setEdits (lane, c);

        // The lane without its last chunk at the other crossfade, then whole with a louder
        // first chunk, then as the case has it: each bake keeps what it can of the one before.
        lane.mixer->setCrossfadeMs (c.crossfadeMs > 0.0f ? 0.0f : 20.0f);
        // Leaves out the last chunk, so the next bake has to add it and rework the join before it.
        for (size_t i = 0; i + 1 < c.chunks.size(); ++i)
            lane.put (caseChunk (c.chunks[i], c.chunks[i].value));
        lane.bakeAndGet (c.bpm);

        lane.mixer->setCrossfadeMs (c.crossfadeMs);
        // Takes the place of the first chunk under the same key: 0.1 becomes 0.35, and audio kept
        // from the earlier bake no longer fits.
        lane.put (caseChunk (c.chunks.front(), c.chunks.front().value + 0.25f));
        lane.put (caseChunk (c.chunks.back(), c.chunks.back().value));
        lane.bakeAndGet (c.bpm);

        lane.put (caseChunk (c.chunks.front(), c.chunks.front().value));
        const auto& rebaked = lane.bakeAndGet (c.bpm);
        expectMatches (rebaked, c);

        // A second mixer with no earlier state. Being separate, it leaves the lane behind the
        // rebaked reference untouched.
        ScriptedMixer fresh (c.channels);
        setUp (fresh, c);
        expectSameLane (rebaked, fresh.bakeAndGet (c.bpm));
    }
}

TEST (PlaybackMixerBake, MovedChunksOfEqualBytesAndDifferentCountsEachPlayTheirOwnLength)
{
    ScriptedMixer lane;
    lane.mixer->setCrossfadeMs (0.0f);
    auto shorter = ScriptedPayload::chunk (laneKey (1000, 1384), 0.2f, 10);
    // Decoded audio must not be shared on equal bytes alone, or this chunk would play the full
    // 9600 samples of the other.
    shorter.count = 5; // the same bytes, of which only five packets play
    lane.put (ScriptedPayload::chunk (laneKey (0, 384), 0.2f, 10));
    lane.put (shorter);
    // Both chunks move by 96 ticks, or 2400 samples. The buffer then starts at 2400, and the
    // second chunk, now at tick 1096, begins at 27400, which is 25000 within the buffer.
    lane.mixer->setClipEdits (ClipEdits::make ({ { laneKey (0, 384), 96 }, { laneKey (1000, 1384), 96 } }, {}));

    // The first plays from sample 0 for its 9600 samples; the second from 25000 for the
    // 5760 that a decode of five packets has room for.
    const auto& baked = lane.bakeAndGet();
    EXPECT_EQ (baked.startSample(), 2400);
    EXPECT_NEAR (baked.sample (0, 9599), 0.2f, 1.0e-6);
    EXPECT_NEAR (baked.sample (0, 25000 + 5759), 0.2f, 1.0e-6);
    // Five packets are 4800 samples, and the room for one more makes 5760. From there on the lane
    // is exactly silent, although the chunk's span runs to 9600.
    EXPECT_EQ (baked.sample (0, 25000 + 5760), 0.0f);
}
