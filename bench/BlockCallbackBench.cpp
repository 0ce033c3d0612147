// The processor's block callback as a host calls it, with capture on (gate open, playing,
// the encoder draining the ring on its own thread) and 0 or 6 playing lanes (the own lane
// and five peer slots, each with a baked 16-second buffer), at 64, 512 and 2048 frames:
// the time per block as a share of the block's real-time budget (goal: under 1 % at 512
// frames with 6 lanes), and the allocations made on the audio thread (goal: none). The host
// here calls faster than real time, so the ring overruns and later pushes copy less than a
// real-time host's would; the 0-lane figures bound the capture's share from below.
#include "ScratchSettings.h"
#include "AllocationCounter.h"

#include <engine/chunks/AudioChunkPayload.h>
#include <processor/plugin/PluginProcessor.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
using namespace gantrook::rewrite;
using bench_support::reportAllocations;

constexpr double sampleRate = 48000.0;
constexpr int chunkSamples = 96000; // four beats at 120 BPM
constexpr int chunksPerLane = 8;

class Transport final : public juce::AudioPlayHead
{
public:
    int64_t position = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setTimeInSamples (position);
        info.setPpqPosition ((double) position / sampleRate * 2.0);
        return info;
    }
};

void fillLane (engine::ChunkStore& store, uint32_t peer)
{
    engine::AudioChunkPayload encoder;
    encoder.prepare();
    juce::AudioBuffer<float> source (2, chunkSamples);

    for (int j = 0; j < chunksPerLane; ++j)
    {
        for (int i = 0; i < chunkSamples; ++i)
        {
            const auto value = (float) (0.2 * std::sin (0.03 * (peer + 1) * (double) (j * chunkSamples + i)));
            source.setSample (0, i, value);
            source.setSample (1, i, value);
        }

        engine::ChunkPayload::EncodeResult encoded;
        encoder.encode (source, chunkSamples, encoded);
        engine::Chunk chunk;
        chunk.key = engine::Chunk::Key (peer, 0, 0, j * 3840, (j + 1) * 3840);
        chunk.contentHash = encoded.contentHash;
        chunk.count = encoded.count;
        chunk.data = std::move (encoded.data);
        store.put (std::move (chunk));
    }
}

void waitForBake (engine::PlaybackMixer& mixer)
{
    while (mixer.publicationCount() == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
}

void blockCallback (benchmark::State& state)
{
    useScratchSettings ("vantrope-block-bench");
    const auto blockSize = (int) state.range (0);
    const bool withLanes = state.range (1) != 0;

    PluginProcessor processor;
    Transport transport;
    processor.setPlayHead (&transport);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);

    if (withLanes)
    {
        fillLane (processor.getOwnStore(), 0);
        for (int slot = 1; slot <= 5; ++slot)
        {
            processor.getPeerSlots().claim (slot);
            fillLane (processor.getPeerSlots().get (slot)->store, (uint32_t) slot);
        }
    }

    processor.prepareToPlay (sampleRate, blockSize);
    processor.openCaptureGate ("chose to work solo");

    if (withLanes)
    {
        processor.getSelfMonitorMixer().enabled = true;
        waitForBake (processor.getSelfMonitorMixer());
        for (int slot = 1; slot <= 5; ++slot)
            waitForBake (processor.getPeerSlots().get (slot)->mainMixer);
    }

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    const int64_t laneLength = (int64_t) chunksPerLane * chunkSamples;
    int64_t allocations = 0;
    int64_t blocks = 0;

    juce::AudioBuffer<float> input (2, blockSize);
    for (int i = 0; i < blockSize; ++i)
        for (int channel = 0; channel < 2; ++channel)
            input.setSample (channel, i, (float) (0.1 * std::sin (0.01 * (double) i)));

    for (auto _ : state)
    {
        // What a host does too: the block arrives holding the input.
        block.makeCopyOf (input, true);

        const auto before = bench_support::allocationsOnThisThread();
        processor.processBlock (block, midi);
        allocations += bench_support::allocationsOnThisThread() - before;
        ++blocks;

        transport.position = (transport.position + blockSize) % laneLength;
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    const double budgetSeconds = blockSize / sampleRate;
    state.counters["budget_share_percent"] = benchmark::Counter ((double) blocks * budgetSeconds / 100.0,
                                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["frames_dropped"] = (double) processor.getTransportSnapshot().framesDropped.load();
    reportAllocations (state, allocations);
    processor.releaseResources();
}
} // namespace

BENCHMARK (blockCallback)
    ->ArgNames ({ "frames", "lanes6" })
    ->ArgsProduct ({ { 64, 512, 2048 }, { 0, 1 } })
    ->UseRealTime()
    ->Unit (benchmark::kMicrosecond);
