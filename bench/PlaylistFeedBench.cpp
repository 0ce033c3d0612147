// The editor over a two-hour session: six lanes (the own lane and five peers) of 3600 chunks of
// 4 beats at 120 BPM each. The playlist feed, one run per 50 ms status tick: under 1 ms when
// nothing changed, under 5 ms when one chunk arrived and its lane's waveform was published anew.
// The whole status tick: under 2 ms, the worst tick (every gate firing) included. Opening the
// editor to its first frame: under 300 ms. Runs the real editor on a real processor; under a
// virtual display (xvfb-run) like the GUI tests.
#include "ScratchSettings.h"
#include <EditorTestSeams.h>

#include <processor/plugin/PluginProcessor.h>
#include <ui/editor/EditorFactory.h>
#include <ui/shell/SharedUiClock.h>

#include <engine/connectivity/ConnectivityService.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
using namespace gantrook::rewrite;

constexpr int peers = 5;
constexpr int chunksPerLane = 3600; // two hours of 4-beat chunks at 120 BPM

/** A silent chunk: the peaks worker draws it at once, so the lanes finish quickly. */
engine::Chunk chunkAt (uint32_t peer, int index)
{
    return engine::Chunk::makeSilent ({ peer, 0, 0, index * 3840, (index + 1) * 3840 });
}

bool waitFor (const std::function<bool()>& done)
{
    for (int i = 0; i < 3000 && ! done(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return done();
}

/** An open editor over six full lanes, its lanes built and every waveform drawn. */
struct FeedSession
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    std::unique_ptr<PluginProcessor> processor;
    PluginEditor* editor = nullptr;
    juce::uint32 now = 800000;

    FeedSession()
    {
        useScratchSettings ("vantrope-feed-bench");
        shell::holdSharedUiClock (now);
        processor = std::make_unique<PluginProcessor>();
        waitFor ([this] { return processor->isCacheLoaded(); });

        for (int i = 0; i < chunksPerLane; ++i)
            processor->getOwnStore().put (chunkAt (0, i));
        auto& slots = processor->getPeerSlots();
        for (int32_t slot = 1; slot <= peers; ++slot)
        {
            slots.claim (slot);
            processor->getConnectivity().setPeerIdentity (slot, "Peer " + juce::String (slot), juce::Time::currentTimeMillis());
            processor->getTransportSnapshot().setSlotLive (slot, true);
            for (int i = 0; i < chunksPerLane; ++i)
                slots.storeFor (slot)->put (chunkAt ((uint32_t) slot, i));
        }

        installEditorFactory();
        editor = dynamic_cast<PluginEditor*> (processor->createEditorIfNeeded());
        for (int i = 0; i < 20; ++i)
            tick();
        waitFor ([this] { return ! processor->getPeakCache().hasUnfinishedLanes(); });
        tick();
    }

    /** Until every chunk put is on disk (or shed by the writers' caps), as in a session that has
        run for two hours: the flush of the whole cache at once would otherwise stall the ticks
        measured on locks and page faults of the writer threads. */
    void waitForTheCacheOnDisk()
    {
        auto& transport = processor->getTransportSnapshot();
        const auto written = [&] {
            return transport.diskWritesDone.load() + transport.diskWritesDropped.load() + transport.diskWritesFailed.load();
        };
        for (int i = 0; i < 60000 && written() < (uint64_t) ((peers + 1) * chunksPerLane); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    ~FeedSession()
    {
        processor->editorBeingDeleted (editor);
        delete editor;
        for (int32_t slot = 1; slot <= peers; ++slot)
            processor->getTransportSnapshot().setSlotLive (slot, false);
        shell::releaseSharedUiClock();
    }

    void tick()
    {
        now += 50;
        shell::advanceSharedUiClock (50);
        editor->timerCallback();
    }

    void feed()
    {
        now += 50;
        EditorTestSeams::feedPlaylist (*editor, now);
    }
};

void BM_PlaylistFeedWhenNothingChanged (benchmark::State& state)
{
    FeedSession session;
    for (auto _ : state)
        session.feed();
}
BENCHMARK (BM_PlaylistFeedWhenNothingChanged)->Unit (benchmark::kMicrosecond);

void BM_PlaylistFeedWhenOneChunkArrived (benchmark::State& state)
{
    FeedSession session;
    auto& peaks = session.processor->getPeakCache();
    auto& store = *session.processor->getPeerSlots().storeFor (3);
    int index = chunksPerLane;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto published = peaks.publicationCount();
        store.put (chunkAt (3, index++));
        waitFor ([&] { return peaks.publicationCount() != published && ! peaks.hasUnfinishedLanes(); });
        state.ResumeTiming();
        session.feed();
    }
}
BENCHMARK (BM_PlaylistFeedWhenOneChunkArrived)->Unit (benchmark::kMicrosecond)->Iterations (100);

/** This thread's processor time: a tick's cost without the time other programs took the core. */
std::chrono::nanoseconds threadCpuTime()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds (now.tv_sec) + std::chrono::nanoseconds (now.tv_nsec);
}

/** Every tick of a long run, so the ticks where the slower gates fire are among them: the worst
    is reported beside the mean, in elapsed time and in this thread's processor time, and so is
    the tick one in a thousand ticks is slower than, which a busy machine's stray stalls pass by. */
void BM_EditorStatusTick (benchmark::State& state)
{
    FeedSession session;
    session.waitForTheCacheOnDisk();
    state.counters["on_disk"] = (double) session.processor->getTransportSnapshot().diskWritesDone.load();
    std::vector<double> cpuMicroseconds;
    cpuMicroseconds.reserve (1 << 22); // growing it inside the loop would stall the ticks measured
    std::chrono::nanoseconds worst {};
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto startCpu = threadCpuTime();
        session.tick();
        const auto cpu = threadCpuTime() - startCpu;
        worst = std::max (worst, std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start));
        cpuMicroseconds.push_back ((double) cpu.count() / 1000.0);
    }
    std::sort (cpuMicroseconds.begin(), cpuMicroseconds.end());
    state.counters["worst_us"] = (double) worst.count() / 1000.0;
    state.counters["worst_cpu_us"] = cpuMicroseconds.back();
    state.counters["p999_cpu_us"] = cpuMicroseconds[cpuMicroseconds.size() * 999 / 1000];
}
BENCHMARK (BM_EditorStatusTick)->Unit (benchmark::kMicrosecond)->MinTime (2.0);

/** From asking the processor for its editor to the editor's first frame drawn. */
void BM_EditorOpensToItsFirstFrame (benchmark::State& state)
{
    FeedSession session;
    session.processor->editorBeingDeleted (session.editor);
    delete session.editor;
    session.editor = nullptr;
    for (auto _ : state)
    {
        auto* editor = dynamic_cast<PluginEditor*> (session.processor->createEditorIfNeeded());
        const auto frame = editor->createComponentSnapshot (editor->getLocalBounds());
        benchmark::DoNotOptimize (frame);
        state.PauseTiming();
        session.processor->editorBeingDeleted (editor);
        delete editor;
        state.ResumeTiming();
    }
    session.editor = dynamic_cast<PluginEditor*> (session.processor->createEditorIfNeeded());
}
BENCHMARK (BM_EditorOpensToItsFirstFrame)->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace
