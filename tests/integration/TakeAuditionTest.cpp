// Previews rendered on the audition worker and mixed by a thread standing in for the host's
// audio thread.
#include <MixerFixture.h>
#include <OpusToneChunks.h>

#include <engine/takes/TakeEditor.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace testing_support;
using namespace gantrook::rewrite::engine;

namespace
{
// Members are built in the order written and destroyed in reverse. The editor takes references to
// those above it, so it must stay last.
struct AuditionRig
{
    ChunkStore ownStore;
    TransportSnapshot transport;
    PlaybackMixer selfMonitor { ownStore, transport };
    PeerSlots slots { transport };
    SyncGate gate;
    TakeEditor editor { ownStore, selfMonitor, slots, gate, {} };

    // Stores one chunk per beat in slot 0 and returns their keys in order, ready to be used as a
    // selection.
    std::vector<Chunk::Key> putTone (int beats, double hz = 1000.0)
    {
        std::vector<Chunk::Key> keys;
        for (auto& chunk : opusToneChunks (0, 0, beats, hz))
        {
            // The key is copied out first, because the chunk is moved from on the next line.
            keys.push_back (chunk.key);
            ownStore.put (std::move (chunk));
        }
        return keys;
    }

    /** Starts a preview on the worker and waits for its result. */
    int32_t audition (int32_t slot, const std::vector<Chunk::Key>& keys, std::thread::id* reportedOn = nullptr)
    {
        // A std::promise cannot be copied, so a shared pointer lets the callback be copied and
        // keeps the promise alive for as long as any copy of it exists.
        auto result = std::make_shared<std::promise<int32_t>>();
        auto future = result->get_future();
        editor.startAudition (slot, keys, [result, reportedOn] (int32_t code) {
            if (reportedOn != nullptr)
                *reportedOn = std::this_thread::get_id();
            // Set after reportedOn is written: the waiting thread reads that id only once the
            // future is ready.
            result->set_value (code);
        });
        EXPECT_EQ (future.wait_for (std::chrono::seconds (60)), std::future_status::ready);
        return future.get();
    }

    /** Mixes the preview in blocks until it stops (bounded), as the audio thread would. */
    juce::AudioBuffer<float> playOut (int blockSize, int maxBlocks = 100000)
    {
        juce::AudioBuffer<float> all (2, 0);
        juce::AudioBuffer<float> block (2, blockSize);
        for (int b = 0; b < maxBlocks && editor.audition().isPlaying(); ++b)
        {
            block.clear();
            editor.audition().mixInto (block);
            const auto at = all.getNumSamples();
            // Grows by one block while keeping what is already there. The result is therefore a
            // whole number of blocks long and can run past the end of the clip.
            all.setSize (2, at + blockSize, true, true, false);
            for (int c = 0; c < 2; ++c)
                all.copyFrom (c, at, block, c, 0, blockSize);
        }
        return all;
    }
};

// Measures pitch from the rising zero crossings, and gives 0 when fewer than two are found.
double frequencyOf (const float* samples, int count, double rate)
{
    int crossings = 0;
    double first = -1.0, last = -1.0;
    for (int i = 1; i < count; ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            // Places the crossing between two samples by linear interpolation: -0.25 at index 9
            // and 0.75 at index 10 cross at 9.25.
            const auto at = (i - 1) + samples[i - 1] / (double) (samples[i - 1] - samples[i]);
            if (crossings++ == 0)
                first = at;
            last = at;
        }
    // N crossings enclose N - 1 periods. Three crossings at 10, 58 and 106 at 48 kHz give 2 *
    // 48000 / 96 = 1000 Hz.
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}
} // namespace

TEST (TakeAudition, PlaysTheTakesAtTheHostRateWithEdgeFadesOnTheWorker)
{
    AuditionRig rig;
    const auto keys = rig.putTone (4);
    // Set before the preview starts, as the clip is rendered at this rate and its length is
    // counted in samples of it.
    rig.editor.audition().prepare (44100.0);

    std::thread::id reportedOn;
    ASSERT_EQ (rig.audition (0, keys, &reportedOn), 0);
    EXPECT_NE (reportedOn, std::this_thread::get_id()) << "rendered off the calling thread";
    EXPECT_TRUE (rig.editor.audition().isAuditioningAny (0, keys));
    EXPECT_FALSE (rig.editor.audition().isAuditioning (1, keys[0]));

    // Four beats decode to 96,000 samples at 48 kHz: 88,200 at 44.1 kHz, less what the
    // resampler still holds at the end.
    const auto length = rig.editor.audition().clipLength();
    EXPECT_LE (length, 88200);
    EXPECT_GE (length, 88200 - 8);

    const auto played = rig.playOut (512);
    EXPECT_FALSE (rig.editor.audition().isPlaying());
    EXPECT_EQ (rig.editor.audition().playPosition(), length) << "stops exactly at its end";
    // A clip of 88,200 samples takes 173 blocks of 512, or 88,576 samples, so the last 376 must be
    // silence.
    EXPECT_EQ (played.getMagnitude (0, length, played.getNumSamples() - length), 0.0f);

    // Skips the first 100 ms, well past the fade, and measures one full second.
    EXPECT_NEAR (frequencyOf (played.getReadPointer (0, 4410), 44100, 44100.0), 1000.0, 2.0);
    EXPECT_NEAR (played.getMagnitude (0, 4410, 44100), 0.5f, 0.05f);

    const int fade = 221; // 5 ms at 44.1 kHz
    EXPECT_EQ (played.getSample (0, 0), 0.0f);
    for (int i = 0; i < fade; ++i)
    {
        // The 0.6 leaves room above the tone's peak of 0.5 while still holding the sample under a
        // linear ramp. At i = 110 the limit is about 0.3; at i = 0 it is practically zero. The
        // left channel is checked from the start and the right from the end.
        ASSERT_LE (std::abs (played.getSample (0, i)), 0.6f * (float) i / fade + 1.0e-6f) << i;
        ASSERT_LE (std::abs (played.getSample (1, length - 1 - i)), 0.6f * (float) (i + 1) / fade) << i;
    }
}

TEST (TakeAudition, SelectionsWithoutAudioGiveTheirResult)
{
    AuditionRig rig;
    rig.ownStore.put (Chunk::makeSilent (Chunk::Key (0, 0, 0, 0, 960)));
    Chunk midi;
    midi.key = Chunk::Key (0, 1, 1, 0, 960);
    const uint8_t bytes[] = { 0, 0, 3, 0x90, 60, 100 };
    midi.data.append (bytes, sizeof (bytes));
    midi.count = 1;
    // Hashed over the same bytes that were appended, so the stored chunk agrees with its own hash.
    midi.contentHash = ContentHash::of (bytes, sizeof (bytes));
    rig.ownStore.put (midi);

    struct Case
    {
        int32_t slot;
        std::vector<Chunk::Key> keys;
        int32_t code;
        const char* title;
    };
    // A stored silent chunk gives 2 and a chunk with only MIDI gives 3. Code 1 is reached three
    // ways: a range with no chunk in the store, an empty selection, and a slot that holds nothing.
    const Case cases[] = {
        { 0, { Chunk::Key (0, 0, 0, 0, 960) }, 2, "This range was deleted" },
        { 0, { midi.key }, 3, "No audio in this stream" },
        { 0, { Chunk::Key (0, 0, 0, 960, 1920) }, 1, "Nothing to preview" },
        { 0, {}, 1, "Nothing to preview" },
        { 4, { Chunk::Key (4, 0, 0, 0, 960) }, 1, "Nothing to preview" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (rig.audition (c.slot, c.keys), c.code) << c.title;
        EXPECT_EQ (auditionResultTitle (c.code), c.title);
        EXPECT_FALSE (rig.editor.audition().isPlaying());
    }
    // No case above returns 4 or 0, so their texts are checked directly.
    EXPECT_EQ (auditionResultHint (4), "Try Restore previous take, or Re-request it.");
    EXPECT_EQ (auditionResultTitle (0), "");
}

TEST (TakeAudition, FadeOutEndsThePreviewAndStopSilencesItAtOnce)
{
    AuditionRig rig;
    const auto keys = rig.putTone (1);
    ASSERT_EQ (rig.audition (0, keys), 0);

    juce::AudioBuffer<float> block (2, 4800);
    block.clear();
    rig.editor.audition().mixInto (block); // past the start's fade
    // Taken once the block has been mixed, so it marks the point where the fade begins.
    const auto at = rig.editor.audition().playPosition();

    rig.editor.audition().fadeOutAudition();
    juce::AudioBuffer<float> fading (2, 1000);
    fading.clear();
    rig.editor.audition().fadeOutAudition(); // a fade already running is not restarted
    rig.editor.audition().mixInto (fading);
    EXPECT_FALSE (rig.editor.audition().isPlaying());
    // The position stays where the fade began, although faded samples are still heard after it.
    EXPECT_EQ (rig.editor.audition().playPosition(), at) << "the fade block ends the preview";
    // The fade lasts 256 samples, so the other 744 of this block must be untouched.
    EXPECT_EQ (fading.getMagnitude (0, 256, 1000 - 256), 0.0f);
    EXPECT_GT (fading.getMagnitude (0, 0, 64), 0.2f);
    // Near the end of a linear fade at most 33 of 256 steps of gain remain, which limits a 0.5
    // tone to about 0.064.
    EXPECT_LT (fading.getMagnitude (0, 224, 32), 0.5f * 33.0f / 256.0f);

    ASSERT_EQ (rig.audition (0, keys), 0);
    EXPECT_TRUE (rig.editor.audition().isAuditioningAny (0, keys));
    rig.editor.audition().stopAudition();
    EXPECT_FALSE (rig.editor.audition().isAuditioningAny (0, keys));
    // Mixing adds to what the block holds, and it still holds the tone from the first mix; without
    // clearing, the silence check below would fail.
    block.clear();
    rig.editor.audition().mixInto (block);
    EXPECT_EQ (block.getMagnitude (0, block.getNumSamples()), 0.0f);
}

TEST (TakeAudition, APreviewIsKnownAsTheSelectionsFromTheMomentItSounds)
{
    // The editor's Audition button asks which selection is previewing to decide between Stop and
    // a new start: a preview already sounding but not yet known would be started again.
    AuditionRig rig;
    const auto keys = rig.putTone (1);
    auto& audition = rig.editor.audition();
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        // Ends the preview of the last round, so that isPlaying can only turn true through the
        // start that follows.
        audition.stopAudition();
        rig.editor.startAudition (0, keys, {});
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! audition.isPlaying() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        // Tells a wait that ran out from a preview that sounds but is not yet known, which the
        // next line checks at once.
        ASSERT_TRUE (audition.isPlaying());
        ASSERT_TRUE (audition.isAuditioningAny (0, keys)) << "attempt " << attempt;
    }
}

TEST (TakeAudition, ReplacedClipsAreFreedOnlyOnceTheAudioThreadIsPastThem)
{
    AuditionRig rig;
    const auto keys = rig.putTone (2);
    // Alternating two beats with one makes the new clip differ in length from the one it replaces.
    const auto shorter = std::vector<Chunk::Key> { keys[0] };

    std::atomic<bool> running { true };
    std::atomic<int64_t> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        // The count bounds the loop, so the thread ends even if the flag is never cleared.
        for (int i = 0; i < 2000000 && running.load(); ++i)
        {
            block.clear();
            rig.editor.audition().mixInto (block);
            blocks.fetch_add (1);
        }
    });

    // Every new preview replaces the clip the audio thread may be reading; the sanitizer
    // reports any clip freed under it.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ (rig.audition (0, i % 2 == 0 ? keys : shorter), 0);

    running = false;
    audio.join();
    // Without a single mixed block the replacements would have met no reader and proved nothing.
    EXPECT_GT (blocks.load(), 0);
    // At most the clip replaced last may still be waiting; the earlier ones must have been freed
    // along the way.
    EXPECT_LE (rig.editor.audition().retiredClipCount(), 1u);

    ASSERT_EQ (rig.audition (0, keys), 0);
    EXPECT_EQ (rig.editor.audition().retiredClipCount(), 0u) << "with no mix running, the last clip goes at once";
}
