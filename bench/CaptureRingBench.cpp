// The audio thread pushes every captured block into the capture ring. Goal: one
// 512-sample stereo push costs under 0.1 % of the block's real-time budget at
// 48 kHz, and allocates nothing.
//
// Every heap allocation in this program passes through the malloc family below
// (operator new included, it calls malloc), so the "allocations" counter sees
// whatever the measured code allocates. A sanitizer owns malloc itself; such a
// build reports no allocation counter.
#include <engine/capture/CaptureRing.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <memory>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define VANTROPE_SANITIZED_BUILD 1
 #endif
#endif

namespace
{
std::atomic<int64_t> allocationCount { 0 };
}

#ifndef VANTROPE_SANITIZED_BUILD
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
void countAllocation() noexcept
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
void* malloc (size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    countAllocation();
    return __libc_realloc (pointer, size);
}

void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    countAllocation();
    void* memory = __libc_memalign (alignment, size);

    if (memory == nullptr)
        return ENOMEM;

    *result = memory;
    return 0;
}

void free (void* pointer)
{
    __libc_free (pointer);
}
}
#endif

namespace
{
void reportAllocations (benchmark::State& state, int64_t count)
{
   #ifndef VANTROPE_SANITIZED_BUILD
    state.counters["allocations"] = (double) count;
   #else
    juce::ignoreUnused (state, count);
   #endif
}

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
    const int64_t allocationsBefore = allocationCount.load();
    const auto started = Clock::now();

    for (auto _ : state)
    {
        if (! keepRingFull && ring.getFreeSpace() < blockLength)
        {
            state.PauseTiming();
            const auto pausedAt = Clock::now();
            const int64_t allocationsAtPause = allocationCount.load();
            ring.reset();
            allocationsWhilePaused += allocationCount.load() - allocationsAtPause;
            timePaused += Clock::now() - pausedAt;
            state.ResumeTiming();
        }

        benchmark::DoNotOptimize (ring.push (block));
    }

    const double secondsPerPush = std::chrono::duration<double> (Clock::now() - started - timePaused).count()
                                  / (double) std::max<benchmark::IterationCount> (1, state.iterations());
    const double budgetSeconds = blockLength / sampleRate;

    reportAllocations (state, allocationCount.load() - allocationsBefore - allocationsWhilePaused);
    // Millionths of one block's real time; the goal of 0.1 % is 1000.
    state.counters["budget_ppm"] = secondsPerPush / budgetSeconds * 1.0e6;
}

void BM_PushStereoBlock (benchmark::State& state)   { pushBlocks (state, 2, false); }
void BM_PushMonoIntoStereo (benchmark::State& state) { pushBlocks (state, 1, false); }
void BM_PushIntoFullRing (benchmark::State& state)  { pushBlocks (state, 2, true); }

// Proves the counter sees allocations: one per iteration here.
void BM_AllocationCounterControl (benchmark::State& state)
{
    const int64_t allocationsBefore = allocationCount.load();

    for (auto _ : state)
        benchmark::DoNotOptimize (std::make_unique<int> (1));

    reportAllocations (state, allocationCount.load() - allocationsBefore);
}
} // namespace

BENCHMARK (BM_PushStereoBlock);
BENCHMARK (BM_PushMonoIntoStereo);
BENCHMARK (BM_PushIntoFullRing);
BENCHMARK (BM_AllocationCounterControl);
