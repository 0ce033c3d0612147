// A settings change costs one synchronous read-merge-write of the whole file on the changing thread
// (the message thread), flushed to disk; a read is served from memory. Figures for a file of the
// usual few dozen keys.
#include <base/SettingsStore.h>

#include <benchmark/benchmark.h>

namespace
{
constexpr int usualKeyCount = 30;

juce::File freshFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("vantrope-settings-bench", {}, false);
    folder.createDirectory();
    return folder;
}

void fill (gantrook::rewrite::SettingsStore& store)
{
    for (int i = 0; i < usualKeyCount; ++i)
        store.setValue ("key" + juce::String (i), "value of a usual length " + juce::String (i));
    store.saveIfNeeded();
}
} // namespace

static void BM_SettingsRead (benchmark::State& state)
{
    const auto folder = freshFolder();
    {
        gantrook::rewrite::SettingsStore store (folder.getChildFile ("Vantrope.settings"));
        fill (store);
        for (auto _ : state)
            benchmark::DoNotOptimize (store.getIntValue ("key17", 0));
    }
    folder.deleteRecursively();
}
BENCHMARK (BM_SettingsRead);

static void BM_SettingsChangeAndSave (benchmark::State& state)
{
    const auto folder = freshFolder();
    {
        gantrook::rewrite::SettingsStore store (folder.getChildFile ("Vantrope.settings"));
        fill (store);
        int value = 0;
        for (auto _ : state)
        {
            store.setValue ("themeId", ++value % 9);
            benchmark::DoNotOptimize (store.saveIfNeeded());
        }
    }
    folder.deleteRecursively();
}
BENCHMARK (BM_SettingsChangeAndSave)->Unit (benchmark::kMillisecond);
