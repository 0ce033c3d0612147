#include <base/DiagnosticsLog.h>
#include <base/Utf8.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace gantrook::rewrite;

namespace
{
const juce::String typicalMessage ("PROC[HUB:1a2b] ENCODER: chunk 1234 stream 0 ticks 96000..99840 bytes 18211");

void BM_FormatLogLine (benchmark::State& state)
{
    const auto now = juce::Time::getCurrentTime();
    for (auto _ : state)
        benchmark::DoNotOptimize (formatLogLine (now, typicalMessage));
}
BENCHMARK (BM_FormatLogLine);

// One whole log call: time stamp, lock, open, append, close.
void BM_LogDiagnostic (benchmark::State& state)
{
    // The log's place is fixed at the first call in the process; the library may run this function
    // several times, so the folder is made again for each run and removed after it.
    static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getNonexistentChildFile ("vantrope-log-bench", {}, false);
    setenv ("VANTROPE_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
    folder.createDirectory();
    if (diagnosticsLogFile().getParentDirectory() != folder)
    {
        state.SkipWithError ("the log was opened elsewhere before the benchmark");
        return;
    }
    for (auto _ : state)
        logDiagnostic (typicalMessage);
    state.counters["logBytes"] = static_cast<double> (diagnosticsLogFile().getSize());
    folder.deleteRecursively();
}
BENCHMARK (BM_LogDiagnostic);

void BM_SanitizeUtf8 (benchmark::State& state)
{
    juce::String text;
    while (text.getNumBytesAsUTF8() < 256)
        text << juce::String::fromUTF8 ("Chat: caf\xc3\xa9 \xe2\x82\xac\t\xf0\x9f\x8e\xb8 take 3\n");
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    for (auto _ : state)
        benchmark::DoNotOptimize (sanitizeUtf8 (bytes, size));
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (size));
}
BENCHMARK (BM_SanitizeUtf8);
} // namespace
