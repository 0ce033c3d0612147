// The processor's 30-second upkeep, run on a clock the test sets: file parts that no live shared
// file refers to leave the stores and the cache folders after their grace, and settings saved by
// other processes are taken up.
#include "CacheTestChunks.h"
#include "ProcessorHarness.h"

#include <base/SettingsStore.h>
#include <engine/cache/ProjectCacheFolders.h>

#include <gtest/gtest.h>

using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;

namespace
{
// Passes are given as offsets from this moment, so no result depends on the real time.
constexpr int64_t startMs = 1'700'000'000'000;
constexpr uint16_t orphanStream = 7;
constexpr uint16_t liveStream = 8;
constexpr uint16_t peerOrphanStream = 3;

juce::File ownPartFile (const PluginProcessor& processor, uint16_t stream)
{
    // The name is built from the chunk's key: peer, stream, kind, start and end. Part 0 of own
    // stream 7 is therefore 0_7_2_0_1, and this has to change together with filePartKey.
    return gantrook::rewrite::engine::ownCacheFolder (processor.projectCacheDir())
        .getChildFile ("0_" + juce::String (stream) + "_2_0_1.gkchunk");
}

/** A processor on the test's clock holding file parts: two own streams (one of them a live shared
    file) and one in the pre-claimed peer slot 1. */
struct PruneScene
{
    // Declared before the processor, whose clock reads it: it is then built first and destroyed
    // last. It is atomic so that a read from another thread is well defined.
    std::atomic<int64_t> now { startMs };
    PluginProcessor processor { gantrook::rewrite::DeliverableVariant::audio, [this] { return now.load(); } };

    PruneScene()
    {
        // Only own stream 8 is named as live. Own stream 7 and the peer's stream 3 are missing
        // from the answer, which is what makes them orphans.
        processor.setLiveFileStreamsSource ([] {
            PluginProcessor::LiveFileStreams live;
            live[0] = { liveStream };
            return live;
        });
        // The parts are put only once the cache has loaded. A constructor cannot use ASSERT, so a
        // timeout is recorded and the set-up goes on.
        EXPECT_TRUE (pumpMessagesUntil ([this] { return processor.isCacheLoaded(); }));
        auto& own = processor.getOwnStore();
        own.put (cache_test::filePartChunk (cache_test::filePartKey (orphanStream, 0), "orphaned part"));
        own.put (cache_test::filePartChunk (cache_test::filePartKey (liveStream, 0), "shared part"));
        processor.getPeerSlots().storeFor (1)->put (cache_test::filePartChunk (cache_test::filePartKey (peerOrphanStream, 0, 1), "peer part"));
        // Waits for the file to be written, as a later check that it is gone would otherwise pass
        // without any deletion.
        EXPECT_TRUE (pumpMessagesUntil ([this] { return ownPartFile (processor, orphanStream).existsAsFile(); }));
    }

    int ownParts (uint16_t stream) { return (int) processor.getOwnStore().countFileParts (0, stream); }
    int peerParts() { return (int) processor.getPeerSlots().storeFor (1)->countFileParts (1, peerOrphanStream); }

    // Moves the clock and runs the pass directly, so no test waits for the 30-second timer.
    void passAt (int64_t msAfterStart)
    {
        now = startMs + msAfterStart;
        processor.runOrphanPrunePass();
    }
};
} // namespace

TEST (ProcessorTimers, OrphanedFilePartsGoNinetySecondsAfterTheyAreFirstSeenOnceTheProjectIsKnown)
{
    // Has to exist before the scene, whose constructor already pumps messages, and outlive the
    // processor in it.
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PruneScene scene;
    EXPECT_TRUE (scene.processor.isOrphanPruneTimerRunning());

    struct Step
    {
        int64_t atMs;
        int ownOrphans;
        int peerOrphans;
        const char* why;
    };
    // The grace counts from the pass that first sees the orphan, not from construction. That is
    // the one at 90000, so 179999 is one millisecond short and 180000, exactly 90000 later,
    // removes the parts.
    const Step steps[] = {
        { 30000, 1, 1, "the host may still restore the project's shared files" },
        { 90000, 1, 1, "90 s after construction: first seen orphaned now" },
        { 90000 + 89999, 1, 1, "within the grace" },
        { 180000, 0, 0, "the grace has passed" },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.why);
        scene.passAt (step.atMs);
        EXPECT_EQ (scene.ownParts (orphanStream), step.ownOrphans);
        EXPECT_EQ (scene.peerParts(), step.peerOrphans);
        EXPECT_EQ (scene.ownParts (liveStream), 1) << "a live shared file is never pruned";
    }

    // The store drops the part within the pass, but the file may go later, hence the wait.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! ownPartFile (scene.processor, orphanStream).exists(); }))
        << "the pruned part leaves the cache folder too";
    EXPECT_TRUE (ownPartFile (scene.processor, liveStream).existsAsFile());
}

TEST (ProcessorTimers, ARestoredProjectStartsPruningAtOnce)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PruneScene scene;
    // The processor gets its own state back. Any restored state makes the project known, which
    // ends the 90-second wait after construction.
    const auto state = stateOf (scene.processor);
    scene.processor.setStateInformation (state.getData(), (int) state.getSize());

    // The first pass only notes the orphans, already one second after the start; the second comes
    // exactly one grace later and removes them.
    scene.passAt (1000);
    scene.passAt (1000 + 90000);
    EXPECT_EQ (scene.ownParts (orphanStream), 0);
    EXPECT_EQ (scene.peerParts(), 0);
    EXPECT_EQ (scene.ownParts (liveStream), 1);
}

TEST (ProcessorTimers, APassTakesUpWhatAnotherProcessSaved)
{
    PluginProcessor processor;
    auto& settings = gantrook::rewrite::appSettings();
    // A second store on the same file plays the other process: what it saves is on disk, but the
    // processor's settings still hold what they read before.
    gantrook::rewrite::SettingsStore otherProcess (settings.file());
    otherProcess.setValue ("brokerBase", "https://pairing.example");
    ASSERT_TRUE (otherProcess.save());
    EXPECT_EQ (settings.getValue ("brokerBase"), "");

    // The pass that prunes also rereads the settings file, so the value shows without a restart.
    processor.runOrphanPrunePass();
    EXPECT_EQ (settings.getValue ("brokerBase"), "https://pairing.example");
}
