// The export service on a one-hour session of six lanes (the own lane and five peers), each
// ten minutes of Opus at 48 kHz laid end to end: wall time as a multiple of real time (goal:
// faster than 60x) and the peak memory above what the stores already held (goal: the lanes'
// bakes plus a few blocks, not the file's length), written as WAV and as FLAC.
#include <engine/chunks/AudioChunkPayload.h>
#include <engine/takes/ExportService.h>
#include <platform/ProcessMemory.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <future>

namespace
{
using namespace gantrook::rewrite::engine;
using gantrook::rewrite::ExportService;
namespace platform = gantrook::rewrite::platform;

constexpr double sampleRate = 48000.0;
constexpr int lanes = 6;
// 300 chunks of 96000 samples are 600 seconds per lane, so six lanes laid end to end make the 3600
// seconds that x_realtime is computed from. Changing the lane count, chunk count or chunk length
// means changing that figure too.
constexpr int chunksPerLane = 300;   // 4 beats at 120 BPM each: ten minutes
constexpr int chunkTicks = 3840;
constexpr int chunkSamples = 96000;
constexpr double megabyte = 1048576.0;

// Encodes one lane's chunks without keys; Session copies them into each lane and adds the key
// there. The noise seed is fixed, so every run encodes the same signal.
std::vector<Chunk> tenMinutesOfOpus()
{
    AudioChunkPayload encoder;
    encoder.prepare();
    juce::AudioBuffer<float> source (2, chunkSamples);
    juce::Random noise (7);
    std::vector<Chunk> chunks;

    for (int j = 0; j < chunksPerLane; ++j)
    {
        for (int i = 0; i < chunkSamples; ++i)
        {
            // Time counts from the start of the lane, not of the chunk, so both tones run on
            // without a phase jump at chunk borders.
            const auto t = (double) (j * chunkSamples + i) / sampleRate;
            const auto v = (float) (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                                    + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t))
                         + 0.01f * (noise.nextFloat() - 0.5f);
            source.setSample (0, i, v);
            source.setSample (1, i, v * 0.9f);
        }
        ChunkPayload::EncodeResult encoded;
        encoder.encode (source, chunkSamples, encoded);
        Chunk chunk;
        chunk.contentHash = encoded.contentHash;
        chunk.count = encoded.count;
        chunk.data = std::move (encoded.data);
        chunks.push_back (std::move (chunk));
    }
    return chunks;
}

// The two stores' owners are built from references, so ownStore and transport must stay declared
// ahead of ownMixer and slots. The constructor body fills the stores once all four members exist.
struct Session
{
    Session()
    {
        const auto lane = tenMinutesOfOpus();
        // Lane 0 is the own store; slots 1 to 5 must be claimed before the loop below dereferences
        // them.
        for (int n = 1; n < lanes; ++n)
            slots.claim (n);

        for (int k = 0; k < lanes; ++k)
        {
            auto& store = k == 0 ? ownStore : slots.get (k)->store;
            for (int j = 0; j < chunksPerLane; ++j)
            {
                // A copy, because the same encoded chunk is stored once per lane; only the key
                // differs.
                auto chunk = lane[(size_t) j];
                // Lanes follow one another without overlap: lane 1 starts at 300 * 3840 = 1152000
                // ticks, and the last chunk of lane 5 ends at 6912000, which is 7200 beats or one
                // hour at 120 BPM.
                const auto start = (k * chunksPerLane + j) * chunkTicks;
                chunk.key = Chunk::Key ((uint32_t) k, 0, 0, start, start + chunkTicks);
                store.put (std::move (chunk));
            }
        }
    }

    ChunkStore ownStore;
    TransportSnapshot transport;
    PlaybackMixer ownMixer { ownStore, transport };
    PeerSlots slots { transport };
};

// Built on the first call and shared by both benchmarks, so the encoding is paid for once and
// stays outside the timed loop.
Session& session()
{
    static Session s;
    return s;
}

void exportSession (benchmark::State& state, const char* name)
{
    auto& s = session();
    ExportService service ({ s.ownStore, s.transport, s.ownMixer, s.slots, [] { return sampleRate; }, {} });
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("export-bench", name, false);

    for (auto _ : state)
    {
        // Read after the session is in memory, so subtracting it leaves what the export itself
        // adds. The peak is reset here to keep the earlier encoding out of it.
        const auto before = platform::residentBytes();
        platform::resetPeakResidentBytes();
        const auto start = std::chrono::steady_clock::now();

        std::promise<ExportService::ExportOutcome> done;
        service.startMixExport (file, {}, [&done] (const ExportService::ExportOutcome& o) { done.set_value (o); });
        // Blocks until the completion callback has delivered the outcome, so the measured time
        // spans the whole export and not just its start.
        const auto outcome = done.get_future().get();

        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        if (! outcome.ok || outcome.empty)
            state.SkipWithError (outcome.message.toRawUTF8());

        // A yardstick computed from the constants, not measured: 6 lanes of 28800001 stereo float
        // frames are 1382400048 bytes, about 1318 MiB, to be read beside peak_MiB.
        const auto bakedBytes = (double) lanes * (chunksPerLane * chunkSamples + 1) * 2 * sizeof (float);
        state.counters["x_realtime"] = 3600.0 / seconds;
        state.counters["peak_MiB"] = (double) (platform::peakResidentBytes() - before) / megabyte;
        state.counters["bakes_MiB"] = bakedBytes / megabyte;
        // The size has to be read before the file is deleted below.
        state.counters["file_MiB"] = (double) file.getSize() / megabyte;
        file.deleteFile();
    }
}

void BM_ExportOneHourSixLanesWav (benchmark::State& state) { exportSession (state, ".wav"); }
void BM_ExportOneHourSixLanesFlac (benchmark::State& state) { exportSession (state, ".flac"); }
} // namespace

// Wall time is reported because the calling thread spends the export waiting on the future, which
// its CPU time would hardly show.
BENCHMARK (BM_ExportOneHourSixLanesWav)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_ExportOneHourSixLanesFlac)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
