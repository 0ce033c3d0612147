// A slider dragged across its range in the settings dialog: 100 changes of the crossfade, one
// every few milliseconds as a drag delivers them, then the pause after it. The engine takes each
// change at once; the settings file is written once the drag pauses (goal: at most twice per
// drag). Reports the message-thread cost of one change and the file writes per drag.
#include "ScratchSettings.h"
#include <processor/plugin/PluginProcessor.h>

#include <base/SettingsStore.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace gantrook::rewrite;

constexpr int changesPerDrag = 100;

/** Runs the message loop for the given time, as the host's event loop would between events. */
void runMessagesFor (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

void BM_SettingsDragOf100Changes (benchmark::State& state)
{
    useScratchSettings ("vantrope-drag-bench");
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    auto& settings = appSettings();
    double changeSeconds = 0.0;
    int drags = 0;
    const auto writesBefore = settings.fileWrites();

    for (auto _ : state)
    {
        for (int step = 0; step < changesPerDrag; ++step)
        {
            const auto started = std::chrono::steady_clock::now();
            processor.setCrossfadeMs ((float) ((step + drags) % 21));
            changeSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            runMessagesFor (std::chrono::milliseconds (4));
        }
        runMessagesFor (std::chrono::milliseconds (PluginProcessor::settingsQuietMs + 100));
        ++drags;
    }

    state.counters["fileWritesPerDrag"] = (double) (settings.fileWrites() - writesBefore) / drags;
    state.counters["usPerChange"] = changeSeconds * 1.0e6 / (drags * changesPerDrag);
}
BENCHMARK (BM_SettingsDragOf100Changes)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
