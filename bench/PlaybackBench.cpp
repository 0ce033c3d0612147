// The playback mixer on a 20-minute lane (600 chunks of 4 beats at 120 BPM and 48 kHz,
// encoded like a capture):
// - a bake with an empty decode cache (cold) and with every chunk cached (warm);
// - an incremental bake after one chunk changed: it must decode at most 3 chunks (the
//   changed one and its two contiguous neighbours); and the same for a peer slot's mixer,
//   whose smaller decode cache cannot hold 20 minutes;
// - renderBlock of 6 lanes for one 512-sample block, as a share of the block's real-time
//   budget (goal: under 1 %), allocating nothing;
// - the peak memory of baking one such lane.
#include "AllocationCounter.h"

#include <engine/chunks/AudioChunkPayload.h>
#include <engine/playback/PlaybackMixer.h>
#include <platform/ProcessMemory.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace
{
using namespace gantrook::rewrite::engine;
using bench_support::allocationsSoFar;
using bench_support::reportAllocations;
namespace platform = gantrook::rewrite::platform;

constexpr double sampleRate = 48000.0;
constexpr double bpm = 120.0;
constexpr int chunkTicks = 3840;     // 4 beats
constexpr int chunkSamples = 96000;  // 2 s
constexpr int twentyMinutes = 600;   // chunks
constexpr int changedChunk = 300;
constexpr double megabyte = 1048576.0;

/** A chord with a slow tremolo and a little noise, continuous across chunks. */
void fillSource (juce::AudioBuffer<float>& source, int64_t firstSample, double detune)
{
    juce::Random noise (firstSample);
    for (int i = 0; i < chunkSamples; ++i)
    {
        const auto t = (double) (firstSample + i) / sampleRate;
        const auto tremolo = 0.6 + 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.5 * t);
        double value = 0.0;
        for (const auto frequency : { 220.0, 277.2, 329.6 })
            value += std::sin (2.0 * juce::MathConstants<double>::pi * frequency * detune * t);
        const auto sample = (float) (0.15 * tremolo * value) + 0.01f * (noise.nextFloat() - 0.5f);
        source.setSample (0, i, sample);
        source.setSample (1, i, sample * 0.9f);
    }
}

Chunk encodeChunk (AudioChunkPayload& encoder, const juce::AudioBuffer<float>& source, int index)
{
    ChunkPayload::EncodeResult encoded;
    encoder.encode (source, chunkSamples, encoded);
    Chunk chunk;
    chunk.key = Chunk::Key (1, 0, 0, index * chunkTicks, (index + 1) * chunkTicks);
    chunk.contentHash = encoded.contentHash;
    chunk.count = encoded.count;
    chunk.data = std::move (encoded.data);
    return chunk;
}

/** A lane of peer 1, stream 0 in a store of its own, with a second take of one chunk. */
struct EncodedLane
{
    explicit EncodedLane (int chunks)
    {
        AudioChunkPayload encoder;
        encoder.prepare();
        juce::AudioBuffer<float> source (2, chunkSamples);

        for (int j = 0; j < chunks; ++j)
        {
            fillSource (source, (int64_t) j * chunkSamples, 1.0);
            auto chunk = encodeChunk (encoder, source, j);
            if (j == changedChunk)
                original = chunk;
            store.put (std::move (chunk));
        }

        fillSource (source, (int64_t) changedChunk * chunkSamples, 1.5);
        otherTake = encodeChunk (encoder, source, changedChunk);
    }

    ChunkStore store;
    TransportSnapshot transport;
    Chunk original;
    Chunk otherTake;
};

EncodedLane& twentyMinuteLane()
{
    static EncodedLane lane (twentyMinutes);
    return lane;
}

/** Lets the mixer free what the last bake retired, as the audio thread's next block would. */
void passReader (PlaybackMixer& mixer)
{
    juce::AudioBuffer<float> block (2, 1);
    mixer.renderBlock (block, 0.0, false);
}

std::unique_ptr<PlaybackMixer> boundMixer (EncodedLane& lane)
{
    auto mixer = std::make_unique<PlaybackMixer> (lane.store, lane.transport);
    mixer->setLane (sampleRate, 1, 0, 0);
    return mixer;
}

//==============================================================================
void BM_PeakMemoryOfOneBakedLane (benchmark::State& state)
{
    auto& lane = twentyMinuteLane();

    for (auto _ : state)
    {
        const auto before = platform::residentBytes();
        platform::resetPeakResidentBytes();

        auto mixer = boundMixer (lane);
        mixer->bake (bpm);
        passReader (*mixer);

        state.counters["peak_MiB"] = (double) (platform::peakResidentBytes() - before) / megabyte;
        state.counters["baked_MiB"] = (double) mixer->publishedBuffer()->length * 2 * sizeof (float) / megabyte;
        state.counters["cache_MiB"] = (double) mixer->decodeCacheBytes() / megabyte;
    }
}

void BM_BakeCold (benchmark::State& state)
{
    auto& lane = twentyMinuteLane();
    auto mixer = boundMixer (lane);
    const auto decodesBefore = mixer->chunkDecodes();

    for (auto _ : state)
    {
        state.PauseTiming();
        mixer->clearDecodeCache();
        passReader (*mixer);
        state.ResumeTiming();

        benchmark::DoNotOptimize (mixer->bake (bpm));
    }

    state.counters["decodes_per_bake"] = (double) (mixer->chunkDecodes() - decodesBefore) / (double) state.iterations();
}

void BM_BakeWarm (benchmark::State& state)
{
    auto& lane = twentyMinuteLane();
    auto mixer = boundMixer (lane);
    mixer->bake (bpm);
    const auto decodesBefore = mixer->chunkDecodes();

    for (auto _ : state)
    {
        passReader (*mixer);
        benchmark::DoNotOptimize (mixer->bake (bpm));
    }

    state.counters["decodes_per_bake"] = (double) (mixer->chunkDecodes() - decodesBefore) / (double) state.iterations();
}

void bakeAfterOneChunkChanged (benchmark::State& state, int64_t decodeCacheCap)
{
    auto& lane = twentyMinuteLane();
    auto mixer = boundMixer (lane);
    mixer->decodeCacheCap = decodeCacheCap;
    mixer->bake (bpm);
    const auto decodesBefore = mixer->chunkDecodes();
    bool other = false;

    for (auto _ : state)
    {
        state.PauseTiming();
        other = ! other;
        lane.store.put (other ? lane.otherTake : lane.original);
        passReader (*mixer);
        state.ResumeTiming();

        benchmark::DoNotOptimize (mixer->bake (bpm));
    }

    lane.store.put (lane.original);
    state.counters["decodes_per_bake"] = (double) (mixer->chunkDecodes() - decodesBefore) / (double) state.iterations();
}

void BM_BakeAfterOneChunkChanged (benchmark::State& state)
{
    bakeAfterOneChunkChanged (state, PlaybackMixer::defaultDecodeCacheCap);
}

// A peer slot's mixer has a fifth of the cache, too little for 20 minutes: every bake
// decodes the lane again, and what passes the cap twice.
void BM_PeerSlotBakeAfterOneChunkChanged (benchmark::State& state)
{
    bakeAfterOneChunkChanged (state, PlaybackMixer::peerSlotDecodeCacheCap);
}

void BM_RenderSixLanes (benchmark::State& state)
{
    constexpr int blockLength = 512;
    constexpr int laneCount = 6;
    static EncodedLane lane (15); // 30 s: a render's cost does not depend on the lane's length

    std::vector<std::unique_ptr<PlaybackMixer>> mixers;
    for (int i = 0; i < laneCount; ++i)
    {
        auto mixer = boundMixer (lane);
        mixer->bake (bpm);
        mixer->enabled = true;
        mixer->gain = 0.5f;
        mixer->timelineOffsetBeats = 0.25 * i;
        mixers.push_back (std::move (mixer));
    }

    juce::AudioBuffer<float> block (2, blockLength);
    const auto samplesPerBeat = 60.0 / bpm * sampleRate;
    const auto laneBeats = 15 * 4.0;
    double ppq = 0.0;

    const auto allocationsBefore = allocationsSoFar();
    const auto started = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        block.clear();
        for (auto& mixer : mixers)
            mixer->renderBlock (block, ppq, true);
        benchmark::DoNotOptimize (block.getReadPointer (0));

        ppq += blockLength / samplesPerBeat;
        if (ppq > laneBeats)
            ppq = 0.0;
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    reportAllocations (state, allocationsSoFar() - allocationsBefore);
    state.counters["budget_percent"] = seconds / (double) state.iterations() / (blockLength / sampleRate) * 100.0;
}
} // namespace

BENCHMARK (BM_PeakMemoryOfOneBakedLane)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_BakeCold)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_BakeWarm)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_BakeAfterOneChunkChanged)->Unit (benchmark::kMillisecond)->Iterations (6);
BENCHMARK (BM_PeerSlotBakeAfterOneChunkChanged)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_RenderSixLanes);
