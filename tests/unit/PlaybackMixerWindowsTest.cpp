// A lane is baked only around where the host is: what it holds must not grow with the lane,
// every sample it plays must be the sample a bake of the whole lane holds there, a jump to a
// place not baked yet must play silence (counted) and never other audio, and an export, which
// bakes on as it renders, must write exactly what it wrote from a whole-lane bake.
#include <MixerFixture.h>

#include <engine/playback/ClipEdits.h>
#include <engine/takes/ExportMix.h>

#include <cstring>

using namespace gantrook::rewrite::engine;
using namespace testing_support;

namespace
{
// At 8 kHz and 120 BPM a beat is 4000 samples and a chunk of 4 beats 16,000; a scripted
// packet is 160 samples there, so 100 packets fill a chunk.
constexpr double slowRate = 8000.0;
constexpr double samplesPerBeat = 4000.0;
constexpr int32_t chunkTicks = 3840;
constexpr int blockSize = 512;

Chunk laneChunk (int index, int packets)
{
    std::vector<float> values ((size_t) packets);
    for (int p = 0; p < packets; ++p)
        values[(size_t) p] = 0.05f + 0.001f * (float) ((index * 7 + p) % 31);
    return ScriptedPayload::chunk (laneKey (index * chunkTicks, (index + 1) * chunkTicks), values);
}

Chunk::Key keyOf (int index) { return laneKey (index * chunkTicks, (index + 1) * chunkTicks); }

juce::AudioBuffer<float> renderAt (PlaybackMixer& mixer, double ppq, bool playing = true, int samples = blockSize)
{
    juce::AudioBuffer<float> block (2, samples);
    block.clear();
    mixer.renderBlock (block, ppq, playing);
    return block;
}

bool isSilent (const juce::AudioBuffer<float>& block)
{
    return block.getMagnitude (0, block.getNumSamples()) == 0.0f;
}

int samplesNeitherLaneNorSilence (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& lane)
{
    int wrong = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < got.getNumSamples(); ++i)
            wrong += got.getSample (c, i) != lane.getSample (c, i) && got.getSample (c, i) != 0.0f ? 1 : 0;
    return wrong;
}

size_t pagesHeld (const BakedLane& lane)
{
    size_t held = 0;
    for (size_t p = 0; p < lane.pageCount(); ++p)
        held += lane.page (p) != nullptr ? 1 : 0;
    return held;
}

/** A mixer on the fixture's store that bakes the whole lane: what every block must equal. */
struct WholeLaneReference
{
    explicit WholeLaneReference (ScriptedMixer& lane)
        : mixer (lane.store, lane.transport, *lane.budget, [] (uint8_t) { return ScriptedPayload::make (2); })
    {
        EXPECT_TRUE (mixer.setLane (slowRate, 1, 0, 0));
        mixer.enabled = true;
    }

    PlaybackMixer mixer;
};
} // namespace

TEST (PlaybackMixerWindows, AJumpFarAwayPlaysCountedSilenceThenTheRightAudio)
{
    // 100 chunks of sound end to end: 1,600,000 samples in 25 pages.
    ScriptedMixer lane;
    ASSERT_TRUE (lane.mixer->setLane (slowRate, 1, 0, 0));
    lane.mixer->enabled = true;
    for (int i = 0; i < 100; ++i)
        lane.put (laneChunk (i, 100));

    WholeLaneReference whole (lane);
    ASSERT_TRUE (whole.mixer.bake (120.0));
    auto& mixer = *lane.mixer;

    // The host stands at the start, then plays: the worker bakes around it and the blocks are the lane's.
    renderAt (mixer, 0.0, false);
    ASSERT_TRUE (mixer.workerPass());
    expectSameAudio (renderAt (mixer, 0.0), renderAt (whole.mixer, 0.0));
    EXPECT_LE (pagesHeld (*mixer.publishedBuffer()), 3u) << "of 25";
    EXPECT_EQ (mixer.unbakedBlocks(), 0u);

    // A jump into page 20: the block plays silence where the lane has sound, and says so.
    const double far = 330.0;
    const auto decodesBefore = mixer.chunkDecodes();
    ASSERT_FALSE (isSilent (renderAt (whole.mixer, far)));
    EXPECT_TRUE (isSilent (renderAt (mixer, far)));
    EXPECT_EQ (mixer.unbakedBlocks(), 1u);

    // The worker's next pass bakes a stretch from there on, from the one chunk it lies in: the
    // block is the lane's at once.
    ASSERT_TRUE (mixer.workerPass());
    EXPECT_EQ (mixer.chunkDecodes() - decodesBefore, 1u);
    expectSameAudio (renderAt (mixer, far), renderAt (whole.mixer, far));

    // The pass after it bakes the pages around; every block from then on is the lane's, and
    // the start the host jumped away from is let go but for where playing started.
    ASSERT_TRUE (mixer.workerPass());
    for (int block = 0; block < 20; ++block)
    {
        const auto ppq = far + block * (double) blockSize / samplesPerBeat;
        expectSameAudio (renderAt (mixer, ppq), renderAt (whole.mixer, ppq));
    }
    EXPECT_EQ (mixer.unbakedBlocks(), 1u);
    EXPECT_LE (pagesHeld (*mixer.publishedBuffer()), 5u);

    // A locate while stopped is baked before play; so are the loop's start while the host
    // plays its end, and the place playing started, where the host returns on stop.
    renderAt (mixer, 200.0, false);
    ASSERT_TRUE (mixer.workerPass());
    TransportSnapshot::Position looping;
    looping.playing = true;
    looping.looping = true;
    looping.loopStartPpq = 40.0;
    looping.loopEndPpq = 72.0; // 8 bars
    lane.transport.publishTransport (looping);
    renderAt (mixer, 200.0);
    renderAt (mixer, 71.5);
    // A jump bakes a stretch from the playhead first, then its pages, then the rest of its windows.
    int passes = 0;
    while (passes++ < 4 && mixer.workerPass())
    {
    }
    for (const double ppq : { 71.5, 40.0, 200.0 })
        expectSameAudio (renderAt (mixer, ppq), renderAt (whole.mixer, ppq));
    EXPECT_EQ (mixer.unbakedBlocks(), 2u) << "only the jump to 71.5 was not prepared";
}

TEST (PlaybackMixerWindows, AfterAJumpTheFirstPassBakesAStretchFromThePlayheadFromTheFewestChunks)
{
    // 100 chunks of sound end to end, joined by crossfades of 80 samples, one hidden: the chunk
    // after it starts with a ramp of its own. The playhead jumps into page 15, where nothing is baked.
    struct Case
    {
        const char* name;
        double ppq;
        uint64_t decodes;  // in the first pass after the jump
        int firstAudible;  // the first block from the jump on that plays the lane
    };

    const Case cases[] = {
        { "inside a chunk", 250.5, 1, 0 },
        { "on a join: the stretch starts a crossfade on", 252.0, 1, 1 },
        { "a crossfade before a join: the next chunk too", 252.0 - 40.0 / samplesPerBeat, 2, 0 },
        { "on a chunk after a gap", 244.0, 1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedMixer lane;
        ASSERT_TRUE (lane.mixer->setLane (slowRate, 1, 0, 0));
        lane.mixer->enabled = true;
        lane.mixer->setCrossfadeMs (10.0f);
        lane.mixer->setClipEdits (ClipEdits::make ({}, { keyOf (60) }));
        for (int i = 0; i < 100; ++i)
            lane.put (laneChunk (i, 100));

        WholeLaneReference whole (lane);
        whole.mixer.setCrossfadeMs (10.0f);
        whole.mixer.setClipEdits (ClipEdits::make ({}, { keyOf (60) }));
        ASSERT_TRUE (whole.mixer.bake (120.0));

        auto& mixer = *lane.mixer;
        renderAt (mixer, 0.0, false);
        ASSERT_TRUE (mixer.workerPass());
        ASSERT_TRUE (isSilent (renderAt (mixer, c.ppq)));
        const auto decodesBefore = mixer.chunkDecodes();
        ASSERT_TRUE (mixer.workerPass());
        EXPECT_EQ (mixer.chunkDecodes() - decodesBefore, c.decodes);

        // Two beats on, past the stretch's end: a block the stretch covers is the lane's; one it
        // does not is counted and plays the lane's samples where the stretch reaches, silence elsewhere.
        int firstAudible = -1;
        for (int block = 0; block < 16; ++block)
        {
            const auto ppq = c.ppq + block * (double) blockSize / samplesPerBeat;
            const auto unbakedBefore = mixer.unbakedBlocks();
            const auto got = renderAt (mixer, ppq);
            const auto expected = renderAt (whole.mixer, ppq);
            if (mixer.unbakedBlocks() > unbakedBefore)
            {
                EXPECT_EQ (samplesNeitherLaneNorSilence (got, expected), 0) << "block " << block;
                continue;
            }

            firstAudible = firstAudible < 0 ? block : firstAudible;
            expectSameAudio (got, expected);
        }
        EXPECT_EQ (firstAudible, c.firstAudible);
    }
}

TEST (PlaybackMixerWindows, AnExportOfATenMinuteSessionIsBitIdenticalToAWholeLaneBake)
{
    // 300 chunks, each beginning with 640 samples of sound: 4,800,000 samples in 74 pages,
    // with a chunk hidden, a chunk moved, a crossfade and a lane offset.
    ScriptedMixer lane;
    for (int i = 0; i < 300; ++i)
        lane.put (laneChunk (i, 4));

    WholeLaneReference whole (lane);
    ClipEdits::Offsets offsets { { keyOf (7), 1000 } };
    ClipEdits::Hidden hidden { keyOf (150) };
    whole.mixer.setClipEdits (ClipEdits::make (offsets, hidden));
    whole.mixer.setCrossfadeMs (10.0f);
    whole.mixer.timelineOffsetBeats = 2.5;
    whole.mixer.gain = 0.7f;
    ASSERT_TRUE (whole.mixer.bake (120.0));

    ExportMix mix;
    auto* exported = mix.addLane (lane.store, 1, whole.mixer, slowRate, lane.transport,
                                  [] (uint8_t) { return ScriptedPayload::make (2); });
    ASSERT_NE (exported, nullptr);
    mix.bake (120.0);
    const auto span = mix.span();
    ASSERT_EQ (span.total, 10000 + whole.mixer.publishedBuffer()->length()) << "2.5 beats late";

    // An export reads the mix twice, for its peak and to write it: the second pass starts over.
    juce::AudioBuffer<float> block (2, ExportMix::blockSize), expected (2, ExportMix::blockSize);
    size_t mostPagesHeld = 0;
    for (const auto end : { span.total, (int64_t) 100 * ExportMix::blockSize })
    {
        SCOPED_TRACE (end);
        for (int64_t offset = 0; offset < end; offset += ExportMix::blockSize)
        {
            const auto length = (int) std::min<int64_t> (span.total - offset, ExportMix::blockSize);
            block.setSize (2, length, false, false, true);
            expected.setSize (2, length, false, false, true);
            mix.renderBlock (block, span.origin + offset);
            expected.clear();
            whole.mixer.renderBlock (expected, (double) (span.origin + offset) / samplesPerBeat, true);

            if (std::memcmp (block.getReadPointer (0), expected.getReadPointer (0), (size_t) length * sizeof (float)) != 0
                || std::memcmp (block.getReadPointer (1), expected.getReadPointer (1), (size_t) length * sizeof (float)) != 0)
            {
                expectSameAudio (block, expected);
                FAIL() << "at sample " << offset;
            }
            mostPagesHeld = std::max (mostPagesHeld, pagesHeld (*exported->publishedBuffer()));
        }
    }

    EXPECT_LE (mostPagesHeld, 4u) << "of 74";
    EXPECT_EQ (exported->unbakedBlocks(), 0u);
}
