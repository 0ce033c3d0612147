// The encoder on its own thread while another thread plays the host's blocks in real
// time, as a DAW would; run under ThreadSanitizer too.
#include "CaptureRig.h"

#include <base/WorkerStop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace gantrook::rewrite::engine;
using namespace gantrook::rewrite::engine::testing;

namespace
{
// 300 BPM and one-beat chunks: ten 20 ms frames, five chunks per second.
constexpr double bpm = 300.0;
constexpr double chunkBeats = 1.0;
constexpr int blockLength = 480; // 10 ms at 48 kHz
constexpr int framesPerChunk = 10;

struct ThreadedRig
{
    ThreadedRig() : host (ring, transport, 48000.0, blockLength)
    {
        ring.prepare (2, CaptureRing::capacityForSampleRate (48000.0));
        transport.resetAnchor();
        host.bpm = bpm;
        host.signal = toneAt (0.25, 1000.0, bpm);
        encoder.prepare (48000.0, chunkBeats, false);
    }

    /** Starts a thread that plays blocks at the pace of the audio they hold, then stops. */
    std::thread startPlaying (int blocks)
    {
        return std::thread ([this, blocks] {
            auto due = std::chrono::steady_clock::now();
            for (int b = 0; b < blocks; ++b)
            {
                host.playBlock();
                encoder.notify();
                ++blocksPlayed;
                due += std::chrono::microseconds (10000);
                std::this_thread::sleep_until (due);
            }
            host.playing = false;
            host.playBlock();
        });
    }

    /** Waits, boundedly, until the store holds at least count chunks of the own lane
        and the encoder has taken everything out of the ring. */
    bool waitForChunks (size_t count)
    {
        const auto done = [&] { return ownAudioChunks().size() >= count && ring.getNumBuffered() == 0; };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return done();
    }

    std::vector<Chunk> ownAudioChunks() const
    {
        std::vector<Chunk> chunks;
        store.chunksForLane (0, chunks, 0, 0);
        return chunks;
    }

    CaptureRing ring;
    TransportSnapshot transport;
    ChunkStore store;
    LogCollector logs;
    ChunkEncoder encoder { ring, store, transport, logs.sink() };
    CaptureHost host;
    std::atomic<int> blocksPlayed { 0 };
};
} // namespace

TEST (ChunkEncoderThread, EncodesWhatAnotherThreadPlaysInRealTime)
{
    ThreadedRig rig;
    ASSERT_TRUE (rig.encoder.startThread());
    EXPECT_EQ (rig.encoder.getThreadName(), "Gantrook Encoder");

    // Ten beats at 300 BPM; meanwhile the message thread reads and sets what it may.
    auto audio = rig.startPlaying (200);
    double lastStart = 0.0;
    while (rig.blocksPlayed < 200)
    {
        lastStart = std::max (lastStart, rig.encoder.getChunkStartPpq());
        rig.encoder.setChunkBeats (chunkBeats);
        rig.encoder.setGateEnabled (true);
        rig.encoder.setOffline (false);
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
    audio.join();
    EXPECT_GT (lastStart, 0.0);

    ASSERT_TRUE (rig.waitForChunks (10));
    EXPECT_TRUE (gantrook::rewrite::stopWorkerThread (rig.encoder, ChunkEncoder::stopTimeoutMs, "ChunkEncoder"));
    EXPECT_FALSE (rig.encoder.isThreadRunning());

    const auto chunks = rig.ownAudioChunks();
    ASSERT_EQ (chunks.size(), 10u);
    for (int32_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ (chunks[(size_t) i].key.tickStart, i * 960);
        EXPECT_EQ (chunks[(size_t) i].key.tickEnd, (i + 1) * 960);
        EXPECT_EQ (chunks[(size_t) i].count, framesPerChunk);
    }
    EXPECT_EQ (rig.transport.verifyPassed.load(), 10);
    EXPECT_EQ (rig.transport.verifyFailed.load(), 0);
    EXPECT_EQ (rig.ring.getOverrunSamples(), 0);
    EXPECT_EQ (rig.encoder.getPreparesWhileRunning(), 0);
    EXPECT_TRUE (rig.logs.all().empty());
}

TEST (ChunkEncoderThread, APrepareWhileRunningWaitsForThePassAndCaptureFindsTheGridAgain)
{
    ThreadedRig rig;
    ASSERT_TRUE (rig.encoder.startThread());

    auto audio = rig.startPlaying (300);
    while (rig.blocksPlayed < 120)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    rig.encoder.prepare (48000.0, chunkBeats, false);
    audio.join();

    // 15 beats were played; the prepare costs at most the chunk it interrupted (none
    // when it came between two chunks). Stopping waits for the pass in progress.
    ASSERT_TRUE (rig.waitForChunks (14));
    gantrook::rewrite::stopWorkerThread (rig.encoder, ChunkEncoder::stopTimeoutMs, "ChunkEncoder");

    EXPECT_EQ (rig.encoder.getPreparesWhileRunning(), 1);
    const auto chunks = rig.ownAudioChunks();
    EXPECT_GE (chunks.size(), 14u);
    EXPECT_LE (chunks.size(), 15u);
    for (const auto& chunk : chunks)
    {
        EXPECT_EQ (chunk.key.tickStart % 960, 0);
        EXPECT_EQ (chunk.key.tickEnd - chunk.key.tickStart, 960);
        EXPECT_EQ (chunk.count, framesPerChunk);
    }
    EXPECT_EQ (rig.transport.verifyFailed.load(), 0);
    EXPECT_TRUE (rig.transport.codecReady.load());
}

TEST (ChunkEncoderThread, TheDestructorStopsARunningEncoder)
{
    auto rig = std::make_unique<ThreadedRig>();
    ASSERT_TRUE (rig->encoder.startThread());
    rig->startPlaying (30).join();
    rig.reset(); // must return: the encoder's thread ends within its time-out
    SUCCEED();
}
