// The whole capture road inside one host: a processor captures what the host plays into its
// store and its project cache; a new processor restored from the first one's saved state loads
// that cache and its own lane plays the takes back where they were played. Once driven by a
// host's blocks and play-head, once by the simulated transport in a process of its own.
#include "FreshProcess.h"
#include "ProcessorHarness.h"
#include "ScratchFolder.h"

#include <engine/cache/ProjectCacheFolders.h>
#include <processor/HostState.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int chunkSamples = 96000;            // four beats at 120 BPM
constexpr int capturedChunks = 3;
constexpr float laneGain = 0.8f;               // a lane mixer's default gain

/** Hann-windowed 1 kHz bursts at irregular places, none near a chunk boundary, so that the
    output matches the source at one lag only. */
float burstTone (int64_t position)
{
    constexpr int burstLength = 960;
    const auto withinChunk = position % chunkSamples;
    const auto chunk = position / chunkSamples;

    for (int k = 0; k < 6; ++k)
    {
        const auto start = 4000 + k * 14000 + (int64_t) ((chunk * 7 + k * k * 13) % 29) * 97;
        const auto offset = withinChunk - start;
        if (offset >= 0 && offset < burstLength)
        {
            const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) offset / (burstLength - 1));
            return (float) (0.5 * window * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (double) position / rate));
        }
    }
    return 0.0f;
}

float simulatedTone (int64_t position)
{
    return (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) position / rate));
}

/** The lag in [from, to] at which output best matches the source, scored over [0, length). */
int64_t bestLag (const std::vector<float>& output, const std::function<float (int64_t)>& source,
                 int64_t length, int64_t from, int64_t to)
{
    std::vector<std::pair<int64_t, float>> reference; // the source where it is not silent
    for (int64_t i = 0; i < length; ++i)
        if (const auto value = source (i); value != 0.0f)
            reference.emplace_back (i, value);

    int64_t best = -1;
    double bestScore = -1.0e300;
    for (auto lag = from; lag <= to; ++lag)
    {
        double score = 0.0;
        for (const auto& [i, value] : reference)
            if (i + lag >= 0 && i + lag < (int64_t) output.size())
                score += (double) output[(size_t) (i + lag)] * value;
        if (score > bestScore)
            bestScore = score, best = lag;
    }
    return best;
}

/** Output level relative to the source's over the range, with the output taken lag samples later. */
double gainAt (const std::vector<float>& output, const std::function<float (int64_t)>& source, int64_t lag, int64_t from, int64_t to)
{
    double outEnergy = 0.0, sourceEnergy = 0.0;
    for (auto i = from; i < to; ++i)
    {
        outEnergy += (double) output[(size_t) (i + lag)] * output[(size_t) (i + lag)];
        sourceEnergy += (double) source (i) * source (i);
    }
    return std::sqrt (outEnergy / sourceEnergy);
}

/** Plays capturedChunks chunks and a little more into a processor whose gate is open, waits
    until its encoder has stored them and its disk store has written them, and returns its state. */
juce::MemoryBlock captureAndSave (PluginProcessor& processor, const Host::Input& input)
{
    Host host (processor, rate, blockSize);
    host.prepare();
    processor.openCaptureGate ("chose to work solo");

    std::vector<float> output;
    host.play (capturedChunks * chunkSamples + chunkSamples / 2, input, &output);

    auto& transport = processor.getTransportSnapshot();
    EXPECT_TRUE (pumpMessagesUntil ([&] {
        return processor.getOwnStore().chunkCount() >= capturedChunks && transport.diskWritesDone.load() >= (uint64_t) capturedChunks;
    })) << "chunks stored: " << processor.getOwnStore().chunkCount() << ", written: " << transport.diskWritesDone.load();
    EXPECT_EQ (transport.framesDropped.load(), 0u);
    EXPECT_EQ (transport.diskWritesFailed.load(), 0u);

    processor.releaseResources();
    return stateOf (processor);
}

/** Restores a new processor from the state on a thread of the host's, as some hosts do, lets
    the message thread load the cache and returns channel 0 of what its own lane plays from
    the start of the project. */
std::vector<float> restoreAndPlay (const juce::MemoryBlock& state, const juce::String& savedProjectId)
{
    PluginProcessor restored;
    EXPECT_NE (restored.getProjectCacheId(), savedProjectId);

    EXPECT_TRUE (pumpMessagesUntil ([&] { return restored.isCacheLoaded(); }));
    const auto savedOwnFolder = gantrook::rewrite::engine::ownCacheFolder (restored.projectCacheDir().getSiblingFile (savedProjectId));

    std::thread hostThread ([&] { restored.setStateInformation (state.getData(), (int) state.getSize()); });
    hostThread.join();
    EXPECT_EQ (restored.getProjectCacheId(), savedProjectId) << "a save right after the restore must carry the restored project";

    // The switch of the cache belongs to the message thread, which has not run since: the host's
    // thread left the stores alone.
    EXPECT_TRUE (restored.isCacheLoaded());
    EXPECT_NE (restored.getOwnDiskStore().getRoot(), savedOwnFolder);
    EXPECT_EQ (restored.getOwnStore().chunkCount(), 0);

    EXPECT_TRUE (pumpMessagesUntil ([&] {
        return restored.isCacheLoaded() && restored.getOwnStore().chunkCount() >= capturedChunks
            && restored.getSelfMonitorMixer().enabled.load();
    }));
    EXPECT_EQ (restored.getOwnDiskStore().getRoot(), savedOwnFolder);

    Host host (restored, rate, blockSize);
    host.prepare();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return restored.getSelfMonitorMixer().publicationCount() > 0; }));

    std::vector<float> output;
    host.play (capturedChunks * chunkSamples, {}, &output);
    return output;
}
} // namespace

TEST (CaptureRoundTrip, HostBlocksAreCapturedIntoTheCacheAndARestoredInstancePlaysThemWhereTheyWerePlayed)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;

    juce::MemoryBlock state;
    juce::String projectId;
    juce::File ownFolder;
    {
        PluginProcessor first;
        projectId = first.getProjectCacheId();
        ownFolder = gantrook::rewrite::engine::ownCacheFolder (first.projectCacheDir());
        state = captureAndSave (first, [] (int, int64_t position) { return burstTone (position); });
    }

    ASSERT_GE (takeFiles (ownFolder), capturedChunks);
    EXPECT_TRUE (ownFolder.getChildFile ("0_0_0_0_3840.gkchunk").existsAsFile());
    EXPECT_TRUE (ownFolder.getChildFile ("0_0_0_3840_7680.gkchunk").existsAsFile());

    const auto output = restoreAndPlay (state, projectId);
    ASSERT_GE ((int64_t) output.size(), (int64_t) capturedChunks * chunkSamples);

    const auto lag = bestLag (output, burstTone, 2 * chunkSamples, -350, 350);
    EXPECT_NEAR ((double) lag, 0.0, 1.0) << "played where it was captured, the codec's delay taken out";
    EXPECT_NEAR (gainAt (output, burstTone, lag, 0, 2 * chunkSamples), laneGain, 0.05);
}

TEST (CaptureRoundTrip, AnInstanceClosedRightAfterAFastRenderStillStoresEveryWholeChunkItCaptured)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;

    // A host that renders faster than real time leaves the encoder seconds behind; closing the
    // instance at once must not throw away what was captured but not yet encoded.
    juce::File ownFolder;
    {
        PluginProcessor processor;
        ownFolder = gantrook::rewrite::engine::ownCacheFolder (processor.projectCacheDir());
        Host host (processor, rate, blockSize);
        host.prepare();
        processor.openCaptureGate ("chose to work solo");
        host.play (capturedChunks * chunkSamples + chunkSamples / 2, [] (int, int64_t position) { return burstTone (position); });
    }

    EXPECT_EQ (takeFiles (ownFolder), capturedChunks);
}

TEST (CaptureRoundTrip, TheSimulatedTransportCapturesItsToneAndARestoredInstancePlaysItInTime)
{
    const ScratchFolder scratch;
    const auto stateFile = isFreshProcess() ? juce::File (juce::SystemStats::getEnvironmentVariable ("VANTROPE_TEST_STATE_FILE", {}))
                                            : scratch / "state.bin";

    if (isFreshProcess())
    {
        // The simulated transport is read once per process: this copy runs with it on.
        const juce::ScopedJuceInitialiser_GUI messageLoop;
        PluginProcessor simulated;
        const auto state = captureAndSave (simulated, {});
        ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));
        return;
    }

    const auto outcome = runCurrentTestInFreshProcess (
        { { "VANTROPE_SIM_TRANSPORT", "440" }, { "VANTROPE_TEST_STATE_FILE", stateFile.getFullPathName().toStdString() } },
        scratch / "fresh-process.txt");
    ASSERT_TRUE (outcome.passed) << outcome.report;

    juce::MemoryBlock state;
    ASSERT_TRUE (stateFile.loadFileAsData (state));
    const auto document = gantrook::rewrite::decodeStateBlob (state.getData(), state.getSize());
    ASSERT_NE (document, nullptr);
    const auto savedProjectId = document->getStringAttribute ("projectCacheId");

    const juce::ScopedJuceInitialiser_GUI messageLoop;
    const auto output = restoreAndPlay (state, savedProjectId);
    ASSERT_GE ((int64_t) output.size(), (int64_t) capturedChunks * chunkSamples);

    // A pure tone matches every period (about 109 samples) over: the search spans less than one.
    const auto lag = bestLag (output, simulatedTone, chunkSamples, -50, 50);
    EXPECT_NEAR ((double) lag, 0.0, 1.0);
    EXPECT_NEAR (gainAt (output, simulatedTone, lag, 1000, 2 * chunkSamples), laneGain, 0.05);

    // The tone sounds from beat 0 on, not once the codec's delay has passed.
    double first = 0.0;
    for (int i = 0; i < 250; ++i)
        first += (double) output[(size_t) i] * output[(size_t) i];
    EXPECT_GT (std::sqrt (first / 250.0), 0.02);
}
