// The peaks worker on its own thread: idle while no editor is open, computing at once when one opens.
#include <ScriptedPayload.h>

#include <engine/takes/WaveformPeakCache.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace testing_support;
using namespace gantrook::rewrite::engine;

TEST (WaveformPeakThread, ComputesOnlyWhileActiveAndWakesWhenSwitchedOn)
{
    std::atomic<int> sourceCalls { 0 };
    std::atomic<uint64_t> generation { 1 };

    WaveformPeakCache cache;
    cache.setListener (0, [&] (std::vector<Chunk>& chunks, uint64_t& g) {
        sourceCalls.fetch_add (1);
        chunks = { ScriptedPayload::chunk (Chunk::Key (0, 0, 0, 0, 960), 0.5f, 25) };
        g = generation.load();
        return true;
    });
    cache.startWorker();

    // Several of the worker's passes go by; with the editor closed none asks the lane.
    std::this_thread::sleep_for (std::chrono::milliseconds (4 * WaveformPeakCache::passIntervalMs));
    EXPECT_EQ (sourceCalls.load(), 0);
    EXPECT_EQ (cache.lanePeaks (0), nullptr);

    cache.setActive (true);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (cache.lanePeaks (0) == nullptr && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_NE (cache.lanePeaks (0), nullptr);
    EXPECT_EQ (cache.lanePeaks (0)->audioRanges.size(), 1u);

    // A new generation is drawn by a later pass; the reader keeps the outline it holds meanwhile.
    const auto held = cache.lanePeaks (0);
    generation = 2;
    while (cache.lanePeaks (0)->generation != 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_EQ (cache.lanePeaks (0)->generation, 2u);
    EXPECT_EQ (held->generation, 1u);

    cache.setActive (false);
}
