// Chunk encoder throughput on one core: a ring pre-filled with six seconds of a
// music-like stereo signal (tone, overtone and noise, so the silence gate lets it
// through) is drained by tick() into three stored and verified chunks. "xRealTime" is
// how many seconds of audio the encoder handles per second of CPU time.
//
// The parts: the full pass with verification (real-time host), without it (offline
// render), a 44.1 kHz host (resampling added), and the Opus encode and the
// verification decode of one chunk on their own.
#include <engine/capture/CaptureRing.h>
#include <engine/capture/ChunkEncoder.h>
#include <engine/chunks/AudioChunkPayload.h>
#include <engine/chunks/ChunkStore.h>
#include <engine/state/TransportSnapshot.h>

#include <benchmark/benchmark.h>

#include <random>

using namespace gantrook::rewrite::engine;

namespace
{
constexpr double bpm = 120.0;
constexpr double chunkBeats = 4.0;
constexpr int chunksPerIteration = 3;
constexpr double secondsPerIteration = chunksPerIteration * chunkBeats * 60.0 / bpm;

/** One second of a stereo mix at the given rate, different on both sides, looped by the host. */
juce::AudioBuffer<float> musicLikeSecond (double rate)
{
    const int length = (int) rate;
    juce::AudioBuffer<float> buffer (2, length);
    std::mt19937 noise (7);
    std::uniform_real_distribution<float> uniform (-0.02f, 0.02f);
    for (int i = 0; i < length; ++i)
    {
        const auto w = juce::MathConstants<double>::twoPi * i / rate;
        const auto tone = 0.4 * std::sin (1000 * w) + 0.1 * std::sin (3000 * w);
        buffer.setSample (0, i, (float) tone + uniform (noise));
        buffer.setSample (1, i, (float) (0.8 * tone + 0.05 * std::sin (220 * w)) + uniform (noise));
    }
    return buffer;
}

/** The instance's capture road, fed as the block callback would feed it. */
class CaptureRoad
{
public:
    CaptureRoad (double hostRate, bool offline) : rate (hostRate), source (musicLikeSecond (hostRate)), block (2, blockLength)
    {
        ring.prepare (2, CaptureRing::capacityForSampleRate (rate));
        transport.resetAnchor();
        encoder.prepare (rate, chunkBeats, offline);
    }

    /** Pushes the next iteration's audio into the ring with transport and anchor. */
    void fillRing()
    {
        const auto samples = (int64_t) std::llround (secondsPerIteration * rate);
        for (int64_t done = 0; done < samples; done += blockLength)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockLength; ++i)
                    block.setSample (ch, i, source.getSample (ch, (int) ((played + i) % source.getNumSamples())));

            const double ppq = (double) played / (60.0 / bpm * rate);
            transport.publishTransport ({ bpm, ppq, true });
            const auto before = ring.getTotalWritten();
            ring.push (block);
            transport.publishAnchor ({ before, ppq });
            played += blockLength;
        }
    }

    /** Passes until the ring is empty; returns the chunks emitted. */
    int drain()
    {
        int emitted = 0;
        do
            emitted += encoder.tick();
        while (ring.getNumBuffered() > 0);
        return emitted;
    }

    TransportSnapshot transport;

private:
    static constexpr int blockLength = 480;

    double rate;
    juce::AudioBuffer<float> source;
    juce::AudioBuffer<float> block;
    int64_t played = 0;
    CaptureRing ring;
    ChunkStore store;
    ChunkEncoder encoder { ring, store, transport, [] (const juce::String&) {} };
};

void runEncoder (benchmark::State& state, double hostRate, bool offline)
{
    CaptureRoad road (hostRate, offline);
    int64_t chunks = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        road.fillRing();
        state.ResumeTiming();
        chunks += road.drain();
    }

    state.counters["chunks/iter"] = benchmark::Counter ((double) chunks / (double) state.iterations());
    state.counters["xRealTime"] = benchmark::Counter (secondsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["verified"] = (double) road.transport.verifyPassed.load();
    state.counters["silenceMarkers"] = (double) road.transport.storedSilenceChunks.load();
}

void BM_EncoderRealTime48k (benchmark::State& state) { runEncoder (state, 48000.0, false); }
void BM_EncoderOffline48k (benchmark::State& state) { runEncoder (state, 48000.0, true); }
void BM_EncoderRealTime44k1 (benchmark::State& state) { runEncoder (state, 44100.0, false); }

/** One 100-frame chunk of the same signal at 48 kHz. */
juce::AudioBuffer<float> oneChunk()
{
    const auto second = musicLikeSecond (48000.0);
    juce::AudioBuffer<float> chunk (2, 96000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 96000; ++i)
            chunk.setSample (ch, i, second.getSample (ch, i % 48000));
    return chunk;
}

void BM_OpusEncodeOfOneChunk (benchmark::State& state)
{
    const auto chunk = oneChunk();
    AudioChunkPayload payload;
    payload.prepare();
    ChunkPayload::EncodeResult result;

    for (auto _ : state)
    {
        payload.encode (chunk, 96000, result);
        benchmark::DoNotOptimize (result.contentHash);
    }

    state.counters["xRealTime"] = benchmark::Counter (2.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_VerifyDecodeOfOneChunk (benchmark::State& state)
{
    AudioChunkPayload payload;
    payload.prepare();
    ChunkPayload::EncodeResult result;
    payload.encode (oneChunk(), 96000, result);
    Chunk chunk;
    chunk.data = std::move (result.data);
    chunk.count = result.count;

    for (auto _ : state)
    {
        const bool ok = payload.decodeEach (chunk, [] (const juce::AudioBuffer<float>& block, int32_t) {
            benchmark::DoNotOptimize (block.getReadPointer (0));
            return true;
        });
        benchmark::DoNotOptimize (ok);
    }

    state.counters["xRealTime"] = benchmark::Counter (2.0, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (BM_EncoderRealTime48k)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EncoderOffline48k)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EncoderRealTime44k1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OpusEncodeOfOneChunk)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_VerifyDecodeOfOneChunk)->Unit (benchmark::kMillisecond);
