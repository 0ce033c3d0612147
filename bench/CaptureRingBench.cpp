// The audio thread pushes every captured block into the capture ring. Goal: one
// 512-sample stereo push costs under 0.1 % of the block's real-time budget at
// 48 kHz, and allocates nothing.
//
// The "allocations" counter sees whatever the measured code allocates.
#include <engine/capture/CaptureRing.h>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace
{
using bench_support::allocationsSoFar;
using bench_support::reportAllocations;
using gantrook::rewrite::engine::CaptureRing;

constexpr double sampleRate = 48000.0;
constexpr int blockLength = 512;

juce::AudioBuffer<float> noiseBlock (int channels)
{
    juce::AudioBuffer<float> block (channels, blockLength);
    juce::Random random (1);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockLength; ++i)
            block.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return block;
}

using Clock = std::chrono::steady_clock;

void pushBlocks (benchmark::State& state, int inputChannels, bool keepRingFull)
{
    CaptureRing ring;
    ring.prepare (2, CaptureRing::capacityForSampleRate (sampleRate));
    const auto block = noiseBlock (inputChannels);

    if (keepRingFull)
        while (ring.getFreeSpace() > 0)
            ring.push (block);

    // Both tallies leave out the paused draining of the ring.
    int64_t allocationsWhilePaused = 0;
    Clock::duration timePaused {};
    const int64_t allocationsBefore = allocationsSoFar();
    const auto started = Clock::now();

    for (auto _ : state)
    {
        if (! keepRingFull && ring.getFreeSpace() < blockLength)
        {
            state.PauseTiming();
            const auto pausedAt = Clock::now();
            const int64_t allocationsAtPause = allocationsSoFar();
            ring.reset();
            allocationsWhilePaused += allocationsSoFar() - allocationsAtPause;
            timePaused += Clock::now() - pausedAt;
            state.ResumeTiming();
        }

        benchmark::DoNotOptimize (ring.push (block));
    }

    const double secondsPerPush = std::chrono::duration<double> (Clock::now() - started - timePaused).count()
                                  / (double) std::max<benchmark::IterationCount> (1, state.iterations());
    const double budgetSeconds = blockLength / sampleRate;

    reportAllocations (state, allocationsSoFar() - allocationsBefore - allocationsWhilePaused);
    // Millionths of one block's real time; the goal of 0.1 % is 1000.
    state.counters["budget_ppm"] = secondsPerPush / budgetSeconds * 1.0e6;
}

void BM_PushStereoBlock (benchmark::State& state)   { pushBlocks (state, 2, false); }
void BM_PushMonoIntoStereo (benchmark::State& state) { pushBlocks (state, 1, false); }
void BM_PushIntoFullRing (benchmark::State& state)  { pushBlocks (state, 2, true); }

// Proves the counter sees allocations: one per iteration here.
void BM_AllocationCounterControl (benchmark::State& state)
{
    const int64_t allocationsBefore = allocationsSoFar();

    for (auto _ : state)
        benchmark::DoNotOptimize (std::make_unique<int> (1));

    reportAllocations (state, allocationsSoFar() - allocationsBefore);
}
} // namespace

BENCHMARK (BM_PushStereoBlock);
BENCHMARK (BM_PushMonoIntoStereo);
BENCHMARK (BM_PushIntoFullRing);
BENCHMARK (BM_AllocationCounterControl);
