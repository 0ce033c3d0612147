// Five peer lanes of two hours each (3600 Opus chunks of 2 s at 48 kHz), as a peer's slot holds
// them: each store keeps its audio within the peers' resident budget once it is on disk, and
// each lane's worker bakes only around the playhead. A sixth lane plays the first peer's audio
// again, so that the audio thread renders six. The host plays 30 s in real time, jumps to 100
// random places (playing on half a second after each), then jumps to 8 bars it loops, plays them
// once and goes round three times more. Reported: the process's peak memory over all of it (goal:
// under 600 MiB where a whole-lane bake would hold about 14 GB), the audio callback's share of its
// block budget (mean and worst), the worker's CPU per second of playback, and the blocks per lane
// that played silence: after each random jump, in the loop's first pass (which it jumps to) and
// at each later turn of the loop (goal: none).
//
// The "disk" is a back end that hands back the encoded chunk a key names from one minute of
// chunks every lane repeats: what leaves a store's memory is then really out of the process's
// footprint but for that minute, as it would be on disk.
#include <engine/chunks/AudioChunkPayload.h>
#include <engine/playback/PeerSlots.h>
#include <engine/playback/PlaybackMixer.h>
#include <platform/ProcessMemory.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
using namespace gantrook::rewrite::engine;
namespace platform = gantrook::rewrite::platform;
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr double bpm = 120.0;
constexpr int chunkTicks = 3840;    // 4 beats
constexpr int chunkSamples = 96000; // 2 s
constexpr int poolChunks = 30;      // one minute, encoded once
constexpr int laneChunks = 3600;    // two hours
constexpr double laneBeats = laneChunks * 4.0;
constexpr int peers = 5;
constexpr int lanesRendered = 6;
constexpr int blockLength = 512;
constexpr double speedUp = 1.0; // real time: the workers' headroom is what is measured
constexpr double megabyte = 1048576.0;

std::vector<Chunk> encodePool()
{
    AudioChunkPayload encoder;
    encoder.prepare();
    juce::AudioBuffer<float> source (2, chunkSamples);
    std::vector<Chunk> pool;

    for (int j = 0; j < poolChunks; ++j)
    {
        juce::Random noise (j);
        for (int i = 0; i < chunkSamples; ++i)
        {
            const auto t = (double) ((int64_t) j * chunkSamples + i) / sampleRate;
            double value = 0.0;
            for (const auto frequency : { 220.0, 277.2, 329.6 })
                value += std::sin (2.0 * juce::MathConstants<double>::pi * frequency * t);
            const auto sample = (float) (0.15 * value) + 0.01f * (noise.nextFloat() - 0.5f);
            source.setSample (0, i, sample);
            source.setSample (1, i, sample * 0.9f);
        }

        ChunkPayload::EncodeResult encoded;
        encoder.encode (source, chunkSamples, encoded);
        Chunk chunk;
        chunk.contentHash = encoded.contentHash;
        chunk.count = encoded.count;
        chunk.data = std::move (encoded.data);
        pool.push_back (std::move (chunk));
    }
    return pool;
}

Chunk laneChunk (const std::vector<Chunk>& pool, uint32_t peer, int index)
{
    auto chunk = pool[(size_t) (index % poolChunks)];
    chunk.key = Chunk::Key (peer, 0, 0, index * chunkTicks, (index + 1) * chunkTicks);
    return chunk;
}

class PoolDisk final : public ChunkStore::Backend
{
public:
    explicit PoolDisk (const std::vector<Chunk>& poolIn) : pool (poolIn) {}

    void persist (const std::vector<Chunk>&) override {}
    void clearAll() override {}
    void remove (const std::vector<Chunk::Key>&) override {}
    bool load (const Chunk::Key& key, Chunk& out) override
    {
        out = laneChunk (pool, key.peer, key.tickStart / chunkTicks);
        return true;
    }

private:
    const std::vector<Chunk>& pool;
};

double threadCpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1.0e-6;
}

/** Plays blocks on its own thread at speedUp times real time from wherever it is sent. */
struct HostAudioThread
{
    HostAudioThread (std::vector<std::unique_ptr<PlaybackMixer>>& mixersIn, TransportSnapshot& transportIn)
        : mixers (mixersIn), transport (transportIn)
    {
        thread = std::thread ([this] { run(); });
    }

    ~HostAudioThread() { finish(); }

    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    /** Plays on from ppq for this many seconds of playback, looping between loopStart and loopEnd when they differ. */
    void play (double ppq, double seconds, double loopStart = 0.0, double loopEnd = 0.0)
    {
        TransportSnapshot::Position host;
        host.playing = true;
        host.bpm = bpm;
        host.looping = loopEnd > loopStart;
        host.loopStartPpq = loopStart;
        host.loopEndPpq = loopEnd;
        transport.publishTransport (host);

        loopFrom = loopStart;
        loopTo = loopEnd;
        position = ppq;
        keepPlaying (seconds);
    }

    /** Plays on from where the host is, as it was sent, for this many seconds of playback. */
    void keepPlaying (double seconds)
    {
        blocksLeft = (int64_t) std::ceil (seconds * sampleRate / blockLength);
        while (blocksLeft.load() > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    void run()
    {
        juce::AudioBuffer<float> block (2, blockLength);
        const auto blockSeconds = blockLength / sampleRate;
        const auto period = std::chrono::duration<double> (blockSeconds / speedUp);
        const auto cpuStart = threadCpuSeconds (RUSAGE_THREAD);
        auto next = Clock::now();

        while (! stop.load())
        {
            if (blocksLeft.load() <= 0)
            {
                std::this_thread::sleep_for (std::chrono::microseconds (200));
                next = Clock::now();
                continue;
            }

            const auto started = Clock::now();
            block.clear();
            const auto ppq = position.load();
            for (auto& mixer : mixers)
                mixer->renderBlock (block, ppq, true);
            const auto spent = std::chrono::duration<double> (Clock::now() - started).count();
            worstBlock = std::max (worstBlock.load(), spent);
            renderSeconds = renderSeconds.load() + spent;
            blocks.fetch_add (1);

            auto advanced = ppq + blockLength / (60.0 / bpm * sampleRate);
            if (loopTo > loopFrom && advanced >= loopTo)
                advanced = loopFrom + (advanced - loopTo);
            position = advanced;
            blocksLeft.fetch_sub (1);

            next += std::chrono::duration_cast<Clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
        cpuSeconds = threadCpuSeconds (RUSAGE_THREAD) - cpuStart;
    }

    std::vector<std::unique_ptr<PlaybackMixer>>& mixers;
    TransportSnapshot& transport;
    std::thread thread;
    std::atomic<bool> stop { false };
    std::atomic<double> position { 0.0 };
    std::atomic<int64_t> blocksLeft { 0 };
    double loopFrom = 0.0, loopTo = 0.0;
    std::atomic<int64_t> blocks { 0 };
    std::atomic<double> renderSeconds { 0.0 };
    std::atomic<double> worstBlock { 0.0 };
    std::atomic<double> cpuSeconds { 0.0 };
};

void BM_FiveTwoHourPeerLanesPlayedJumpedAndLooped (benchmark::State& state)
{
    const auto pool = encodePool();
    PoolDisk disk (pool);

    for (auto _ : state)
    {
        const auto residentBefore = platform::residentBytes();
        platform::resetPeakResidentBytes();

        TransportSnapshot transport;
        std::vector<std::unique_ptr<ChunkStore>> stores;
        for (int p = 0; p < peers; ++p)
        {
            auto store = std::make_unique<ChunkStore>();
            store->setHoldingLimit (PeerSlots::holdingLimit);
            store->setResidentBudget (PeerSlots::residentAudioBudget);
            store->setBackend (&disk);
            for (int j = 0; j < laneChunks; ++j)
            {
                auto chunk = laneChunk (pool, (uint32_t) p + 1, j);
                const auto key = chunk.key;
                const auto hash = chunk.contentHash;
                store->put (std::move (chunk));
                store->markPersisted (key, hash); // as the disk store's writer does once it is written
            }
            stores.push_back (std::move (store));
        }

        std::vector<std::unique_ptr<PlaybackMixer>> mixers;
        for (int i = 0; i < lanesRendered; ++i)
        {
            const auto peer = i % peers;
            auto mixer = std::make_unique<PlaybackMixer> (*stores[(size_t) peer], transport);
            mixer->setLane (sampleRate, (uint32_t) peer + 1, 0, 0);
            mixer->decodeCacheCap = PlaybackMixer::peerSlotDecodeCacheCap;
            mixer->enabled = true;
            mixer->gain = 0.5f;
            mixer->timelineOffsetBeats = 0.25 * i;
            mixers.push_back (std::move (mixer));
        }

        const auto cpuBefore = threadCpuSeconds (RUSAGE_SELF);
        const auto wallBefore = Clock::now();
        double played = 0.0;
        {
            HostAudioThread host (mixers, transport);
            for (auto& mixer : mixers)
                mixer->startThread();

            const auto silentBlocks = [&] {
                uint64_t silent = 0;
                for (auto& mixer : mixers)
                    silent += mixer->unbakedBlocks();
                return (double) silent / lanesRendered;
            };

            // The host stands at the start for half a second first, as after loading a session.
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            host.play (0.0, 30.0);
            played += 30.0;
            const auto silentPlaying = silentBlocks();

            juce::Random random (57);
            for (int jump = 0; jump < 100; ++jump)
            {
                host.play (random.nextDouble() * laneBeats, 0.5);
                played += 0.5;
            }
            const auto silentJumping = silentBlocks() - silentPlaying;

            // 8 bars of 4 beats, 16 s: once through, then three turns more.
            constexpr double loopSeconds = 32.0 * 60.0 / bpm;
            constexpr int loopTurns = 3;
            host.play (1000.0, loopSeconds, 1000.0, 1032.0);
            const auto silentFirstPass = silentBlocks() - silentPlaying - silentJumping;
            host.keepPlaying (loopSeconds * loopTurns);
            played += loopSeconds * (1 + loopTurns);
            const auto silentTurns = silentBlocks() - silentPlaying - silentJumping - silentFirstPass;

            host.finish();
            for (auto& mixer : mixers)
                mixer->stopThread (-1);

            const auto wall = std::chrono::duration<double> (Clock::now() - wallBefore).count();
            const auto blockSeconds = blockLength / sampleRate;
            const auto blocks = (double) host.blocks.load();
            int64_t resident = 0;
            for (auto& store : stores)
                resident += store->residentBytes();

            state.counters["peak_MiB"] = (double) (platform::peakResidentBytes() - residentBefore) / megabyte;
            state.counters["process_peak_MiB"] = (double) platform::peakResidentBytes() / megabyte;
            state.counters["stores_resident_MiB"] = (double) resident / megabyte;
            state.counters["callback_budget_percent"] = host.renderSeconds.load() / blocks / blockSeconds * 100.0;
            state.counters["worst_callback_budget_percent"] = host.worstBlock.load() / blockSeconds * 100.0;
            state.counters["worker_cpu_s_per_playback_s"] =
                (threadCpuSeconds (RUSAGE_SELF) - cpuBefore - host.cpuSeconds.load()) / played;
            // Per lane, of 2813 blocks played through, 47 after each jump, 1500 in the loop's first pass
            // and 1500 in each later turn.
            state.counters["silent_blocks_playing"] = silentPlaying;
            state.counters["silent_blocks_per_jump"] = silentJumping / 100.0;
            state.counters["silent_blocks_loop_first_pass"] = silentFirstPass;
            state.counters["silent_blocks_per_loop_turn"] = silentTurns / loopTurns;
            state.counters["wall_s"] = wall;
            double bakes = 0.0;
            for (auto& mixer : mixers)
                bakes += (double) mixer->publicationCount();
            state.counters["bakes_per_lane"] = bakes / lanesRendered;
            double decodes = 0.0;
            for (auto& mixer : mixers)
                decodes += (double) mixer->chunkDecodes();
            state.counters["decodes_per_bake"] = decodes / std::max (bakes, 1.0);
        }

        mixers.clear();
        for (auto& store : stores)
            store->setBackend (nullptr);
    }
}
} // namespace

BENCHMARK (BM_FiveTwoHourPeerLanesPlayedJumpedAndLooped)->Unit (benchmark::kMillisecond)->Iterations (1);
