/*
 * Drives a PlaybackMixer over scripted chunks of constant level and checks the exact samples it
 * adds to a block, then when its worker pass bakes again. The render tests share a lane that is
 * baked once, so only the position, flags, gain and channel count decide what is heard. The worker
 * tests follow the handover between the two sides: a bake publishes a buffer and retires the one
 * before, and a rendered block, even a stopped one, marks the newest publication as seen so that a
 * later pass can free the retired ones. A reader that stands still therefore ends up stopping the
 * bakes.
 */
#include <MixerFixture.h>

#include <engine/playback/ClipEdits.h>

#include <cmath>
#include <limits>

using namespace gantrook::rewrite::engine;
using namespace testing_support;

namespace
{
/** One chunk of 0.5 (right -0.5) from beat 1 on: samples 24000..33600 at 120 BPM and 48 kHz. */
struct OneChunkLane : ScriptedMixer
{
    // The key's 384 ticks, at 960 ticks and 24000 samples a beat, are 9600 samples, so each of the
    // 10 values fills 960. The bake comes before any render, because the render tests mostly run
    // no worker pass of their own.
    OneChunkLane()
    {
        // With no crossfade the chunk starts at full level, so a test can expect 0.5 times the
        // gain on its very first sample.
        mixer->setCrossfadeMs (0.0f);
        put (ScriptedPayload::chunk (laneKey (960, 1344), 0.5f, 10));
        bakeAndGet();
        mixer->enabled = true;
    }

    // The block is cleared first because renderBlock adds to what is there; whatever firstSound
    // finds in it then came from the mixer.
    juce::AudioBuffer<float> render (double ppq, int channels = 2, bool playing = true)
    {
        juce::AudioBuffer<float> block (channels, 512);
        block.clear();
        mixer->renderBlock (block, ppq, playing);
        return block;
    }
};

// 60 s / 120 beats * 48000 samples per second.
constexpr double samplesPerBeat = 24000.0;

/** Index of the first sample whose magnitude exceeds a tiny level; -1 for none. */
int firstSound (const juce::AudioBuffer<float>& block, int channel = 0)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
        if (std::abs (block.getSample (channel, i)) > 1.0e-6f)
            return i;
    return -1;
}
} // namespace

TEST (PlaybackMixerRender, BlocksLineUpWithTheLaneTicksAndTheTimelineOffset)
{
    struct Case
    {
        const char* name;
        double ppq;
        double offsetBeats;
        int firstSample; // -1: silent block
    };

    // Positions are beats with a sample distance taken off: 1.0 - 100 / 24000 beats is sample
    // 23900, so the lane's first sample, 24000, falls on index 100. A positive offset moves the
    // lane later: with -0.5 it starts at beat 0.5, and a block that begins 7 samples before that
    // hears it at index 7.
    const Case cases[] = {
        { "the lane starts 100 samples into the block", 1.0 - 100 / samplesPerBeat, 0.0, 100 },
        { "a block inside the lane", 1.2, 0.0, 0 },
        { "a block before the lane", 0.5, 0.0, -1 },
        { "a block after the lane ends", 1.4 + 512 / samplesPerBeat, 0.0, -1 },
        { "+1 beat of offset: the lane starts one beat later", 2.0 - 100 / samplesPerBeat, 1.0, 100 },
        { "+1 beat of offset: where it started before is silent", 1.0 - 100 / samplesPerBeat, 1.0, -1 },
        { "-0.5 beat of offset", 0.5 - 7 / samplesPerBeat, -0.5, 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OneChunkLane lane;
        lane.mixer->timelineOffsetBeats = c.offsetBeats;
        const auto block = lane.render (c.ppq);

        EXPECT_EQ (firstSound (block, 0), c.firstSample);
        // Silent cases carry -1, which is no valid sample index. The factor 0.8 is the gain in
        // force when a test sets none.
        if (c.firstSample >= 0)
        {
            EXPECT_FLOAT_EQ (block.getSample (0, c.firstSample), 0.5f * 0.8f);
            EXPECT_FLOAT_EQ (block.getSample (1, c.firstSample), -0.5f * 0.8f);
        }
    }
}

TEST (PlaybackMixerRender, EndOfTheLaneStopsMidBlock)
{
    OneChunkLane lane;
    // Sample 9600 of the buffer is its last (silent) one: the lane is audible up to 9599.
    const auto block = lane.render (1.0 + 9500 / samplesPerBeat);
    // The block starts at buffer sample 9500, so index 99 is sample 9599, the last audible one,
    // and index 100 is sample 9600.
    EXPECT_FLOAT_EQ (block.getSample (0, 99), 0.4f);
    EXPECT_FLOAT_EQ (block.getSample (0, 100), 0.0f);
}

TEST (PlaybackMixerRender, FlagsSilenceTheLaneOnTheNextBlockAndKeepTheBuffer)
{
    struct Case
    {
        const char* name;
        std::function<void (PlaybackMixer&)> set;
        std::function<void (PlaybackMixer&)> reset;
    };

    const Case cases[] = {
        { "muted", [] (PlaybackMixer& m) { m.muted = true; }, [] (PlaybackMixer& m) { m.muted = false; } },
        { "solo silenced", [] (PlaybackMixer& m) { m.soloSilenced = true; }, [] (PlaybackMixer& m) { m.soloSilenced = false; } },
        { "disabled", [] (PlaybackMixer& m) { m.enabled = false; }, [] (PlaybackMixer& m) { m.enabled = true; } },
        { "gain 0", [] (PlaybackMixer& m) { m.gain = 0.0f; }, [] (PlaybackMixer& m) { m.gain = 0.8f; } },
        { "gain NaN", [] (PlaybackMixer& m) { m.gain = std::numeric_limits<float>::quiet_NaN(); }, [] (PlaybackMixer& m) { m.gain = 0.8f; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OneChunkLane lane;
        // The pointer is kept to show that silencing leaves the published buffer in place: no bake
        // and no worker pass is needed to bring the sound back.
        const auto* buffer = lane.mixer->publishedBuffer();

        c.set (*lane.mixer);
        EXPECT_EQ (firstSound (lane.render (1.2)), -1);
        EXPECT_EQ (lane.mixer->publishedBuffer(), buffer);

        // Undoing the flag is heard from sample 0 of the next block, since position 1.2 lies well
        // inside the lane.
        c.reset (*lane.mixer);
        EXPECT_EQ (firstSound (lane.render (1.2)), 0);
    }
}

TEST (PlaybackMixerRender, GainAndOutputChannels)
{
    OneChunkLane lane;
    lane.mixer->gain = 0.5f;
    EXPECT_FLOAT_EQ (lane.render (1.2).getSample (0, 0), 0.25f);

    lane.mixer->gain = 3.0f; // owners keep gain within 0..1; more is taken as 1
    EXPECT_FLOAT_EQ (lane.render (1.2).getSample (0, 0), 0.5f);

    lane.mixer->gain = 1.0f;
    // One output gets the left channel alone. A sum of both sides would cancel here, as 0.5 + -0.5
    // is 0.
    const auto mono = lane.render (1.2, 1);
    EXPECT_FLOAT_EQ (mono.getSample (0, 0), 0.5f);
    // Outputs past the second repeat the right channel.
    const auto wide = lane.render (1.2, 4);
    EXPECT_FLOAT_EQ (wide.getSample (2, 0), -0.5f);
    EXPECT_FLOAT_EQ (wide.getSample (3, 0), -0.5f);
}

TEST (PlaybackMixerRender, RenderAddsToWhatTheBlockHolds)
{
    OneChunkLane lane;
    // The block is built here rather than through lane.render, which would clear it. JUCE leaves a
    // new buffer's samples unset, so the loop fills both channels completely.
    juce::AudioBuffer<float> block (2, 512);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.125f, 512);

    lane.mixer->renderBlock (block, 1.2, true);
    EXPECT_FLOAT_EQ (block.getSample (0, 10), 0.125f + 0.4f);
    EXPECT_FLOAT_EQ (block.getSample (1, 10), 0.125f - 0.4f);
}

TEST (PlaybackMixerRender, NonFinitePositionsRenderNothing)
{
    OneChunkLane lane;
    // 1.0e300 is finite, but at 24000 samples a beat it lies far outside what a 64-bit sample
    // index can hold, so a check for NaN and infinity alone would not cover it.
    for (const auto ppq : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 1.0e300, -1.0e300 })
        EXPECT_EQ (firstSound (lane.render (ppq)), -1);

    // The offset enters the same position sum, so a NaN there must silence the block even when the
    // host's position is valid.
    lane.mixer->timelineOffsetBeats = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ (firstSound (lane.render (1.2)), -1);
}

TEST (PlaybackMixerRender, StoppedTransportStillLetsRetiredBuffersGo)
{
    OneChunkLane lane;
    lane.mixer->setCrossfadeMs (5.0f);
    // The constructor's bake had no earlier buffer to replace; this second one retires it, which
    // gives the test something to reclaim.
    ASSERT_TRUE (lane.mixer->bake (120.0));
    EXPECT_EQ (lane.mixer->retiredBufferCount(), 1u);

    EXPECT_EQ (firstSound (lane.render (1.2, 2, false)), -1);
    // The stopped block has still caught up with the newest publication, and that is what allows
    // the next pass to free the older buffer.
    EXPECT_EQ (lane.mixer->readerPosition(), lane.mixer->publicationCount());
    lane.mixer->enabled = false; // the pass only reclaims
    lane.mixer->workerPass();
    EXPECT_EQ (lane.mixer->retiredBufferCount(), 0u);
}

//==============================================================================
TEST (PlaybackMixerWorker, BakesOnlyWhenSomethingItDependsOnChanged)
{
    ScriptedMixer lane;
    lane.put (ScriptedPayload::chunk (laneKey (0, 384), 0.5f, 10));
    lane.transport.publishTransport ({ 120.0, 0.0, false });

    EXPECT_FALSE (lane.mixer->workerPass()) << "a lane that is not enabled is not baked";
    lane.mixer->enabled = true;
    EXPECT_TRUE (lane.mixer->workerPass());
    EXPECT_FALSE (lane.mixer->workerPass());

    struct Step
    {
        const char* name;
        std::function<void()> change;
        bool bakes;
    };

    // The steps run in order on one lane, and each is judged against the last bake. 120.005 is
    // close enough to the baked 120 to be ignored, 120.02 is not; 400 and 500 clamp to the same
    // tempo, so only the first bakes. The chunk that arrives while frozen is held over, which is
    // why unfreezing alone bakes.
    const Step steps[] = {
        { "tempo +0.005 BPM", [&] { lane.transport.publishTransport ({ 120.005, 0.0, false }); }, false },
        { "tempo +0.02 BPM", [&] { lane.transport.publishTransport ({ 120.02, 0.0, false }); }, true },
        { "tempo beyond the clamp, twice", [&] { lane.transport.publishTransport ({ 400.0, 0.0, false }); }, true },
        { "same clamped tempo", [&] { lane.transport.publishTransport ({ 500.0, 0.0, false }); }, false },
        { "crossfade by 0.005 ms", [&] { lane.mixer->setCrossfadeMs (5.005f); }, false },
        { "crossfade by 1 ms", [&] { lane.mixer->setCrossfadeMs (6.0f); }, true },
        { "a chunk arrives", [&] { lane.put (ScriptedPayload::chunk (laneKey (384, 768), 0.5f, 10)); }, true },
        { "new clip edits", [&] { lane.mixer->setClipEdits (ClipEdits::make ({}, {})); }, true },
        { "the lane is bound again", [&] { lane.mixer->setLane (48000.0, 1, 0, 0); }, true },
        { "frozen: a chunk arrives", [&] { lane.mixer->frozen = true; lane.put (ScriptedPayload::chunk (laneKey (768, 1152), 0.5f, 10)); }, false },
        { "unfrozen", [&] { lane.mixer->frozen = false; }, true },
    };

    juce::AudioBuffer<float> block (2, 16);
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.change();
        const auto publications = lane.mixer->publicationCount();
        EXPECT_EQ (lane.mixer->workerPass(), step.bakes);
        EXPECT_EQ (lane.mixer->publicationCount(), publications + (step.bakes ? 1 : 0));
        // Without this block four buffers would be retired after "a chunk arrives", and the bake
        // for "new clip edits" would be refused, as the next test shows.
        lane.mixer->renderBlock (block, 0.0, false); // the reader moves on, as every block does
    }
}

TEST (PlaybackMixerWorker, AStalledReaderPausesBakingWithoutDecodingUntilItMovesOn)
{
    ScriptedMixer lane;
    lane.mixer->enabled = true;
    lane.put (ScriptedPayload::chunk (laneKey (0, 384), 0.5f, 10));

    // Five publications nobody reads: the last four buffers wait in the retired list.
    for (int i = 0; i < 5; ++i)
    {
        // A different crossfade each time gives every pass a reason to bake.
        lane.mixer->setCrossfadeMs ((float) i);
        ASSERT_TRUE (lane.mixer->workerPass());
    }
    ASSERT_EQ (lane.mixer->retiredBufferCount(), 4u);

    // The new chunk makes a bake due, so the refusals below come from the full retired list and
    // not from a lack of changes.
    lane.put (ScriptedPayload::chunk (laneKey (384, 768), 0.5f, 10));
    const auto decodes = lane.mixer->chunkDecodes();
    const auto publications = lane.mixer->publicationCount();

    for (int pass = 0; pass < 3; ++pass)
        EXPECT_FALSE (lane.mixer->workerPass());
    EXPECT_FALSE (lane.mixer->bake (120.0));
    EXPECT_EQ (lane.mixer->chunkDecodes(), decodes) << "a refused bake must not decode or lay out the lane";
    EXPECT_EQ (lane.mixer->publicationCount(), publications);

    juce::AudioBuffer<float> block (2, 16);
    // One stopped block is enough: the reader is now past all four retired buffers.
    lane.mixer->renderBlock (block, 0.0, false);

    EXPECT_TRUE (lane.mixer->workerPass());
    EXPECT_EQ (lane.mixer->publicationCount(), publications + 1);
    // The four old buffers are gone; the one left is the buffer this bake has just replaced.
    EXPECT_EQ (lane.mixer->retiredBufferCount(), 1u);
    // 768 ticks at 25 samples a tick are 19200 samples, plus the silent one at the end.
    EXPECT_EQ (lane.mixer->publishedBuffer()->length(), 768 * 25 + 1);
}
