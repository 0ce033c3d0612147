// The cache root watched while an instance runs: a root that vanishes, loses its marker or comes
// back, as the editor hears of it, and the takes written once the root works again.
#include "CacheTestChunks.h"
#include "ProcessorHarness.h"

#include <ScratchFolder.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/chunks/CacheRoot.h>

#include <gtest/gtest.h>

#include <atomic>

using gantrook::rewrite::PluginProcessor;
using Health = PluginProcessor::CacheHealth;
using namespace processor_testing;
using cache_test::audioChunk;
using cache_test::audioKey;

namespace
{
/** A processor on a clock the test moves; a check is done once it reports the clock's time. */
struct ClockedProcessor
{
    std::atomic<int64_t> now { juce::Time::currentTimeMillis() };
    PluginProcessor processor { gantrook::rewrite::DeliverableVariant::audio, [this] { return now.load(); } };
    int changes = 0;

    ClockedProcessor()
    {
        processor.onCacheHealthChanged = [this] { ++changes; };
    }

    void advance (int64_t ms) { now += ms; }

    bool checkedNow()
    {
        return pumpMessagesUntil ([this] { return processor.lastCacheCheckMs() == now.load(); });
    }

    bool check (bool force, bool probe)
    {
        processor.checkCacheRootHealth (force, probe);
        return checkedNow();
    }

    /** Lets posted follow-ups (the editor's callback) run. */
    void settle() { pumpMessagesFor (std::chrono::milliseconds (50)); }
};
} // namespace

TEST (ProcessorCacheHealth, AMarkedRootThatLosesItsMarkerStaysLatchedUntilAnotherRootIsChosen)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    ScratchFolder scratch;
    ClockedProcessor clocked;
    auto& processor = clocked.processor;
    ASSERT_TRUE (clocked.checkedNow()) << "every scan checks the root";
    EXPECT_EQ (processor.cacheHealth(), Health::ok);

    const auto chosen = scratch / "chosen";
    clocked.advance (1000);
    ASSERT_TRUE (cacheJobSucceeded (processor, [&] { return processor.applyCacheFolder (chosen); }));
    ASSERT_TRUE (clocked.checkedNow());
    EXPECT_EQ (processor.cacheHealth(), Health::ok);
    const auto marker = chosen.getChildFile (".vantrope-cache");
    ASSERT_TRUE (marker.existsAsFile());

    // Within five seconds of the last check an unforced check does nothing.
    ASSERT_TRUE (marker.deleteFile());
    const auto lastCheck = processor.lastCacheCheckMs();
    clocked.advance (4999);
    processor.checkCacheRootHealth (false, false);
    clocked.settle();
    EXPECT_EQ (processor.lastCacheCheckMs(), lastCheck);

    clocked.advance (1);
    ASSERT_TRUE (clocked.check (false, false));
    EXPECT_EQ (processor.cacheHealth(), Health::markerMissing);
    EXPECT_FALSE (processor.isCacheLatchedButUsable());
    EXPECT_TRUE (processor.takeCacheWentBadNotice());
    EXPECT_FALSE (processor.takeCacheWentBadNotice()) << "the warning is shown once";
    clocked.settle();
    EXPECT_EQ (clocked.changes, 1);

    // The timer probes a root that is not ok: the marker comes back, the latch stays.
    const auto probes = processor.lastCacheProbeMs();
    clocked.advance (30000);
    processor.runOrphanPrunePass();
    ASSERT_TRUE (clocked.checkedNow());
    EXPECT_GT (processor.lastCacheProbeMs(), probes);
    EXPECT_TRUE (marker.existsAsFile());
    EXPECT_EQ (processor.cacheHealth(), Health::markerMissing);
    EXPECT_TRUE (processor.isCacheLatchedButUsable());

    // Latched but usable: probed again only after ten minutes.
    const auto latchedProbe = processor.lastCacheProbeMs();
    clocked.advance (30000);
    processor.runOrphanPrunePass();
    ASSERT_TRUE (clocked.checkedNow());
    EXPECT_EQ (processor.lastCacheProbeMs(), latchedProbe);
    clocked.advance (600000);
    processor.runOrphanPrunePass();
    ASSERT_TRUE (clocked.checkedNow());
    EXPECT_EQ (processor.lastCacheProbeMs(), clocked.now.load());
    EXPECT_EQ (processor.cacheHealth(), Health::markerMissing);

    // Choosing a root clears the latch.
    clocked.advance (1000);
    ASSERT_TRUE (cacheJobSucceeded (processor, [&] { return processor.applyCacheFolder (scratch / "another"); }));
    ASSERT_TRUE (clocked.checkedNow());
    EXPECT_EQ (processor.cacheHealth(), Health::ok);
    EXPECT_FALSE (processor.isCacheLatchedButUsable());
    clocked.settle();
    EXPECT_EQ (clocked.changes, 2);
}

TEST (ProcessorCacheHealth, TakesMissedWhileTheRootWasGoneAreWrittenWhenItReturns)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    ScratchFolder scratch;
    ClockedProcessor clocked;
    auto& processor = clocked.processor;
    ASSERT_TRUE (clocked.checkedNow());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor.isCacheLoaded(); }));

    const auto root = gantrook::rewrite::cacheRootFolder();
    const auto own = gantrook::rewrite::engine::ownCacheFolder (processor.projectCacheDir());
    processor.getOwnStore().put (audioChunk (audioKey (0), 1));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (own) == 1; }));

    // The drive goes away: a file now sits where the root was.
    const auto aside = scratch / "root aside";
    ASSERT_TRUE (root.moveFileTo (aside));
    ASSERT_TRUE (root.create());
    clocked.advance (1000);
    ASSERT_TRUE (clocked.check (true, true));
    EXPECT_EQ (processor.cacheHealth(), Health::unavailable);
    EXPECT_TRUE (processor.takeCacheWentBadNotice());

    const auto failedBefore = processor.getTransportSnapshot().diskWritesFailed.load();
    processor.getOwnStore().put (audioChunk (audioKey (1), 2));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor.getTransportSnapshot().diskWritesFailed.load() > failedBefore; }));

    // A check without a probe sees the folder but cannot tell it works: the timer probes.
    ASSERT_TRUE (root.deleteFile());
    ASSERT_TRUE (aside.moveFileTo (root));
    clocked.advance (30000);
    processor.runOrphanPrunePass();
    ASSERT_TRUE (clocked.checkedNow());
    EXPECT_EQ (processor.cacheHealth(), Health::ok);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return takeFiles (own) == 2; })) << "the take missed meanwhile was never written";
    EXPECT_EQ (processor.getOwnStore().chunkCount(), 2);
    clocked.settle();
    EXPECT_EQ (clocked.changes, 2);
}
