// The MIDI queue and the received MIDI stream between a real audio-like thread and a worker:
// every note queued arrives exactly once, and every list published is read whole.
#include <engine/capture/MidiCapture.h>
#include <engine/chunks/ChunkPayload.h>
#include <engine/chunks/ChunkStore.h>
#include <engine/playback/MidiTimeline.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace gantrook::rewrite::engine;

TEST (MidiCaptureThreads, EveryNoteTheAudioThreadQueuesIsStoredOnceWhileAWorkerEmits)
{
    MidiCapture capture;
    ChunkStore store;
    constexpr int blocks = 3000, blockLength = 64; // 64 samples at 48 kHz, 120 BPM: 2.56 ticks
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        juce::MidiBuffer midi;
        for (int block = 0; block < blocks; ++block)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + block % 60, (juce::uint8) (1 + block % 120)), block % blockLength);
            capture.pushBlock (midi, { 120.0, 48000.0, block * blockLength / 24000.0, blockLength });
            if (block % 50 == 0)
                std::this_thread::yield();
        }
        done = true;
    });

    std::thread worker ([&] {
        for (int pass = 0; pass < 100000 && ! done.load(); ++pass)
        {
            capture.emitChunks (store, true);
            std::this_thread::yield();
        }
    });

    audio.join();
    worker.join();
    capture.emitChunks (store, false);

    int notes = 0;
    for (const auto& key : store.keys())
    {
        Chunk chunk;
        ASSERT_TRUE (store.get (key, chunk));
        ASSERT_TRUE (ChunkPayload::create (1)->validate (chunk));
        notes += chunk.count;
    }
    EXPECT_EQ (capture.droppedEvents(), 0);
    EXPECT_EQ (notes, blocks);
}

TEST (MidiCaptureThreads, TheAudioThreadReadsEveryPublishedListWhole)
{
    MidiTimeline timeline;
    std::atomic<bool> done { false };
    std::atomic<int> badBlocks { 0 };

    // Each list holds n copies of note n at tick 0, so a block that starts at 0 plays n notes
    // that all say n, unless it read a list that is being freed or replaced under it.
    std::thread audio ([&] {
        juce::MidiBuffer out;
        out.ensureSize (4096);
        for (int block = 0; block < 200000 && ! done.load(); ++block)
        {
            out.clear();
            timeline.render (out, { 120.0, 48000.0, 0.0, 64 }, true);
            int count = 0, key = -1;
            bool same = true;
            for (const auto meta : out)
            {
                same = same && (key < 0 || meta.data[1] == key);
                key = meta.data[1];
                ++count;
            }
            if (count > 0 && (! same || count != key))
                ++badBlocks;
        }
    });

    int published = 0;
    for (int list = 1; list <= 2000; ++list)
    {
        MidiTimeline::Events events ((size_t) (1 + list % 100), { 0, 3, { 0x90, (uint8_t) (1 + list % 100), 100 } });
        published += timeline.publish (std::move (events)) ? 1 : 0;
        if (list % 10 == 0)
            std::this_thread::yield();
    }
    done = true;
    audio.join();

    EXPECT_EQ (badBlocks.load(), 0);
    EXPECT_GT (published, 0);
}
