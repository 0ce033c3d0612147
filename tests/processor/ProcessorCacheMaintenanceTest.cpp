// Moving the cache root under running instances, and resetting a project's cache into its trash
// and back while takes keep arriving: no take may be lost or replaced by an older one.
#include "CacheTestChunks.h"
#include "ProcessorHarness.h"

#include <ScratchFolder.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/chunks/CacheRoot.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;
using cache_test::audioChunk;
using cache_test::audioKey;

namespace
{
int takeFiles (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFiles, "*.gkchunk");
}

juce::File ownFolder (const PluginProcessor& processor)
{
    return gantrook::rewrite::engine::ownCacheFolder (processor.projectCacheDir());
}

bool loaded (PluginProcessor& processor)
{
    return pumpMessagesUntil ([&] { return processor.isCacheLoaded(); });
}

/** Puts takes into the own store from another thread, as the encoder does, until stopped;
    counts how many it put. */
class TakeWriter
{
public:
    TakeWriter (PluginProcessor& processor, int32_t firstIndex)
        : thread ([this, &processor, firstIndex] {
              for (int32_t i = firstIndex; ! stopRequested && i < firstIndex + 5000; ++i)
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
    ASSERT_TRUE (first.applyCacheFolder (newRoot));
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
    ASSERT_TRUE (second.applyCacheFolder ({}));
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
    EXPECT_FALSE (processor.applyCacheFolder (scratch / "a file"));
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
    project.getChildFile ("files/song.wav").create();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == 20; }));

    // Takes keep arriving through the whole reset: each is either in the trash or still held.
    TakeWriter writer (processor, 1000);
    const auto reset = processor.resetToTrash();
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

    const auto undo = processor.undoReset();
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

    const auto nothing = processor.undoReset();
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
    const auto blocked = processor.resetToTrash();
    EXPECT_FALSE (blocked.ok);
    EXPECT_EQ (blocked.message, "Something that is not a folder is in the way at " + inTheWay.getFullPathName());
    EXPECT_EQ (processor.getOwnStore().chunkCount(), 1);
    inTheWay.deleteFile();

    // A second reset replaces the first one's trash only once it has worked.
    ASSERT_TRUE (processor.resetToTrash().ok);
    processor.getOwnStore().put (audioChunk (audioKey (1), 2));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == 1; }));
    const auto second = processor.resetToTrash();
    ASSERT_TRUE (second.ok);
    EXPECT_EQ (second.movedTakes, 1);
    EXPECT_EQ (takeFiles (project.getChildFile ("trash/self")), 1);
    EXPECT_FALSE (project.getChildFile ("trash.previous").exists());
}
