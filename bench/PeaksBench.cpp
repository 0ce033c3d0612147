// The waveform peak cache on a lane of 128 new chunks of 4 beats (Opus, 48 kHz, encoded like
// a capture): one pass that computes them all (cold), and a pass after the lane's generation
// changed with every chunk already computed (warm: only the zoom levels are rebuilt).
#include <engine/chunks/AudioChunkPayload.h>
#include <engine/takes/WaveformPeakCache.h>

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace gantrook::rewrite::engine;

// Times peak computation for one lane, which the cache pulls through a callback that fills in
// chunks and a generation number. The lane is encoded once and shared by both benchmarks, and the
// callback copies the chunk vector each time it runs. The cold benchmark uses a new cache per
// iteration, the warm one keeps its cache and raises the generation.
constexpr int chunkCount = WaveformPeakCache::defaultNewChunksPerPass;
constexpr int chunkSamples = 96000;

std::vector<Chunk> encodedLane()
{
    AudioChunkPayload encoder;
    encoder.prepare();
    juce::AudioBuffer<float> source (2, chunkSamples);
    std::vector<Chunk> chunks;
    for (int j = 0; j < chunkCount; ++j)
    {
        for (int i = 0; i < chunkSamples; ++i)
        {
            // Time runs from the start of the lane, so the tone continues across chunk borders:
            // chunk 1 starts at 96000 / 48000 = 2 s.
            const auto t = (double) (j * chunkSamples + i) / 48000.0;
            const auto v = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) * (0.6 + 0.4 * std::sin (t)));
            source.setSample (0, i, v);
            source.setSample (1, i, v);
        }
        ChunkPayload::EncodeResult encoded;
        encoder.encode (source, chunkSamples, encoded);
        Chunk chunk;
        // Neighbouring chunks share a border, so the lane has no gaps: chunk 1 spans 3840 to 7680.
        chunk.key = Chunk::Key (0, 0, 0, j * 3840, (j + 1) * 3840);
        chunk.contentHash = encoded.contentHash;
        chunk.count = encoded.count;
        chunk.data = std::move (encoded.data);
        chunks.push_back (std::move (chunk));
    }
    return chunks;
}

const std::vector<Chunk>& lane()
{
    static const auto chunks = encodedLane();
    return chunks;
}

void BM_PeaksColdPass (benchmark::State& state)
{
    uint64_t generation = 1;
    const WaveformPeakCache::LaneSource source = [&] (std::vector<Chunk>& out, uint64_t& g) {
        out = lane();
        g = generation;
        return true;
    };

    for (auto _ : state)
    {
        state.PauseTiming();
        WaveformPeakCache cache;
        state.ResumeTiming();
        cache.computeLanePeaks (0, source);
        if (! cache.lanePeaks (0)->complete)
            state.SkipWithError ("the pass did not finish the lane");
    }
    // Multiplied by the iterations, divided by the time and then inverted: 5 passes in 3.2 s give
    // 3.2 / (128 * 5) = 0.005 s per chunk.
    state.counters["seconds_per_chunk"] = benchmark::Counter ((double) chunkCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PeaksWarmPass (benchmark::State& state)
{
    uint64_t generation = 1;
    const WaveformPeakCache::LaneSource source = [&] (std::vector<Chunk>& out, uint64_t& g) {
        out = lane();
        g = generation;
        return true;
    };
    WaveformPeakCache cache;
    // This untimed pass fills the cache, so the loop below finds the chunks already computed.
    cache.computeLanePeaks (0, source);

    for (auto _ : state)
    {
        // The callback captures generation by reference, so the next pass sees the new number over
        // unchanged chunks.
        ++generation;
        cache.computeLanePeaks (0, source);
    }
}
} // namespace

BENCHMARK (BM_PeaksColdPass)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_PeaksWarmPass)->Unit (benchmark::kMillisecond);
