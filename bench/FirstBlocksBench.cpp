// The first blocks a shipped CLAP module plays right after a host adds it, as a DAW does the
// moment a musician inserts the plug-in: 100 blocks of 512 stereo frames at 48 kHz with the
// transport running and a note on and off every fourth block (the MIDI variant's track feeds it
// notes). Goal: the slowest of them is no slower than any later block, far inside the 10.7 ms a
// block of 512 frames lasts, and none of them allocates.
//
// Each iteration loads a fresh instance (not timed), then times each of its first 100 process
// calls; the reported time is the slowest call of the iteration ("worst_us" is the slowest of
// the whole run), "allocations" counts the heap allocations of the calling thread in those
// calls. The 100 blocks after them are timed too: "later_worst_us" is the slowest of those,
// the yardstick for the first ones; "worst_block" is which of the first blocks was the slowest
// of the run (0 is the very first). Every allocation of the program passes through AllocationCounter.h.
#include "ScratchSettings.h"
#include "AllocationCounter.h"
#include "ClapTestHost.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace
{
namespace abi = gantrook::rewrite::clap::abi;

constexpr double sampleRate = 48000.0;
constexpr uint32_t blockFrames = 512;
constexpr int blocksTimed = 100;

struct DiscardedEvents
{
    static bool push (const abi::OutputEvents*, const abi::EventHeader*) { return true; }
};

struct EventArray
{
    std::vector<claptest::HostEvent> events;

    static uint32_t size (const abi::InputEvents* list)
    {
        return (uint32_t) static_cast<const EventArray*> (list->context)->events.size();
    }

    static const abi::EventHeader* get (const abi::InputEvents* list, uint32_t index)
    {
        return static_cast<const EventArray*> (list->context)->events[index].header();
    }
};

void firstBlocks (benchmark::State& state, const char* modulePath)
{
    useScratchSettings ("vantrope-first-blocks-bench");
    std::string error;
    const auto module = claptest::ClapModule::load (modulePath, error);

    if (module == nullptr)
    {
        state.SkipWithError (error.c_str());
        return;
    }

    std::vector<float> inputs[2] { std::vector<float> (blockFrames), std::vector<float> (blockFrames) };
    std::vector<float> outputs[2] { std::vector<float> (blockFrames), std::vector<float> (blockFrames) };
    for (uint32_t i = 0; i < blockFrames; ++i)
        inputs[0][i] = inputs[1][i] = (float) (0.5 * std::sin (0.0576 * (double) i));
    float* inputChannels[] { inputs[0].data(), inputs[1].data() };
    float* outputChannels[] { outputs[0].data(), outputs[1].data() };
    const abi::AudioBuffer input { inputChannels, nullptr, 2, 0, 0 };
    abi::AudioBuffer output { outputChannels, nullptr, 2, 0, 0 };

    EventArray noEvents, notes;
    notes.events = { claptest::noteOn (100, 0, 60, 0.8), claptest::noteOff (400, 0, 60, 0.0) };
    const abi::InputEvents quiet { &noEvents, EventArray::size, EventArray::get };
    const abi::InputEvents played { &notes, EventArray::size, EventArray::get };
    const abi::OutputEvents outEvents { nullptr, DiscardedEvents::push };

    double worstOfRun = 0.0, laterWorstOfRun = 0.0;
    int worstBlockOfRun = 0;
    int64_t allocations = 0;

    for (auto _ : state)
    {
        claptest::ClapTestHost host (*module);

        if (! host.isValid() || ! host.activate (sampleRate, 1, blockFrames))
        {
            state.SkipWithError ("the module did not start");
            return;
        }

        auto transport = claptest::transportAt (120.0, 0.0, 0.0, true);
        abi::Process block {};
        block.framesCount = blockFrames;
        block.transport = &transport;
        block.audioInputs = &input;
        block.audioInputsCount = 1;
        block.audioOutputs = &output;
        block.audioOutputsCount = 1;
        block.outEvents = &outEvents;

        const auto& plugin = host.instance();
        double worst = 0.0, laterWorst = 0.0;

        for (int i = 0; i < 2 * blocksTimed; ++i)
        {
            const auto beats = i * (double) blockFrames / sampleRate * 2.0;
            transport.songPositionBeats = (abi::BeatTime) (beats * abi::fixedPointFactor);
            block.inEvents = i % 4 == 0 ? &played : &quiet;

            const auto before = bench_support::allocationsOnThisThread();
            const auto start = std::chrono::steady_clock::now();
            const auto status = plugin.process (&plugin, &block);
            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            if (i < blocksTimed)
                allocations += bench_support::allocationsOnThisThread() - before;

            if (status != abi::ProcessResult::continueProcessing)
            {
                state.SkipWithError ("process failed");
                return;
            }

            if (i < blocksTimed && seconds > worstOfRun)
            {
                worstOfRun = seconds;
                worstBlockOfRun = i;
            }
            auto& slowest = i < blocksTimed ? worst : laterWorst;
            slowest = std::max (slowest, seconds);
            block.steadyTime += blockFrames;
            benchmark::DoNotOptimize (outputs[0].data());
        }

        state.SetIterationTime (worst);
        laterWorstOfRun = std::max (laterWorstOfRun, laterWorst);
    }

    state.counters["worst_us"] = worstOfRun * 1.0e6;
    state.counters["later_worst_us"] = laterWorstOfRun * 1.0e6;
    state.counters["worst_block"] = worstBlockOfRun;
    bench_support::reportAllocations (state, allocations);
}

void audioDeliverable (benchmark::State& state) { firstBlocks (state, VANTROPE_CLAP_AUDIO_MODULE); }
void midiDeliverable (benchmark::State& state) { firstBlocks (state, VANTROPE_CLAP_MIDI_MODULE); }
} // namespace

BENCHMARK (audioDeliverable)->Name ("FirstBlocks/Vantrope")->UseManualTime()->Iterations (10)->Unit (benchmark::kMicrosecond);
BENCHMARK (midiDeliverable)->Name ("FirstBlocks/VantropeMidi")->UseManualTime()->Iterations (10)->Unit (benchmark::kMicrosecond);
