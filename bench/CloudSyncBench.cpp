// A 10-minute session (300 chunks of about 24 KB) backed up to the local cloud service over
// HTTPS on loopback, then fetched by a joiner with an empty cache.
#include <CloudServiceRig.h>

#include <engine/cloud/CloudSyncWorker.h>

#include <benchmark/benchmark.h>

using namespace gantrook::rewrite::engine;

namespace
{
constexpr int sessionChunks = 300;

// Each chunk gets its own seed, seed + i, so a caller that moves the seed on by sessionChunks
// never repeats one: 1 to 300 in the first iteration, 301 to 600 in the second.
void fillSession (ChunkStore& store, uint32_t seed)
{
    for (int i = 0; i < sessionChunks; ++i)
        store.put (cache_test::audioChunk (cache_test::audioKey (i), seed + uint32_t (i), 100, 240));
}

// Drives the worker by hand on the calling thread and asks done before each pass. It gives up
// silently after 4 * 300 = 1200 passes, so the caller has to check the counts itself.
void runUntil (CloudServiceRig& rig, CloudSyncWorker& worker, const std::function<bool()>& done)
{
    for (int pass = 0; pass < 4 * sessionChunks && ! done(); ++pass)
    {
        worker.runPass();
        // Moves the rig's time forward by hand instead of sleeping between passes.
        rig.nowMs += CloudSyncWorker::lonelyItemMs;
    }
}
} // namespace

static void CloudSessionUploadThenFetch (benchmark::State& state)
{
    uint32_t seed = 1;
    double uploadSeconds = 0, fetchSeconds = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        CloudServiceRig rig;
        ChunkStore own, joinerOwn;
        SyncGate gate;
        fillSession (own, seed);
        seed += sessionChunks;
        CloudSyncWorker uploader (own, &gate, rig.clock()), joiner (joinerOwn, &gate, rig.clock());
        rig.wire (uploader);
        rig.wire (joiner);
        std::atomic<int> arrived { 0 };
        joiner.setCallbacks ([&] (Chunk&&, const juce::String&) { ++arrived; }, {});
        uploader.setEnabled (true);
        uploader.setCaptureGateOpen (true);
        uploader.runPass();
        rig.nowMs += CloudSyncWorker::settleMs;
        state.ResumeTiming();

        // The library's timer spans both directions; these stamps split it, with uploaded ending
        // one phase and starting the next.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        runUntil (rig, uploader, [&] { return uploader.statusSnapshot().committedCount >= sessionChunks; });
        const auto uploaded = juce::Time::getMillisecondCounterHiRes();
        joiner.requestFetch();
        runUntil (rig, joiner, [&] { return arrived.load() >= sessionChunks; });
        const auto fetched = juce::Time::getMillisecondCounterHiRes();

        uploadSeconds += (uploaded - started) / 1000.0;
        fetchSeconds += (fetched - uploaded) / 1000.0;
        // Both loops stop at 300 or more, so this exact comparison also rejects a run that counted
        // too many, not just one that ran out of passes.
        if (uploader.statusSnapshot().committedCount != sessionChunks || arrived.load() != sessionChunks)
            state.SkipWithError ("the session did not make the round trip");
    }
    state.counters["upload_chunks_per_s"] = benchmark::Counter (sessionChunks * double (state.iterations()) / uploadSeconds);
    state.counters["fetch_chunks_per_s"] = benchmark::Counter (sessionChunks * double (state.iterations()) / fetchSeconds);
    // Each chunk counts twice, once up and once down: 600 items per iteration.
    state.SetItemsProcessed (state.iterations() * sessionChunks * 2);
}
BENCHMARK (CloudSessionUploadThenFetch)->Unit (benchmark::kSecond)->Iterations (2);
