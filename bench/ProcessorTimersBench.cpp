// The message-thread cost of the processor's 30-second upkeep pass (orphaned file parts pruned
// from the own store and five peer slots, settings saved and read back from the file) with five
// peers and 10,000 chunks in all, each store holding file parts of live shared files and of
// orphaned ones still within their grace (goal: under 1 ms per pass). The storage summary the
// editor's cache figures read is measured on the same stores.
#include "ScratchSettings.h"
#include <engine/chunks/ContentHash.h>
#include <processor/plugin/PluginProcessor.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

namespace
{
using namespace gantrook::rewrite;

constexpr int totalChunks = 10000;
constexpr int stores = 1 + engine::PeerSlots::slotCount;
constexpr int fileStreamsPerStore = 8; // half of them live shared files
constexpr int partsPerFileStream = 4;
constexpr size_t payloadBytes = 256;
constexpr int64_t clockMs = 1'700'000'000'000;

engine::Chunk chunkWith (const engine::Chunk::Key& key, int seed)
{
    engine::Chunk chunk;
    chunk.key = key;
    chunk.data.setSize (payloadBytes, true);
    static_cast<int32_t*> (chunk.data.getData())[0] = seed;
    chunk.contentHash = engine::ContentHash::of (chunk.data.getData(), chunk.data.getSize());
    chunk.count = key.kind == 2 ? 0 : 1;
    return chunk;
}

void fill (engine::ChunkStore& store, uint32_t peer, int chunks)
{
    int filled = 0;
    for (uint16_t stream = 1; stream <= fileStreamsPerStore; ++stream)
        for (int part = 0; part < partsPerFileStream; ++part, ++filled)
            store.put (chunkWith ({ peer, stream, 2, part, part + 1 }, filled));
    for (int index = 0; filled < chunks; ++index, ++filled)
        store.put (chunkWith ({ peer, 0, 0, index * 3840, (index + 1) * 3840 }, filled));
}

PluginProcessor::LiveFileStreams liveHalf()
{
    PluginProcessor::LiveFileStreams live;
    for (auto& streams : live)
        for (uint16_t stream = 1; stream <= fileStreamsPerStore / 2; ++stream)
            streams.insert (stream);
    return live;
}

/** A processor with no message loop (nothing runs on its own) and the five slots claimed. */
struct Scene
{
    std::atomic<int64_t> now { clockMs };
    PluginProcessor processor { DeliverableVariant::audio, [this] { return now.load(); } };

    Scene()
    {
        now = clockMs + 100000; // past the wait for the host's project state: the prune runs
        fill (processor.getOwnStore(), 0, totalChunks / stores);
        for (int32_t slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
        {
            processor.getPeerSlots().claim (slot);
            fill (*processor.getPeerSlots().storeFor (slot), (uint32_t) slot, totalChunks / stores);
        }
        processor.setLiveFileStreamsSource (liveHalf);
        processor.setThemeId (3); // a settings file to read back
        processor.runOrphanPrunePass(); // orphaned streams first seen: from here on within their grace
    }
};

void orphanPrunePass (benchmark::State& state)
{
    useScratchSettings ("vantrope-timers-bench");
    Scene scene;
    for (auto _ : state)
        scene.processor.runOrphanPrunePass();
    state.counters["chunks"] = (double) (scene.processor.getOwnStore().chunkCount()
                                         + 5 * scene.processor.getPeerSlots().storeFor (1)->chunkCount());
}

void storageSummary (benchmark::State& state)
{
    useScratchSettings ("vantrope-timers-bench");
    Scene scene;
    for (auto _ : state)
        benchmark::DoNotOptimize (scene.processor.storageUsage());
}
} // namespace

BENCHMARK (orphanPrunePass)->Unit (benchmark::kMicrosecond);
BENCHMARK (storageSummary)->Unit (benchmark::kMicrosecond);
