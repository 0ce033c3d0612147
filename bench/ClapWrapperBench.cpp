// The cost of a block through the CLAP wrapper against the same processor
// called directly, 512 stereo frames at 48 kHz. Goal: the wrapper adds under 2 %
// to what the processor itself costs, and allocates nothing per block.
//
// Both sides run the test processor: directly, with its input already in the
// buffer it processes in place; through the module, with the host's separate
// or shared (in-place) input and output buffers, a transport and, in the "notes"
// cases, four note events in and their answers out. "work" sets how much the
// processor computes per block besides passing audio through (passes of JUCE
// vector operations: about 0.1 µs each here, the same code on both sides).
//
// The "real" cases do the same with the shipped processor: linked in and called directly against
// a module of it loaded, with the settings, the log and the cache in a scratch folder. With
// capturing=0 the module is Vantrope.clap outside a session (the capture gate is closed: little
// more than a pass-through, so the wrapper's fixed cost looks large); with capturing=1 it is the
// solo test module, and the direct processor too has its gate open from the start, so both push
// every block into the capture ring that the encoder drains. The encoder and the disk store work
// on threads of their own, far behind a loop this much faster than real time; their allocations
// land in the per-block counter of the capturing cases.
//
// Every heap allocation in this program, the module's included, passes through
// the malloc family below, so the "allocations" counter is per block.
#include "ScratchSettings.h"
#include "ClapTestHost.h"
#include "TestProcessor.h"

#include <processor/plugin/PluginProcessor.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace
{
std::atomic<int64_t> allocationCount { 0 };
}

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    return __libc_realloc (pointer, size);
}

void* memalign (size_t alignment, size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    allocationCount.fetch_add (1, std::memory_order_relaxed);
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

namespace
{
namespace abi = gantrook::rewrite::clap::abi;

constexpr double sampleRate = 48000.0;
constexpr uint32_t blockFrames = 512;
constexpr int notesPerBlock = 4;

std::vector<float> toneChannel (int channel)
{
    std::vector<float> samples (blockFrames);

    for (uint32_t i = 0; i < blockFrames; ++i)
        samples[i] = (float) (0.5 * std::sin (0.0576 * (double) i + channel));

    return samples;
}

void report (benchmark::State& state, int64_t allocationsBefore)
{
    const auto allocations = allocationCount.load() - allocationsBefore;
    state.counters["allocations/block"] = benchmark::Counter ((double) allocations / (double) state.iterations());
}

class FixedPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    PositionInfo position;
};

void processDirectly (benchmark::State& state)
{
    const auto work = (int) state.range (0);
    const auto withNotes = state.range (1) != 0;

    const juce::ScopedJuceInitialiser_GUI juce;
    TestProcessor processor;
    FixedPlayHead playHead;
    playHead.position.setBpm (120.0);
    playHead.position.setIsPlaying (true);
    processor.setPlayHead (&playHead);
    processor.setWorkPasses (work);
    processor.prepareToPlay (sampleRate, (int) blockFrames);

    juce::AudioBuffer<float> buffer (2, (int) blockFrames);
    juce::MidiBuffer midi;
    midi.ensureSize (256 * 1024);
    const std::vector<float> left = toneChannel (0), right = toneChannel (1);
    double beats = 0.0;

    const auto before = allocationCount.load();

    for (auto _ : state)
    {
        buffer.copyFrom (0, 0, left.data(), (int) blockFrames);
        buffer.copyFrom (1, 0, right.data(), (int) blockFrames);
        midi.clear();

        if (withNotes)
            for (int i = 0; i < notesPerBlock; ++i)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i, (juce::uint8) 100), i * 100);

        playHead.position.setPpqPosition (beats);
        processor.processBlock (buffer, midi);
        beats += blockFrames / sampleRate * 2.0;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    report (state, before);
    processor.releaseResources();
}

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

/** One block of blockFrames frames, stereo in and out, as the benchmarks hand it to the wrapper. */
abi::Process stereoBlock (const abi::TransportEvent& transport, const abi::AudioBuffer& input, abi::AudioBuffer& output,
                          const abi::InputEvents& inEvents, const abi::OutputEvents& outEvents)
{
    abi::Process block {};
    block.framesCount = blockFrames;
    block.transport = &transport;
    block.audioInputs = &input;
    block.audioInputsCount = 1;
    block.audioOutputs = &output;
    block.audioOutputsCount = 1;
    block.inEvents = &inEvents;
    block.outEvents = &outEvents;
    return block;
}

std::vector<uint8_t> workState (int passes)
{
    const auto text = "{\"workPasses\": " + std::to_string (passes) + "}";
    return { text.begin(), text.end() };
}

void processThroughClap (benchmark::State& state, bool inPlace)
{
    const auto work = (int) state.range (0);
    const auto withNotes = state.range (1) != 0;

    std::string error;
    const auto module = claptest::ClapModule::load (VANTROPE_CLAP_TEST_MODULE, error);

    if (module == nullptr)
    {
        state.SkipWithError (error.c_str());
        return;
    }

    claptest::ClapTestHost host (*module);

    if (! host.isValid() || ! host.loadState (workState (work)) || ! host.activate (sampleRate, 1, blockFrames))
    {
        state.SkipWithError ("the module did not start");
        return;
    }

    std::vector<float> inputs[2] { toneChannel (0), toneChannel (1) };
    std::vector<float> outputs[2] { std::vector<float> (blockFrames), std::vector<float> (blockFrames) };
    float* inputChannels[] { inputs[0].data(), inputs[1].data() };
    float* outputChannels[] { outputs[0].data(), outputs[1].data() };
    const std::vector<float> left = toneChannel (0), right = toneChannel (1);

    const abi::AudioBuffer input { inPlace ? outputChannels : inputChannels, nullptr, 2, 0, 0 };
    abi::AudioBuffer output { outputChannels, nullptr, 2, 0, 0 };

    EventArray events;
    if (withNotes)
        for (int i = 0; i < notesPerBlock; ++i)
            events.events.push_back (claptest::noteOn ((uint32_t) (i * 100), 0, (int16_t) (60 + i), 0.8));

    const abi::InputEvents inEvents { &events, EventArray::size, EventArray::get };
    const abi::OutputEvents outEvents { nullptr, DiscardedEvents::push };
    auto transport = claptest::transportAt (120.0, 0.0, 0.0, true);

    auto block = stereoBlock (transport, input, output, inEvents, outEvents);

    const auto& plugin = host.instance();
    double beats = 0.0;
    const auto before = allocationCount.load();

    for (auto _ : state)
    {
        // The same fresh input as the direct case: in place, the host's buffer holds it.
        if (inPlace)
        {
            std::copy (left.begin(), left.end(), outputs[0].begin());
            std::copy (right.begin(), right.end(), outputs[1].begin());
        }

        transport.songPositionBeats = (abi::BeatTime) (beats * abi::fixedPointFactor);

        if (plugin.process (&plugin, &block) != abi::ProcessResult::continueProcessing)
        {
            state.SkipWithError ("process failed");
            break;
        }

        beats += blockFrames / sampleRate * 2.0;
        block.steadyTime += blockFrames;
        benchmark::DoNotOptimize (outputs[0].data());
    }

    report (state, before);
}

void realProcessorDirectly (benchmark::State& state)
{
    const auto capturing = state.range (0) != 0;
    useScratchSettings ("vantrope-clap-bench");
    const juce::ScopedJuceInitialiser_GUI juce;
    gantrook::rewrite::PluginProcessor processor;

    if (capturing)
        processor.openCaptureGate ("chose to work solo");

    FixedPlayHead playHead;
    playHead.position.setBpm (120.0);
    playHead.position.setIsPlaying (true);
    processor.setPlayHead (&playHead);
    processor.setRateAndBufferSizeDetails (sampleRate, (int) blockFrames);
    processor.prepareToPlay (sampleRate, (int) blockFrames);

    juce::AudioBuffer<float> buffer (2, (int) blockFrames);
    juce::MidiBuffer midi;
    const std::vector<float> left = toneChannel (0), right = toneChannel (1);
    double beats = 0.0;

    const auto before = allocationCount.load();

    for (auto _ : state)
    {
        buffer.copyFrom (0, 0, left.data(), (int) blockFrames);
        buffer.copyFrom (1, 0, right.data(), (int) blockFrames);
        playHead.position.setPpqPosition (beats);
        processor.processBlock (buffer, midi);
        beats += blockFrames / sampleRate * 2.0;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    report (state, before);
    processor.releaseResources();
}

void realProcessorThroughClap (benchmark::State& state)
{
    const auto capturing = state.range (0) != 0;
    useScratchSettings ("vantrope-clap-bench");
    std::string error;
    const auto module = claptest::ClapModule::load (capturing ? VANTROPE_CLAP_SOLO_MODULE : VANTROPE_CLAP_AUDIO_MODULE, error);

    if (module == nullptr)
    {
        state.SkipWithError (error.c_str());
        return;
    }

    claptest::ClapTestHost host (*module);

    if (! host.isValid() || ! host.activate (sampleRate, 1, blockFrames))
    {
        state.SkipWithError ("the module did not start");
        return;
    }

    std::vector<float> inputs[2] { toneChannel (0), toneChannel (1) };
    std::vector<float> outputs[2] { std::vector<float> (blockFrames), std::vector<float> (blockFrames) };
    float* inputChannels[] { inputs[0].data(), inputs[1].data() };
    float* outputChannels[] { outputs[0].data(), outputs[1].data() };

    const abi::AudioBuffer input { inputChannels, nullptr, 2, 0, 0 };
    abi::AudioBuffer output { outputChannels, nullptr, 2, 0, 0 };
    EventArray noEvents;
    const abi::InputEvents inEvents { &noEvents, EventArray::size, EventArray::get };
    const abi::OutputEvents outEvents { nullptr, DiscardedEvents::push };
    auto transport = claptest::transportAt (120.0, 0.0, 0.0, true);

    auto block = stereoBlock (transport, input, output, inEvents, outEvents);

    const auto& plugin = host.instance();
    double beats = 0.0;
    const auto before = allocationCount.load();

    for (auto _ : state)
    {
        transport.songPositionBeats = (abi::BeatTime) (beats * abi::fixedPointFactor);

        if (plugin.process (&plugin, &block) != abi::ProcessResult::continueProcessing)
        {
            state.SkipWithError ("process failed");
            break;
        }

        beats += blockFrames / sampleRate * 2.0;
        block.steadyTime += blockFrames;
        benchmark::DoNotOptimize (outputs[0].data());
    }

    report (state, before);
}

void throughClapSeparateBuffers (benchmark::State& state) { processThroughClap (state, false); }
void throughClapInPlace (benchmark::State& state) { processThroughClap (state, true); }

void workloads (benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames ({ "work", "notes" });

    for (const auto work : { 0, 8, 32 })
        for (const auto notes : { 0, 1 })
            benchmark->Args ({ work, notes });
}
} // namespace

BENCHMARK (processDirectly)->Apply (workloads);
BENCHMARK (throughClapSeparateBuffers)->Apply (workloads);
BENCHMARK (throughClapInPlace)->Apply (workloads);
BENCHMARK (realProcessorDirectly)->ArgName ("capturing")->Arg (0)->Arg (1);
BENCHMARK (realProcessorThroughClap)->ArgName ("capturing")->Arg (0)->Arg (1);
