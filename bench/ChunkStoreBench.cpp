#include <engine/chunks/ChunkStore.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
constexpr int32_t entryCount = 100000;
constexpr size_t payloadBytes = 256;

Chunk::Key keyAt (int32_t index)
{
    return { 0, 0, 0, index * 3840, (index + 1) * 3840 };
}

Chunk chunkAt (int32_t index)
{
    Chunk chunk;
    chunk.key = keyAt (index);
    chunk.data.setSize (payloadBytes, true);
    static_cast<int32_t*> (chunk.data.getData())[0] = index;
    chunk.contentHash = ContentHash::of (chunk.data.getData(), chunk.data.getSize());
    chunk.count = 1;
    return chunk;
}

std::vector<Chunk> makeChunks (int32_t count)
{
    std::vector<Chunk> chunks;
    chunks.reserve (size_t (count));
    for (int32_t index = 0; index < count; ++index)
        chunks.push_back (chunkAt (index));
    return chunks;
}

// Fills an empty store with 100,000 new keys; reported rate is puts per second.
void putNewKeys (benchmark::State& state)
{
    const auto chunks = makeChunks (entryCount);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto copies = chunks;
        auto store = std::make_unique<ChunkStore>();
        state.ResumeTiming();

        for (auto& chunk : copies)
            benchmark::DoNotOptimize (store->put (std::move (chunk)));

        state.PauseTiming();
        store.reset(); // freeing is not part of the measure
        copies.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed (state.iterations() * entryCount);
}

// Reads every key of a store holding 100,000 entries.
void getFromFullStore (benchmark::State& state)
{
    ChunkStore store;
    for (auto& chunk : makeChunks (entryCount))
        store.put (std::move (chunk));

    Chunk out;
    for (auto _ : state)
        for (int32_t index = 0; index < entryCount; ++index)
            benchmark::DoNotOptimize (store.get (keyAt (index), out));

    state.SetItemsProcessed (state.iterations() * entryCount);
}

// Once the store reaches its entry budget, every further put evicts the oldest entry.
void putWithEvictionAtEntryBudget (benchmark::State& state)
{
    const auto budget = static_cast<int32_t> (state.range (0));
    const auto chunks = makeChunks (entryCount);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto copies = chunks;
        auto store = std::make_unique<ChunkStore> (budget);
        store->enableEviction();
        state.ResumeTiming();

        for (auto& chunk : copies)
            benchmark::DoNotOptimize (store->put (std::move (chunk)));

        state.PauseTiming();
        store.reset();
        copies.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed (state.iterations() * entryCount);
}

// A peer's lane full of silence markers, as a flood leaves it at the slot's holding limit: what a
// mixer's bake copies under the store's lock, every marker (argument 0) or only the sounding
// chunks (argument 1). The time per call is how long the network thread may wait to store.
void copyLaneOfSilenceMarkers (benchmark::State& state)
{
    ChunkStore store;
    for (int32_t index = 0; index < ChunkStore::defaultEntryBudget; ++index)
    {
        Chunk marker;
        marker.key = keyAt (index);
        marker.silent = true;
        store.put (std::move (marker));
    }

    std::vector<Chunk> lane;
    for (auto _ : state)
    {
        if (state.range (0) == 0)
            store.chunksForLane (0, lane, 0, 0);
        else
            store.chunkHeadersForLane (0, lane, 0, 0);
        benchmark::DoNotOptimize (lane.data());
    }
}
} // namespace

BENCHMARK (putNewKeys)->Unit (benchmark::kMillisecond);
BENCHMARK (getFromFullStore)->Unit (benchmark::kMillisecond);
BENCHMARK (putWithEvictionAtEntryBudget)->Arg (1024)->Arg (65536)->Unit (benchmark::kMillisecond);
BENCHMARK (copyLaneOfSilenceMarkers)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
