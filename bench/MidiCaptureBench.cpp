// The audio thread queues the notes of every captured block, and a Playback instance plays a
// received MIDI stream into the host's buffer. Goal: 256 note events in a 512-frame block cost
// under 0.1 % of the block's real-time budget at 48 kHz, and allocate nothing.
//
// The "allocations" counter sees whatever the measured code allocates.
#include <engine/capture/MidiCapture.h>
#include <engine/playback/MidiTimeline.h>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

#include <algorithm>
#include <chrono>

namespace
{
using bench_support::allocationsSoFar;
using bench_support::reportAllocations;
using gantrook::rewrite::engine::MidiCapture;
using gantrook::rewrite::engine::MidiTimeline;
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int blockLength = 512;
constexpr int eventsPerBlock = 256;

juce::MidiBuffer denseNotes()
{
    juce::MidiBuffer midi;
    for (int i = 0; i < eventsPerBlock; ++i)
        midi.addEvent (i % 2 == 0 ? juce::MidiMessage::noteOn (1 + i % 16, 36 + i % 60, (juce::uint8) 100)
                                  : juce::MidiMessage::noteOff (1 + i % 16, 36 + (i - 1) % 60),
                       i * 2);
    return midi;
}

void report (benchmark::State& state, Clock::duration measured, int64_t allocations)
{
    const double secondsPerBlock = std::chrono::duration<double> (measured).count()
                                   / (double) std::max<benchmark::IterationCount> (1, state.iterations());
    reportAllocations (state, allocations);
    // Millionths of one block's real time; the goal of 0.1 % is 1000.
    state.counters["budget_ppm"] = secondsPerBlock / (blockLength / sampleRate) * 1.0e6;
}

/** Queues the block; the queue is emptied (outside the measurement) before it would overflow,
    unless the case measures a full queue, where every event is counted as dropped. */
void captureBlocks (benchmark::State& state, bool queueFull)
{
    MidiCapture capture;
    const auto midi = denseNotes();
    MidiCapture::BlockTiming timing { 120.0, sampleRate, 0.0, blockLength };
    if (queueFull)
        for (int i = 0; i < 20; ++i)
            capture.pushBlock (midi, timing);

    Clock::duration paused {};
    int64_t allocationsWhilePaused = 0;
    int blocksQueued = 0;
    const auto allocationsBefore = allocationsSoFar();
    const auto started = Clock::now();

    for (auto _ : state)
    {
        if (! queueFull && ++blocksQueued * eventsPerBlock >= MidiCapture::capacity)
        {
            state.PauseTiming();
            const auto pausedAt = Clock::now();
            const auto allocationsAtPause = allocationsSoFar();
            capture.reset();
            blocksQueued = 1;
            allocationsWhilePaused += allocationsSoFar() - allocationsAtPause;
            paused += Clock::now() - pausedAt;
            state.ResumeTiming();
        }

        capture.pushBlock (midi, timing);
        timing.startPpq += blockLength * 120.0 / (sampleRate * 60.0);
    }

    report (state, Clock::now() - started - paused, allocationsSoFar() - allocationsBefore - allocationsWhilePaused);
}

void BM_Capture256NotesIn512Frames (benchmark::State& state) { captureBlocks (state, false); }
void BM_Capture256NotesIntoAFullQueue (benchmark::State& state) { captureBlocks (state, true); }

/** Plays a stream holding 256 notes in every block's span, contiguously, into a host buffer that
    has room for them (a host hands its plug-ins such a buffer). */
void BM_Play256NotesIn512Frames (benchmark::State& state)
{
    const double beatsPerBlock = blockLength * 120.0 / (sampleRate * 60.0);
    constexpr int blocks = 2000;
    MidiTimeline::Events events;
    for (int64_t tick = 0; tick < (int64_t) (blocks * beatsPerBlock * 960.0); ++tick)
        for (int i = 0; i < 25; ++i) // 25 per tick: 10.24 ticks per block, 256 notes per block
            events.push_back ({ tick, 3, { (uint8_t) (0x90 + i % 16), (uint8_t) (36 + i), 100 } });
    MidiTimeline timeline;
    timeline.publish (std::move (events));

    juce::MidiBuffer out;
    out.ensureSize (eventsPerBlock * 2 * 16);
    int block = 0;
    const auto allocationsBefore = allocationsSoFar();
    const auto started = Clock::now();

    for (auto _ : state)
    {
        out.clear();
        timeline.render (out, { 120.0, sampleRate, (block++ % blocks) * beatsPerBlock, blockLength }, true);
        benchmark::DoNotOptimize (out.getNumEvents());
    }

    report (state, Clock::now() - started, allocationsSoFar() - allocationsBefore);
}
} // namespace

BENCHMARK (BM_Capture256NotesIn512Frames);
BENCHMARK (BM_Capture256NotesIntoAFullQueue);
BENCHMARK (BM_Play256NotesIn512Frames);
