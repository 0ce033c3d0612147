// The playback mixer on a 20-minute lane (600 chunks of 4 beats at 120 BPM and 48 kHz,
// encoded like a capture):
// - a bake with an empty decode cache (cold) and with every chunk cached (warm);
// - an incremental bake after one chunk changed: it must decode at most 3 chunks (the
//   changed one and its two contiguous neighbours); and the same for a peer slot's mixer,
//   whose smaller decode cache cannot hold 20 minutes;
// - renderBlock of 6 lanes for one 512-sample block, as a share of the block's real-time
//   budget (goal: under 1 %), allocating nothing;
// - the peak memory of baking one such lane;
// - the same lane growing by one chunk every 2 s of simulated time, up to 20 minutes: the
//   mixer's time and decodes per new chunk (goals: under 20 ms and at most 3) and the peak
//   memory of the lane's pages, retired ones included, and its decode cache (goal: at most
//   the baked audio plus the cache's cap plus 10 %);
// - five peer lanes of 20 minutes with chunks arriving, baked by their own worker threads
//   while an audio thread renders them: process CPU and peak memory, and the render's
//   share of the block budget.
#include "AllocationCounter.h"

#include <engine/chunks/AudioChunkPayload.h>
#include <engine/playback/PlaybackMixer.h>
#include <platform/ProcessMemory.h>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <thread>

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
            store.put (chunk);
            encoded.push_back (std::move (chunk));
        }

        fillSource (source, (int64_t) changedChunk * chunkSamples, 1.5);
        otherTake = encodeChunk (encoder, source, changedChunk);
    }

    ChunkStore store;
    TransportSnapshot transport;
    std::vector<Chunk> encoded; // every chunk of the lane, in order
    Chunk original;
    Chunk otherTake;
};

/** A store and transport of its own, for a lane filled from an encoded one. */
struct LaneStore
{
    ChunkStore store;
    TransportSnapshot transport;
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
        state.counters["baked_MiB"] = (double) mixer->publishedBuffer()->length() * 2 * sizeof (float) / megabyte;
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
        mixer->setLane (sampleRate, 1, 0, 0); // forgets every decode and page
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

/** Bytes of the distinct pages still alive among those watched, that is those of the
    published lane and of the lanes retired and not yet freed. */
class PageWatch
{
public:
    void watch (const BakedLane& lane)
    {
        for (size_t p = 0; p < lane.pageCount(); ++p)
            if (lane.page (p) != nullptr)
                pages.insert (lane.page (p));
    }

    int64_t liveBytes()
    {
        for (auto it = pages.begin(); it != pages.end();)
            it = it->expired() ? pages.erase (it) : std::next (it);
        return (int64_t) pages.size() * (int64_t) sizeof (BakedPage);
    }

private:
    std::set<std::weak_ptr<const BakedPage>, std::owner_less<>> pages;
};

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1.0e-6;
}

// The last 40 chunks of the 20-minute lane arrive one by one, each 2 s of simulated time
// after the one before; the audio thread renders a block between two arrivals.
void chunksArrivingEveryTwoSeconds (benchmark::State& state, int64_t decodeCacheCap)
{
    constexpr int firstArrival = twentyMinutes - 40;
    auto& source = twentyMinuteLane();

    for (auto _ : state)
    {
        state.PauseTiming();
        LaneStore lane;
        for (int j = 0; j < firstArrival; ++j)
            lane.store.put (source.encoded[(size_t) j]);

        PlaybackMixer mixer (lane.store, lane.transport);
        mixer.setLane (sampleRate, 1, 0, 0);
        mixer.decodeCacheCap = decodeCacheCap;
        mixer.bake (bpm);
        passReader (mixer);

        PageWatch pages;
        pages.watch (*mixer.publishedBuffer());
        int64_t peakBytes = 0;
        double bakeSeconds = 0.0, worstBakeSeconds = 0.0, bakeCpuSeconds = 0.0;
        const auto decodesBefore = mixer.chunkDecodes();
        state.ResumeTiming();

        for (int j = firstArrival; j < twentyMinutes; ++j)
        {
            lane.store.put (source.encoded[(size_t) j]);

            const auto started = std::chrono::steady_clock::now();
            const auto cpuStarted = threadCpuSeconds();
            mixer.bake (bpm);
            bakeCpuSeconds += threadCpuSeconds() - cpuStarted;
            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            bakeSeconds += seconds;
            worstBakeSeconds = std::max (worstBakeSeconds, seconds);

            // Before the reader moves on: the retired lane's pages are still alive.
            pages.watch (*mixer.publishedBuffer());
            peakBytes = std::max (peakBytes, pages.liveBytes() + mixer.decodeCacheBytes());
            passReader (mixer);
        }

        state.PauseTiming();
        const auto arrivals = (double) (twentyMinutes - firstArrival);
        const auto bakedBytes = (double) mixer.publishedBuffer()->length() * 2 * sizeof (float);
        state.counters["wall_ms_per_chunk"] = bakeSeconds / arrivals * 1000.0;
        state.counters["worst_wall_ms"] = worstBakeSeconds * 1000.0;
        state.counters["cpu_ms_per_chunk"] = bakeCpuSeconds / arrivals * 1000.0;
        state.counters["core_percent"] = bakeCpuSeconds / (arrivals * 2.0) * 100.0;
        state.counters["decodes_per_chunk"] = (double) (mixer.chunkDecodes() - decodesBefore) / arrivals;
        state.counters["baked_MiB"] = bakedBytes / megabyte;
        state.counters["lane_peak_MiB"] = (double) peakBytes / megabyte;
        state.counters["goal_MiB"] = (bakedBytes + (double) decodeCacheCap) * 1.1 / megabyte;
        state.ResumeTiming();
    }
}

void BM_ChunkEveryTwoSeconds (benchmark::State& state)
{
    chunksArrivingEveryTwoSeconds (state, PlaybackMixer::defaultDecodeCacheCap);
}

void BM_PeerSlotChunkEveryTwoSeconds (benchmark::State& state)
{
    chunksArrivingEveryTwoSeconds (state, PlaybackMixer::peerSlotDecodeCacheCap);
}

// Five peers, each with a 20-minute lane in a slot mixer of its own, started as the
// processor starts them. Each peer then sends 20 more chunks, one every 2 s of simulated
// time (all five at once, the worst case), while an audio thread renders the five lanes in
// 512-sample blocks as fast as it can.
void BM_FivePeerLanesWithChunksArriving (benchmark::State& state)
{
    constexpr int peers = 5;
    constexpr int arrivals = 20;
    constexpr int blockLength = 512;
    constexpr int firstArrival = twentyMinutes - arrivals;
    auto& source = twentyMinuteLane();

    for (auto _ : state)
    {
        const auto residentBefore = platform::residentBytes();
        platform::resetPeakResidentBytes();

        std::vector<std::unique_ptr<LaneStore>> lanes;
        std::vector<std::unique_ptr<PlaybackMixer>> mixers;
        for (int p = 0; p < peers; ++p)
        {
            lanes.push_back (std::make_unique<LaneStore>());
            for (int j = 0; j < firstArrival; ++j)
                lanes.back()->store.put (source.encoded[(size_t) j]);

            auto mixer = std::make_unique<PlaybackMixer> (lanes.back()->store, lanes.back()->transport);
            mixer->setLane (sampleRate, 1, 0, 0);
            mixer->decodeCacheCap = PlaybackMixer::peerSlotDecodeCacheCap;
            mixer->enabled = true;
            mixer->gain = 0.5f;
            mixers.push_back (std::move (mixer));
        }

        std::atomic<bool> stop { false };
        std::atomic<int64_t> blocks { 0 };
        std::atomic<double> renderSeconds { 0.0 };
        std::thread audio ([&] {
            juce::AudioBuffer<float> block (2, blockLength);
            const auto samplesPerBeat = 60.0 / bpm * sampleRate;
            double ppq = 0.0, spent = 0.0;
            while (! stop.load())
            {
                const auto started = std::chrono::steady_clock::now();
                block.clear();
                for (auto& mixer : mixers)
                    mixer->renderBlock (block, ppq, true);
                spent += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
                blocks.fetch_add (1);
                ppq += blockLength / samplesPerBeat;
                if (ppq > twentyMinutes * 4.0)
                    ppq = 0.0;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
            renderSeconds = spent;
        });

        const auto waitForBakes = [&] (const std::vector<uint64_t>& publications) {
            for (size_t p = 0; p < mixers.size(); ++p)
                while (mixers[p]->publicationCount() <= publications[p])
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
        };
        const auto publications = [&] {
            std::vector<uint64_t> counts;
            for (auto& mixer : mixers)
                counts.push_back (mixer->publicationCount());
            return counts;
        };

        auto before = publications();
        for (auto& mixer : mixers)
            mixer->startThread();
        waitForBakes (before);
        const auto coldPeakMiB = (double) (platform::peakResidentBytes() - residentBefore) / megabyte;

        platform::resetPeakResidentBytes();
        const auto cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        for (int j = firstArrival; j < twentyMinutes; ++j)
        {
            before = publications();
            for (auto& lane : lanes)
                lane->store.put (source.encoded[(size_t) j]);
            waitForBakes (before);
        }
        const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();
        const auto cpu = processCpuSeconds() - cpuBefore;

        stop = true;
        audio.join();
        for (auto& mixer : mixers)
            mixer->stopThread (-1);

        const auto simulated = arrivals * 2.0;
        state.counters["cold_peak_MiB"] = coldPeakMiB;
        state.counters["arrivals_peak_MiB"] = (double) (platform::peakResidentBytes() - residentBefore) / megabyte;
        state.counters["bake_cpu_s_per_round"] = cpu / arrivals;
        state.counters["core_percent"] = cpu / simulated * 100.0;
        state.counters["wall_s"] = wall;
        state.counters["block_budget_percent"] = renderSeconds.load() / (double) blocks.load()
                                               / (blockLength / sampleRate) * 100.0;
    }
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
BENCHMARK (BM_ChunkEveryTwoSeconds)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_PeerSlotChunkEveryTwoSeconds)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_FivePeerLanesWithChunksArriving)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_RenderSixLanes);
