// The mixer's worker re-bakes a lane again and again while a simulated audio thread
// renders it in a tight loop. Every block must come whole from one published buffer,
// retired buffers must stay within their bound, and nothing may be used after it was
// freed (this suite runs under AddressSanitizer and ThreadSanitizer).
#include <MixerFixture.h>

#include <engine/playback/ClipEdits.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace gantrook::rewrite::engine;
using namespace testing_support;

namespace
{
using Clock = std::chrono::steady_clock;

/** One chunk of 60 packets holding `version` / 1000, no fades: every sample of a baked
    buffer but its last carries the version it was baked from. */
Chunk versionChunk (int version)
{
    return ScriptedPayload::chunk (laneKey (0, 2304), (float) version / 1000.0f, 60);
}

struct AudioThread
{
    explicit AudioThread (PlaybackMixer& mixerIn) : mixer (mixerIn)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { finish(); }

    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        juce::AudioBuffer<float> block (2, 512);
        float last = 0.0f;

        while (! stop.load())
        {
            if (paused.load())
            {
                idle = true;
                std::this_thread::yield();
                continue;
            }
            idle = false;

            block.clear();
            mixer.renderBlock (block, 0.5, true);

            const auto value = block.getSample (0, 0);
            for (int i = 0; i < block.getNumSamples(); ++i)
                if (block.getSample (0, i) != value || block.getSample (1, i) != -value)
                {
                    torn.fetch_add (1);
                    break;
                }

            if (value != last)
                versionsSeen.fetch_add (1);
            last = value;
            blocks.fetch_add (1);
        }
    }

    PlaybackMixer& mixer;
    std::thread thread;
    std::atomic<bool> stop { false };
    std::atomic<bool> paused { false };
    std::atomic<bool> idle { false }; // seen the pause and rendering no more
    std::atomic<int64_t> blocks { 0 };
    std::atomic<int64_t> torn { 0 };
    std::atomic<int64_t> versionsSeen { 0 };
};

template <typename Condition>
bool waitFor (Condition&& condition, std::chrono::seconds limit = std::chrono::seconds (60))
{
    const auto deadline = Clock::now() + limit;
    while (! condition())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}
} // namespace

TEST (PlaybackMixerThreads, RebakesWhileTheAudioThreadRendersAreNeverTornOrFreedEarly)
{
    ScriptedMixer lane;
    auto& mixer = *lane.mixer;
    mixer.setCrossfadeMs (0.0f);
    mixer.gain = 1.0f;
    mixer.enabled = true;
    lane.put (versionChunk (1));

    AudioThread audio (mixer);
    mixer.startThread();

    for (int version = 2; version <= 25; ++version)
    {
        const auto publications = mixer.publicationCount();
        lane.put (versionChunk (version));

        // Now and then the message thread also rebinds the lane (abandoning a running
        // bake) or hands over new edits.
        if (version % 7 == 0)
            mixer.setLane (48000.0, 1, 0, 0);
        if (version % 5 == 0)
            mixer.setClipEdits (ClipEdits::make ({}, {}));

        ASSERT_TRUE (waitFor ([&] { return mixer.publicationCount() > publications; }))
            << "version " << version << ": " << mixer.chunkDecodes() << " decodes, " << mixer.unbakedBlocks()
            << " unbaked blocks, reader at " << mixer.readerPosition() << " of " << mixer.publicationCount() << ", "
            << mixer.retiredBufferCount() << " retired";
        EXPECT_LE (mixer.retiredBufferCount(), PlaybackMixer::maxRetiredBuffers);
    }

    const auto seenBefore = audio.versionsSeen.load();
    ASSERT_TRUE (waitFor ([&] { return audio.blocks.load() > 1000; }));
    audio.finish();
    mixer.stopThread (-1);

    EXPECT_EQ (audio.torn.load(), 0);
    EXPECT_GE (seenBefore, 1);
    EXPECT_FLOAT_EQ (mixer.publishedBuffer()->sample (0, 100), 0.025f);
}

TEST (PlaybackMixerThreads, AReaderThatStopsHoldsBakingAtFourRetiredBuffersAndReleasesItWhenItResumes)
{
    ScriptedMixer lane;
    auto& mixer = *lane.mixer;
    mixer.setCrossfadeMs (0.0f);
    mixer.enabled = true;
    lane.put (versionChunk (1));

    AudioThread audio (mixer);
    mixer.startThread();
    ASSERT_TRUE (waitFor ([&] { return mixer.publicationCount() >= 1; }));

    audio.paused = true;
    ASSERT_TRUE (waitFor ([&] { return audio.idle.load(); }));

    // Every change is baked until four buffers wait for the reader; then baking holds.
    int version = 2;
    while (mixer.retiredBufferCount() < PlaybackMixer::maxRetiredBuffers)
    {
        const auto publications = mixer.publicationCount();
        lane.put (versionChunk (version++));
        ASSERT_TRUE (waitFor ([&] { return mixer.publicationCount() > publications; }));
    }

    const auto held = mixer.publicationCount();
    const auto decodes = mixer.chunkDecodes();
    lane.put (versionChunk (version));
    std::this_thread::sleep_for (std::chrono::milliseconds (350)); // a few worker passes
    EXPECT_EQ (mixer.publicationCount(), held);
    EXPECT_EQ (mixer.chunkDecodes(), decodes);

    audio.paused = false;
    ASSERT_TRUE (waitFor ([&] { return mixer.publicationCount() > held; }));
    ASSERT_TRUE (waitFor ([&] { return mixer.retiredBufferCount() == 0; }));

    audio.finish();
    mixer.stopThread (-1);
    EXPECT_EQ (audio.torn.load(), 0);
    EXPECT_FLOAT_EQ (mixer.publishedBuffer()->sample (0, 100), (float) version / 1000.0f);
}

TEST (PlaybackMixerThreads, ALaneHeldOnAnotherThreadStaysWholeWhileTheWorkerBakesOn)
{
    // A lane of two pages and a bit, so a held lane is read across page boundaries.
    const auto wideChunk = [] (int version) {
        return ScriptedPayload::chunk (laneKey (0, 5760), (float) version / 1000.0f, 150);
    };

    ScriptedMixer lane;
    auto& mixer = *lane.mixer;
    mixer.setCrossfadeMs (0.0f);
    mixer.enabled = true;
    lane.put (wideChunk (1));

    AudioThread audio (mixer);
    mixer.startThread();
    ASSERT_TRUE (waitFor ([&] { return mixer.publicationCount() >= 1; }));

    // Hold the published lane and read all of it: every page it holds baked comes from one
    // version (a page left for the worker's next pass, after the first bake, reads as silence).
    std::atomic<bool> stop { false };
    std::atomic<int64_t> reads { 0 };
    std::atomic<int64_t> mixed { 0 };
    std::thread reader ([&] {
        juce::AudioBuffer<float> whole (2, 144000);
        while (! stop.load())
        {
            const auto held = mixer.bakedLane();
            if (held == nullptr || ! held->isBaked (size_t { 0 }))
                continue;
            held->read (0, 144000, whole, 0);
            const auto value = whole.getSample (0, 0);
            for (int i = 0; i < 144000; ++i)
                if (held->isBaked ((size_t) (i >> BakedPage::frameBits))
                    && (whole.getSample (0, i) != value || whole.getSample (1, i) != -value))
                {
                    mixed.fetch_add (1);
                    break;
                }
            reads.fetch_add (1);
        }
    });

    for (int version = 2; version <= 20; ++version)
    {
        const auto publications = mixer.publicationCount();
        lane.put (wideChunk (version));
        ASSERT_TRUE (waitFor ([&] { return mixer.publicationCount() > publications; }));
    }
    ASSERT_TRUE (waitFor ([&] { return reads.load() > 20; }));

    stop = true;
    reader.join();
    audio.finish();
    mixer.stopThread (-1);
    EXPECT_EQ (mixed.load(), 0);
    EXPECT_EQ (audio.torn.load(), 0);
}

TEST (PlaybackMixerThreads, DestroyingAMixerStopsItsWorkerMidBake)
{
    for (int i = 0; i < 5; ++i)
    {
        ScriptedMixer lane;
        lane.mixer->enabled = true;
        for (int j = 0; j < 50; ++j)
            lane.put (ScriptedPayload::chunk (laneKey (j * 2304, (j + 1) * 2304), 0.1f, 60));
        lane.mixer->startThread();
        std::this_thread::sleep_for (std::chrono::milliseconds (i * 3));
        lane.mixer.reset();
        EXPECT_EQ (lane.budget->used(), 0);
    }
}

TEST (PlaybackMixerThreads, AHostThatJumpsEveryBlockHearsOnlyTheLaneOfflineAndTheLaneOrSilenceInRealTime)
{
    // 100 chunks of sound end to end at 8 kHz and 120 BPM: 400 beats in 25 pages, each
    // chunk a level of its own.
    constexpr double rate = 8000.0;
    ScriptedMixer lane;
    auto& mixer = *lane.mixer;
    ASSERT_TRUE (mixer.setLane (rate, 1, 0, 0));
    for (int i = 0; i < 100; ++i)
        lane.put (ScriptedPayload::chunk (laneKey (i * 3840, (i + 1) * 3840), 0.01f + 0.005f * (float) i, 100));

    PlaybackMixer whole (lane.store, lane.transport, *lane.budget, [] (uint8_t) { return ScriptedPayload::make (2); });
    ASSERT_TRUE (whole.setLane (rate, 1, 0, 0));
    whole.enabled = true;
    ASSERT_TRUE (whole.bake (120.0));

    const auto render = [] (PlaybackMixer& m, double ppq) {
        juce::AudioBuffer<float> block (2, 256);
        block.clear();
        m.renderBlock (block, ppq, true);
        return block;
    };

    mixer.enabled = true;
    mixer.startThread();
    juce::Random random (57);

    // Offline the render waits for the worker: every block is the lane's.
    TransportSnapshot::Position host;
    host.playing = true;
    host.offline = true;
    lane.transport.publishTransport (host);
    for (int block = 0; block < 12; ++block)
    {
        const auto ppq = random.nextDouble() * 400.0;
        expectSameAudio (render (mixer, ppq), render (whole, ppq));
    }
    EXPECT_EQ (mixer.unbakedBlocks(), 0u);

    // In real time nothing waits: a sample is the lane's or, where it is not baked yet, silence.
    host.offline = false;
    lane.transport.publishTransport (host);
    int64_t wrong = 0;
    for (int block = 0; block < 150; ++block)
    {
        const auto ppq = random.nextDouble() * 400.0;
        const auto got = render (mixer, ppq);
        const auto expected = render (whole, ppq);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < got.getNumSamples(); ++i)
                wrong += got.getSample (c, i) != expected.getSample (c, i) && got.getSample (c, i) != 0.0f ? 1 : 0;
    }
    EXPECT_EQ (wrong, 0);
    EXPECT_GT (mixer.unbakedBlocks(), 0u);

    // Once the host stays, what it plays becomes the lane's within a few of the worker's passes.
    const auto expected = render (whole, 123.0);
    EXPECT_TRUE (waitFor ([&] {
        const auto got = render (mixer, 123.0);
        return std::memcmp (got.getReadPointer (0), expected.getReadPointer (0), 256 * sizeof (float)) == 0;
    }, std::chrono::seconds (10)));
    mixer.stopThread (-1);
}

TEST (PlaybackMixerThreads, ALoopPlayedOnceTurnsWithoutASilentBlockInRealTime)
{
    // Chunks of sound end to end over 80 beats at 120 BPM, each a level of its own. At audio rate
    // the host starts at the lane's start, jumps to beat 40 and loops two bars from there.
    constexpr double bpm = 120.0;
    constexpr double loopStart = 40.0;
    constexpr double loopBeats = 8.0;
    constexpr int blockSize = 512;
    const auto blockBeats = blockSize / (60.0 / bpm * 48000.0);

    ScriptedMixer lane;
    auto& mixer = *lane.mixer;
    for (int i = 0; i < 20; ++i)
        lane.put (ScriptedPayload::chunk (laneKey (i * 3840, (i + 1) * 3840), 0.01f * (float) (i + 1), 100));

    PlaybackMixer whole (lane.store, lane.transport, *lane.budget, [] (uint8_t) { return ScriptedPayload::make (2); });
    ASSERT_TRUE (whole.setLane (48000.0, 1, 0, 0));
    whole.enabled = true;
    ASSERT_TRUE (whole.bake (bpm));

    TransportSnapshot::Position host;
    host.playing = true;
    host.bpm = bpm;
    host.looping = true;
    host.loopStartPpq = loopStart;
    host.loopEndPpq = loopStart + loopBeats;
    lane.transport.publishTransport (host);
    mixer.enabled = true;
    mixer.startThread();

    // A few blocks at the start, the loop once round, then two seconds into the second pass.
    std::atomic<int64_t> blocksAfterTurn { 0 };
    std::atomic<int64_t> differing { 0 };
    std::atomic<uint64_t> unbakedAtTurn { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, blockSize), expected (2, blockSize);
        const auto period = std::chrono::duration<double> (blockSize / 48000.0);
        auto next = Clock::now();
        double ppq = 0.0;
        int blocks = 0;
        bool turned = false;

        for (int afterTurn = 0; afterTurn < (int) std::ceil (2.0 * 48000.0 / blockSize);)
        {
            block.clear();
            mixer.renderBlock (block, ppq, true);
            if (turned)
            {
                expected.clear();
                whole.renderBlock (expected, ppq, true);
                for (int c = 0; c < 2; ++c)
                    if (std::memcmp (block.getReadPointer (c), expected.getReadPointer (c), blockSize * sizeof (float)) != 0)
                        differing.fetch_add (1);
                blocksAfterTurn = ++afterTurn;
            }

            ppq = ++blocks == 20 ? loopStart : ppq + blockBeats;
            if (ppq >= host.loopEndPpq)
            {
                ppq -= loopBeats;
                turned = true;
                unbakedAtTurn = mixer.unbakedBlocks();
            }

            next += std::chrono::duration_cast<Clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    });

    audio.join();
    mixer.stopThread (-1);
    EXPECT_GT (blocksAfterTurn.load(), 0);
    EXPECT_EQ (mixer.unbakedBlocks(), unbakedAtTurn.load()) << "blocks after the turn played silence";
    EXPECT_EQ (differing.load(), 0);
}
