// Moving the cache root under running instances, and resetting a project's cache into its trash
// and back while takes keep arriving: no take may be lost or replaced by an older one.
#include "CacheTestChunks.h"
#include "ProcessorHarness.h"

#include <PrivateTmpfs.h>
#include <ScratchFolder.h>
#include <base/FileHelpers.h>
#include <engine/cache/ChunkDiskStore.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/chunks/CacheRoot.h>
#include <engine/connectivity/ConnectivityService.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;
using cache_test::audioChunk;
using cache_test::audioKey;

namespace
{
/** Puts takes into the own store from another thread, as the encoder does, until stopped;
    counts how many it put. */
class TakeWriter
{
public:
    TakeWriter (PluginProcessor& processor, int32_t firstIndex, int32_t limit = 5000)
        : thread ([this, &processor, firstIndex, limit] {
              for (int32_t i = firstIndex; ! stopRequested && i < firstIndex + limit; ++i)
              {
                  processor.getOwnStore().put (audioChunk (audioKey (i), (uint32_t) i));
                  written = i - firstIndex + 1;
                  std::this_thread::sleep_for (std::chrono::milliseconds (2)); // far faster than any encoder
              }
          })
    {
    }
    ~TakeWriter() { stop(); }
    int stop()
    {
        stopRequested = true;
        if (thread.joinable())
            thread.join();
        return written;
    }

private:
    std::atomic<bool> stopRequested { false };
    std::atomic<int> written { 0 };
    std::thread thread;
};

} // namespace

TEST (ProcessorCacheMaintenance, TwoInstancesFollowAMovedRootWithEveryTake)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    ScratchFolder scratch;
    PluginProcessor first;
    PluginProcessor second;
    ASSERT_TRUE (loaded (first) && loaded (second));

    first.getOwnStore().put (audioChunk (audioKey (0), 1));
    second.getOwnStore().put (audioChunk (audioKey (0), 2));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (first)) == 1 && takeFiles (ownFolder (second)) == 1; }));
    const auto oldFirst = first.projectCacheDir();
    const auto oldSecond = second.projectCacheDir();

    const auto newRoot = scratch / "moved cache";
    ASSERT_TRUE (cacheJobSucceeded (first, [&] { return first.applyCacheFolder (newRoot); }));
    ASSERT_TRUE (loaded (first) && loaded (second));

    for (auto* processor : { &first, &second })
    {
        EXPECT_EQ (processor->projectCacheDir().getParentDirectory(), newRoot);
        EXPECT_EQ (takeFiles (ownFolder (*processor)), 1);
        EXPECT_EQ (processor->getOwnStore().chunkCount(), 1);
    }
    EXPECT_FALSE (oldFirst.exists());
    EXPECT_FALSE (oldSecond.exists());
    EXPECT_TRUE (newRoot.getChildFile (".vantrope-cache").existsAsFile());

    // Both keep writing, and into the new root.
    second.getOwnStore().put (audioChunk (audioKey (1), 3));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (second)) == 2; }));

    // Back to the default root: everything comes along again.
    ASSERT_TRUE (cacheJobSucceeded (second, [&] { return second.applyCacheFolder ({}); }));
    ASSERT_TRUE (loaded (first) && loaded (second));
    EXPECT_EQ (first.projectCacheDir(), oldFirst);
    EXPECT_EQ (takeFiles (ownFolder (first)), 1);
    EXPECT_EQ (takeFiles (ownFolder (second)), 2);
    EXPECT_FALSE (newRoot.getChildFile (first.getProjectCacheId()).exists());
}

TEST (ProcessorCacheMaintenance, AnUnwritableTargetChangesNothing)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    ScratchFolder scratch;
    PluginProcessor processor;
    ASSERT_TRUE (loaded (processor));
    const auto root = gantrook::rewrite::cacheRootFolder();

    (scratch / "a file").create();
    const auto refused = cacheJob (processor, [&] { return processor.applyCacheFolder (scratch / "a file"); });
    ASSERT_TRUE (refused.has_value());
    EXPECT_FALSE (refused->ok);
    EXPECT_EQ (gantrook::rewrite::cacheRootFolder(), root);

    processor.getOwnStore().put (audioChunk (audioKey (0), 1));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == 1; })) << "the stores still write";
}

TEST (ProcessorCacheMaintenance, ResetUndoAndEmptyTrashWhileTakesArrive)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    ASSERT_TRUE (loaded (processor));
    const auto project = processor.projectCacheDir();
    auto& store = processor.getOwnStore();

    for (int32_t i = 0; i < 20; ++i)
        store.put (audioChunk (audioKey (i), (uint32_t) i));
    ASSERT_TRUE (gantrook::rewrite::createDirectoryTree (project.getChildFile ("files")));
    ASSERT_TRUE (project.getChildFile ("files/song.wav").create()); // the writer makes the project folder meanwhile
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == 20; }));

    // Takes keep arriving through the whole reset: each is either in the trash or still held.
    TakeWriter writer (processor, 1000);
    const auto reset = cacheJob (processor, [&] { return processor.resetToTrash(); }).value().reset;
    const int captured = writer.stop();

    ASSERT_TRUE (reset.ok) << reset.message;
    EXPECT_EQ (reset.trashFolder, project.getChildFile ("trash").getFullPathName());
    const auto trash = project.getChildFile ("trash");
    const int trashed = takeFiles (trash.getChildFile ("self"));
    EXPECT_EQ (trashed, reset.movedTakes);
    EXPECT_GE (trashed, 20);
    EXPECT_EQ (trashed - 20 + store.chunkCount(), captured) << "a take captured during the reset was lost";
    EXPECT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == store.chunkCount(); }));
    EXPECT_TRUE (trash.getChildFile ("files/song.wav").existsAsFile()) << "shared files wait in the trash";
    EXPECT_TRUE (processor.getTrashState().hasUndo);

    // A take recorded again since the reset stays current; the older one stays in the trash.
    store.put (audioChunk (audioKey (0), 777));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ownFolder (processor).getChildFile ("0_0_0_0_3840.gkchunk").existsAsFile(); }));

    const auto undo = cacheJob (processor, [&] { return processor.undoReset(); }).value().undo;
    ASSERT_TRUE (loaded (processor));
    EXPECT_TRUE (undo.ok) << undo.message;
    EXPECT_EQ (undo.keptNewerTakes, 1);
    EXPECT_EQ (undo.restoredTakes, trashed - 1);
    EXPECT_EQ (store.chunkCount(), captured + 20);
    EXPECT_TRUE (project.getChildFile ("files/song.wav").existsAsFile());
    EXPECT_TRUE (processor.getTrashState().hasUndo) << "the kept take keeps the trash";

    EXPECT_TRUE (processor.emptyTrash());
    EXPECT_FALSE (trash.exists());
    EXPECT_FALSE (processor.getTrashState().hasUndo);

    const auto nothing = cacheJob (processor, [&] { return processor.undoReset(); }).value().undo;
    EXPECT_FALSE (nothing.ok);
    EXPECT_EQ (nothing.message, "There is nothing left from the last reset to put back.");
}

TEST (ProcessorCacheMaintenance, AResetThatCannotStartKeepsEverything)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    ASSERT_TRUE (loaded (processor));
    const auto project = processor.projectCacheDir();
    processor.getOwnStore().put (audioChunk (audioKey (0), 1));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == 1; }));

    const auto inTheWay = project.getChildFile ("trash");
    ASSERT_TRUE (inTheWay.create());
    const auto blocked = cacheJob (processor, [&] { return processor.resetToTrash(); }).value().reset;
    EXPECT_FALSE (blocked.ok);
    EXPECT_EQ (blocked.message, "Something that is not a folder is in the way at " + inTheWay.getFullPathName());
    EXPECT_EQ (processor.getOwnStore().chunkCount(), 1);
    inTheWay.deleteFile();

    // A lane of an unnamed peer that the reset empties loses how it was mixed; a named peer's lane keeps it.
    auto& slots = processor.getPeerSlots();
    processor.getConnectivity().setPeerIdentity (1, "Ada", 1);
    ASSERT_EQ (slots.claim (2), 2);
    processor.attachDiskStores();
    slots.storeFor (2)->put (audioChunk (audioKey (0, 2), 5));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (project.getChildFile ("peer-2")) == 1; }));
    slots.get (1)->mainMixer.muted = true;
    slots.get (2)->mainMixer.muted = true;
    slots.get (2)->mainMixer.soloed = true;

    // A second reset replaces the first one's trash only once it has worked.
    ASSERT_TRUE (cacheJobSucceeded (processor, [&] { return processor.resetToTrash(); }));
    EXPECT_EQ (slots.storeFor (2)->chunkCount(), 0);
    EXPECT_FALSE (processor.isPeerLaneMuted (1));
    EXPECT_FALSE (processor.isPeerLaneSoloed (1));
    EXPECT_TRUE (processor.isPeerLaneMuted (0)) << "Ada's lane is still there";
    processor.getOwnStore().put (audioChunk (audioKey (1), 2));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == 1; }));
    const auto second = cacheJob (processor, [&] { return processor.resetToTrash(); }).value().reset;
    ASSERT_TRUE (second.ok);
    EXPECT_EQ (second.movedTakes, 1);
    EXPECT_EQ (takeFiles (project.getChildFile ("trash/self")), 1);
    EXPECT_FALSE (project.getChildFile ("trash.previous").exists());
}

TEST (ProcessorCacheMaintenance, MovingTheRootOntoAnotherFileSystemWhileTakesArriveLosesNoTake)
{
    // Entered before any processor thread starts, so that every one of them sees the mounts.
    std::string why;
    if (! testing_support::enterPrivateMountNamespace (why))
        GTEST_SKIP() << why << "; the move onto another file system is not tested";

    ScratchFolder scratch;
    testing_support::PrivateTmpfs roomy, tiny;
    ASSERT_TRUE (roomy.mount (scratch / "roomy", 256 * 1024, why) && tiny.mount (scratch / "tiny", 8, why)) << why;

    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor first;
    PluginProcessor second;
    ASSERT_TRUE (loaded (first) && loaded (second));

    // The second records key 0 twice: the newer take must stay current wherever the cache goes.
    const auto older = audioChunk (audioKey (0), 1);
    const auto newer = audioChunk (audioKey (0), 2);
    second.getOwnStore().put (older);
    second.getOwnStore().put (newer);
    for (int32_t i = 0; i < 10; ++i)
        first.getOwnStore().put (audioChunk (audioKey (i), 100 + (uint32_t) i));
    // The second's folder holds the newer take and, beside it, the older one.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (first)) == 10 && takeFiles (ownFolder (second)) == 2; }));
    const auto oldRoot = gantrook::rewrite::cacheRootFolder();

    // Too small for the projects: the move says so and nothing leaves the old root.
    const auto target = scratch / "tiny/cache";
    TakeWriter early (first, 500, 400);
    EXPECT_FALSE (cacheJobSucceeded (first, [&] { return first.applyCacheFolder (target); }));
    const int earlyTakes = early.stop();
    EXPECT_EQ (gantrook::rewrite::cacheRootFolder(), oldRoot);
    EXPECT_EQ (first.projectCacheDir().getParentDirectory(), oldRoot);
    EXPECT_FALSE (target.getChildFile (first.getProjectCacheId()).exists()) << "a partial copy was left in the new root";
    EXPECT_FALSE (target.getChildFile (second.getProjectCacheId()).exists());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (first)) == 10 + earlyTakes; })) << "the stores write on in the old root";

    // Onto the roomy one: copied, checked, and followed by both, with takes arriving throughout.
    const auto moved = scratch / "roomy/cache";
    TakeWriter writer (first, 10000, 400);
    ASSERT_TRUE (cacheJobSucceeded (first, [&] { return first.applyCacheFolder (moved); }));
    const int captured = writer.stop();
    ASSERT_TRUE (loaded (first) && loaded (second));

    for (auto* processor : { &first, &second })
        EXPECT_EQ (processor->projectCacheDir().getParentDirectory(), moved);
    const int firstTakes = 10 + earlyTakes + captured;
    EXPECT_EQ (first.getOwnStore().chunkCount(), firstTakes);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (first)) == firstTakes; })) << "a take was lost in the move";
    EXPECT_FALSE (oldRoot.getChildFile (first.getProjectCacheId()).exists());
    EXPECT_FALSE (oldRoot.getChildFile (second.getProjectCacheId()).exists());

    EXPECT_TRUE (second.getOwnStore().containsWithHash (newer.key, newer.contentHash)) << "an older copy replaced the newer take";
    gantrook::rewrite::engine::ChunkStore onDisk;
    {
        gantrook::rewrite::engine::ChunkDiskStore reader;
        reader.loadInto (onDisk, ownFolder (second), -1, false);
        onDisk.setBackend (nullptr);
        reader.stop();
    }
    EXPECT_TRUE (onDisk.containsWithHash (newer.key, newer.contentHash)) << "the moved file holds an older take";
}

// The long cache work runs on a worker: the call returns at once, the instance keeps capturing
// into memory, whatever would touch the disk stores meanwhile waits for the job, a second job is
// refused, and an instance going away during a job waits for it rather than pulling the stores
// from under it.
TEST (ProcessorCacheMaintenance, CacheJobsRunOnTheirWorkerOneAtATime)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    ScratchFolder scratch;
    PluginProcessor processor;
    auto other = std::make_unique<PluginProcessor>();
    ASSERT_TRUE (loaded (processor) && loaded (*other));
    for (int32_t i = 0; i < 200; ++i)
        processor.getOwnStore().put (audioChunk (audioKey (i), (uint32_t) i + 1));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == 200; }));

    std::vector<PluginProcessor::CacheJobOutcome> finished;
    processor.onCacheJobFinished = [&] (const auto& outcome) { finished.push_back (outcome); };
    ASSERT_TRUE (processor.applyCacheFolder (scratch / "elsewhere"));
    EXPECT_TRUE (finished.empty()) << "the outcome comes later, on the message thread";
    EXPECT_TRUE (processor.isCacheJobRunning()) << "until its outcome is told";

    EXPECT_FALSE (processor.undoReset());
    EXPECT_FALSE (processor.stopDiskStores());
    EXPECT_FALSE (processor.emptyTrash());
    EXPECT_FALSE (processor.removePeerLane (processor.getPrimaryPeerSlot()));

    // The host prepares meanwhile: the stores are attached once the job is done.
    processor.prepareToPlay (48000.0, 512);
    processor.getOwnStore().put (audioChunk (audioKey (500), 9));

    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! finished.empty(); }));
    EXPECT_EQ (finished[0].job, PluginProcessor::CacheJob::moveRoot);
    EXPECT_TRUE (finished[0].ok);
    ASSERT_TRUE (loaded (processor) && loaded (*other));
    EXPECT_FALSE (processor.isCacheJobRunning());
    EXPECT_FALSE (other->isCacheJobRunning());
    EXPECT_EQ (processor.projectCacheDir().getParentDirectory(), scratch / "elsewhere");
    EXPECT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == 201; }))
        << "the take captured during the move reaches the new root";
    EXPECT_TRUE (processor.getOwnDiskStore().isRunning());

    // An instance that goes away while its job runs waits for it.
    ASSERT_TRUE (other->stopDiskStores());
    other.reset();
    EXPECT_TRUE (processor.stopDiskStores()) << "this instance's stores were never the other one's job";
    ASSERT_TRUE (pumpMessagesUntil ([&] { return finished.size() == 2; }));
    EXPECT_EQ (finished[1].job, PluginProcessor::CacheJob::stopDiskStores);
    processor.onCacheJobFinished = nullptr;
}
