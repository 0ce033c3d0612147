/*
 * Times TransportSnapshot in three situations: publishing, reading with no writer about, and
 * reading while a second thread publishes in a tight loop.
 */
#include <engine/state/TransportSnapshot.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

using namespace gantrook::rewrite::engine;

// What the block callback pays per block to publish the transport and the anchor.
static void BM_PublishTransportAndAnchor (benchmark::State& state)
{
    TransportSnapshot snapshot;
    int64_t n = 0;
    for (auto _ : state)
    {
        // Counted up so that successive passes publish different values.
        ++n;
        snapshot.publishTransport ({ 120.0, static_cast<double> (n), true });
        snapshot.publishAnchor ({ n * 512, static_cast<double> (n) });
    }
}
BENCHMARK (BM_PublishTransportAndAnchor);

static void BM_ReadTransportUncontended (benchmark::State& state)
{
    TransportSnapshot snapshot;
    snapshot.publishTransport ({ 97.0, 8.0, true });
    for (auto _ : state)
        benchmark::DoNotOptimize (snapshot.read());
}
BENCHMARK (BM_ReadTransportUncontended);

// A reader while another thread publishes without pause: the cost of retries.
static void BM_ReadTransportWhileWriterPublishes (benchmark::State& state)
{
    TransportSnapshot snapshot;
    std::atomic<bool> stop { false };
    // Relaxed loads are enough, because the flag guards no other data and merely ends the loop.
    std::thread writer ([&]
    {
        for (int64_t n = 0; ! stop.load (std::memory_order_relaxed); ++n)
            snapshot.publishTransport ({ 120.0, static_cast<double> (n), (n & 1) != 0 });
    });

    for (auto _ : state)
        benchmark::DoNotOptimize (snapshot.read());

    stop = true;
    // The writer uses the snapshot and the flag by reference, so it must have finished before they
    // go out of scope; destroying a joinable std::thread would also end the program.
    writer.join();
}
BENCHMARK (BM_ReadTransportWhileWriterPublishes)->UseRealTime();
