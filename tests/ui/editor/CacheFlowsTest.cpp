// The Cache tab's flows on a real project cache: reset, undo and the trash while takes keep
// arriving, the cache folder's health as the folder goes away and comes back, and a large move
// that runs on the processor's worker while the status tick keeps showing how far it has come.
#include "SettingsFlowRig.h"

#include <CacheTestChunks.h>
#include <PrivateTmpfs.h>
#include <ScratchFolder.h>

#include <engine/cache/ProjectCacheFolders.h>
#include <engine/chunks/CacheRoot.h>
#include <ui/widgets/GKToast.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace settings_flows;
using cache_test::audioChunk;
using cache_test::audioKey;

namespace
{
// Counts direct children only, so takes in subfolders are left out. A folder that does not exist
// counts as 0, which lets callers poll before it has been created.
int takeFiles (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFiles, "*.gkchunk");
}

// The path is asked for on each call, because the project cache moves when the cache root changes.
juce::File ownFolder (const PluginProcessor& processor)
{
    return engine::ownCacheFolder (processor.projectCacheDir());
}

/** Puts takes into the own store from another thread, as the encoder does, until stopped. */
class TakeWriter
{
public:
    TakeWriter (PluginProcessor& processor, int32_t firstIndex)
        : thread ([this, &processor, firstIndex] {
              // The upper bound keeps a test that never calls stop from writing forever. With a
              // pause of 2 ms after each take, 5000 takes last at least ten seconds.
              for (int32_t i = firstIndex; ! stopRequested && i < firstIndex + 5000; ++i)
              {
                  // The count is raised after put has returned, so it covers completed takes only.
                  // With firstIndex 1000, finishing index 1000 sets it to 1.
                  processor.getOwnStore().put (audioChunk (audioKey (i), (uint32_t) i));
                  written = i - firstIndex + 1;
                  std::this_thread::sleep_for (std::chrono::milliseconds (2));
              }
          })
    {
    }
    // A failed ASSERT leaves the test early. Without this join, destroying a thread that is still
    // joinable would terminate the whole program.
    ~TakeWriter() { stop(); }
    // May be called more than once: the joinable check skips the second join. The count is read
    // after the join, so it is final and no further take can arrive.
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
    // Must stay the last member. Members are initialised in declaration order, and the thread
    // starts running at once and uses both atomics above.
    std::thread thread;
};

// Cuts the text at the last percent sign and keeps what follows the last space before it. "copied
// 37% of it" becomes "copied 37", then "37", and gives 37. Spaces in a folder name earlier in the
// line do no harm. A last word that is not a number gives 0.
int percentIn (const juce::String& text)
{
    return text.upToLastOccurrenceOf ("%", false, false).fromLastOccurrenceOf (" ", false, false).getIntValue();
}

/** Back to the default root, so that the tests after this one find the cache where it was. */
void useDefaultRoot (FlowRig& rig)
{
    rig.cache.useDefaultCacheFolder();
    // The assertion returns from this helper only. The calling test goes on after it, although it
    // is marked as failed.
    ASSERT_TRUE (rig.cacheJobEnded());
    EXPECT_EQ (cacheRootFolder(), defaultCacheRoot());
}
} // namespace

TEST (CacheFlows, ResetUndoAndEmptyTrashAskFirstAndTellTheTruthWhileTakesArrive)
{
    FlowRig rig;
    auto& processor = rig.processor;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor.isCacheLoaded(); }));
    const auto project = processor.projectCacheDir();
    const auto trash = project.getChildFile ("trash");

    rig.cache.confirmCacheReset();
    EXPECT_TRUE (rig.questions.empty()) << "nothing cached: no question";
    ASSERT_EQ (rig.toasts.size(), 1u);
    EXPECT_EQ (rig.lastToast().title, "Nothing to reset");

    auto& store = processor.getOwnStore();
    // Twenty own takes with keys 0 to 19, and three more in peer slot 2 below, give the total of
    // 23 that the later counts build on.
    for (int32_t i = 0; i < 20; ++i)
        store.put (audioChunk (audioKey (i), (uint32_t) i));
    auto& slots = processor.getPeerSlots();
    ASSERT_EQ (slots.claim (2), 2);
    processor.attachDiskStores();
    for (int32_t i = 0; i < 3; ++i)
        slots.storeFor (2)->put (audioChunk (audioKey (i, 2), 50 + (uint32_t) i));
    ASSERT_TRUE (project.getChildFile ("files/song.wav").create());
    // put returns before the file is on disk, so the test waits for all the files. The question
    // and the trash counts below rely on them being there.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == 20 && takeFiles (project.getChildFile ("peer-2")) == 3; }));

    // The question waits; a second click meanwhile asks nothing more.
    rig.cache.confirmCacheReset();
    rig.cache.confirmCacheReset();
    ASSERT_EQ (rig.questions.size(), 1u);
    EXPECT_TRUE (rig.cache.isCacheResetConfirmOpen());
    EXPECT_EQ (rig.questions[0].title, "Delete this project's cached audio?");
    EXPECT_TRUE (rig.questions[0].message.startsWith ("This removes every take cached for this project: You (20 takes), Peer 2 (3 takes)."))
        << rig.questions[0].message;

    // OK, while takes keep arriving.
    TakeWriter writer (processor, 1000);
    // The writer began at key 1000, clear of keys 0 to 19, so each new take adds one to the store
    // instead of replacing an earlier one.
    rig.heldAnswer (true);
    EXPECT_FALSE (rig.cache.isCacheResetConfirmOpen());
    EXPECT_EQ (rig.recoveryLine(), juce::String::fromUTF8 ("Moving the takes into the trash folder\xe2\x80\xa6"));
    ASSERT_TRUE (rig.cacheJobEnded());
    // The writer is stopped only after the job has ended, so takes arrive before, during and after
    // the move into the trash.
    const int captured = writer.stop();

    const auto& reset = rig.lastToast();
    // At least 23 takes were on disk before the question was answered. Any above that are new
    // takes that the reset also caught, so the exact number varies from run to run.
    const int trashed = takeFiles (trash.getChildFile ("self")) + takeFiles (trash.getChildFile ("peer-2"));
    EXPECT_GE (trashed, 23);
    EXPECT_EQ (reset.title, "Cache reset");
    EXPECT_EQ (reset.body, shell::takeCountText (trashed) + " moved to the trash folder in this project's cache. Undo puts them back.");
    EXPECT_TRUE (reset.sticky);
    EXPECT_EQ (reset.actionLabel, "Undo");
    EXPECT_EQ (slots.storeFor (2)->chunkCount(), 0);
    EXPECT_FALSE (project.getChildFile ("files").exists());
    EXPECT_TRUE (trash.getChildFile ("files/song.wav").existsAsFile());
    // Accounts for each take the writer stored: it is either in the trash or still in the store.
    // If 30 were written and 12 of them trashed, "self" holds 32 files, 32 - 20 is 12, the store
    // holds 18, and 12 + 18 is 30 again.
    EXPECT_EQ (takeFiles (trash.getChildFile ("self")) - 20 + store.chunkCount(), captured) << "a take captured during the reset was lost";
    EXPECT_TRUE (rig.recoveryLine().startsWith (shell::takeCountText (trashed) + " (")) << rig.recoveryLine();
    // The indices follow the tab's button order, so a button inserted earlier shifts them. Both
    // buttons depend on there being something in the trash, and are checked again as disabled
    // after the undo.
    EXPECT_TRUE (rig.dialog.cache().buttons()[6]->isEnabled() && rig.dialog.cache().buttons()[7]->isEnabled());

    // The toast's Undo puts everything back.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == store.chunkCount(); }));
    reset.onAction();
    EXPECT_EQ (rig.cache.pendingJob(), PluginProcessor::CacheJob::undoReset);
    ASSERT_TRUE (rig.cacheJobEnded());
    // The undo puts files back on disk, and the store has to load them again before its count
    // means anything.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor.isCacheLoaded(); }));
    EXPECT_EQ (rig.lastToast().title, "Cache restored");
    EXPECT_EQ (rig.lastToast().body, shell::takeCountText (trashed) + " restored.");
    // The three peer takes are not part of this number, because they belong to the store of slot
    // 2.
    EXPECT_EQ (store.chunkCount(), captured + 20);
    EXPECT_TRUE (project.getChildFile ("files/song.wav").existsAsFile());
    EXPECT_FALSE (trash.exists());
    EXPECT_EQ (rig.recoveryLine(), "Nothing to restore.");
    EXPECT_FALSE (rig.dialog.cache().buttons()[6]->isEnabled() || rig.dialog.cache().buttons()[7]->isEnabled());

    // A later Undo finds nothing; "Empty trash folder" without a trash asks nothing.
    rig.cache.undoCacheReset();
    ASSERT_TRUE (rig.cacheJobEnded());
    EXPECT_EQ (rig.lastToast().title, "Nothing to undo");
    EXPECT_EQ (rig.lastToast().body, "There is nothing left from the last reset to put back.");
    const auto questions = rig.questions.size();
    rig.cache.confirmEmptyTrash();
    EXPECT_EQ (rig.questions.size(), questions);

    // Reset again and empty the trash for good.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == captured + 20; }));
    // Two answers are queued in advance: the first is used up by the reset, the second by emptying
    // the trash.
    rig.confirmAnswers = { true, true };
    rig.cache.confirmCacheReset();
    ASSERT_TRUE (rig.cacheJobEnded());
    ASSERT_TRUE (trash.isDirectory());
    // All own takes, the captured ones included, plus the three of the peer. Nothing is being
    // written now, so the number is exact, unlike in the first reset.
    EXPECT_EQ (processor.getTrashState().takeCount, captured + 23);
    // The toast and the folder are checked without waiting for a job, so emptying has to be
    // finished when this call returns.
    rig.cache.confirmEmptyTrash();
    EXPECT_EQ (rig.questions.back().title, "Empty the trash folder?");
    EXPECT_TRUE (rig.questions.back().message.startsWith (shell::takeCountText (captured + 23) + " from the last cache reset"));
    EXPECT_EQ (rig.lastToast().title, "Trash folder emptied");
    EXPECT_FALSE (trash.exists());
    EXPECT_EQ (rig.recoveryLine(), "Nothing to restore.");
}

TEST (CacheFlows, AFileNamedTrashStopsTheResetAndATrashThatStaysIsNotCalledEmptied)
{
    FlowRig rig;
    auto& processor = rig.processor;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor.isCacheLoaded(); }));
    const auto project = processor.projectCacheDir();
    const auto trash = project.getChildFile ("trash");
    processor.getOwnStore().put (audioChunk (audioKey (0), 1));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == 1; }));

    // Creates a regular file, not a folder, under the name that the reset needs for its trash
    // folder.
    ASSERT_TRUE (trash.create());
    rig.confirmAnswers = { true };
    rig.cache.confirmCacheReset();
    ASSERT_TRUE (rig.cacheJobEnded());
    EXPECT_EQ (rig.lastToast().title, "Cache not reset");
    EXPECT_EQ (rig.lastToast().kind, widgets::GKToast::error);
    EXPECT_EQ (rig.lastToast().body, "Something that is not a folder is in the way at " + trash.getFullPathName()
                                         + " Nothing was deleted. Open folder shows where the cache lives.");
    EXPECT_TRUE (rig.lastToast().actionLabel.isEmpty()) << "no trash to undo from";
    EXPECT_TRUE (trash.existsAsFile());
    // A refused reset must leave the takes both on disk and in memory, so the two are counted
    // separately.
    EXPECT_EQ (takeFiles (ownFolder (processor)), 1);
    EXPECT_EQ (processor.getOwnStore().chunkCount(), 1);

    ASSERT_TRUE (trash.deleteFile());
    rig.confirmAnswers = { true };
    rig.cache.confirmCacheReset();
    ASSERT_TRUE (rig.cacheJobEnded());
    // The reset works once the file is gone. The folder it leaves behind is also where the mount
    // point is placed below.
    ASSERT_TRUE (trash.getChildFile ("self").isDirectory());

    // Something in the trash that cannot be deleted: the trash stays, and the toast says so.
    std::string why;
    if (! testing_support::enterPrivateMountNamespace (why))
        GTEST_SKIP() << why << "; an undeletable trash is not tried";
    testing_support::PrivateTmpfs pinned;
    // A directory that is a mount point cannot be removed while something is mounted on it, not
    // even by root, which changing its permissions would not achieve.
    ASSERT_TRUE (pinned.mount (trash.getChildFile ("self/pinned"), 64, why)) << why;
    rig.confirmAnswers = { true };
    rig.cache.confirmEmptyTrash();
    EXPECT_EQ (rig.lastToast().title, "Trash folder not emptied");
    EXPECT_TRUE (trash.getChildFile ("self/pinned").isDirectory());
}

TEST (CacheFlows, TheFolderLineFollowsTheRootAsItGoesAwayBecomesReadOnlyAndComesBack)
{
    std::string why;
    // A mount namespace belongs to the thread that enters it and is inherited by threads started
    // later. Processor threads started earlier would not see the read-only mount made below.
    // Failure does not skip the test, since only the read-only step as root needs the namespace.
    const bool ownMounts = testing_support::enterPrivateMountNamespace (why); // before the processor's threads start
    ScratchFolder scratch;
    FlowRig rig;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.processor.isCacheLoaded(); }));
    const auto& label = rig.dialog.cache().getFolderLabel();
    const auto defaultButton = [&] { return rig.dialog.cache().buttons()[2]->isVisible(); };
    // Asks for a health check and then pumps messages until the line shows the expected state.
    // Only the start of the line is compared, so any advice after it may change freely.
    const auto check = [&] (const juce::String& expectedStart, bool probe = true) {
        rig.processor.checkCacheRootHealth (true, probe);
        return pumpMessagesUntil ([&] { return rig.folderLine().startsWith (expectedStart); });
    };

    // A folder the user chooses: it works.
    const auto chosen = scratch / "chosen cache";
    rig.chooserAnswers.push_back (chosen);
    rig.cache.changeCacheFolder();
    ASSERT_EQ (rig.choosers.size(), 1u);
    EXPECT_EQ (rig.choosers[0].title, "Choose a folder for the Vantrope cache");
    EXPECT_TRUE (rig.choosers[0].folders);
    ASSERT_TRUE (rig.cacheJobEnded());
    ASSERT_EQ (cacheRootFolder(), chosen);
    rig.cache.refreshCacheFolderHealth();
    EXPECT_EQ (rig.folderLine(), "Cached chunks persist here across sessions.");
    EXPECT_EQ (label.getPath(), chosen.getFullPathName());
    EXPECT_FALSE (label.isUnhealthy() || defaultButton());
    // Three failing states follow: missing, emptied and read-only. Only the step from working to
    // missing may add a toast, so the count is compared with this one again at the end.
    const auto toastsBefore = rig.toasts.size();

    // Gone: audio stays in memory, the warning shows once and opens the settings.
    ASSERT_TRUE (chosen.deleteRecursively());
    ASSERT_TRUE (check ("This folder is not available right now (" + chosen.getFullPathName() + ")"));
    EXPECT_TRUE (label.isUnhealthy() && defaultButton());
    ASSERT_EQ (rig.toasts.size(), toastsBefore + 1);
    EXPECT_EQ (rig.lastToast().title, "Cache folder unavailable");
    EXPECT_TRUE (rig.lastToast().sticky);
    rig.lastToast().onAction();
    EXPECT_EQ (rig.settingsOpened, std::vector<bool> { true });

    // Back, but empty: no longer this computer's cache (a check that only looks writes no marker).
    ASSERT_TRUE (chosen.createDirectory());
    ASSERT_TRUE (check ("This folder no longer holds this computer's cache (" + chosen.getFullPathName() + ")", false));

    // Read-only (mode 555; root writes through modes, so as root the folder is a read-only mount too).
    ASSERT_EQ (::chmod (chosen.getFullPathName().toRawUTF8(), 0555), 0);
    const auto path = chosen.getFullPathName().toStdString();
    const bool readOnlyMount = ::geteuid() == 0 && ownMounts;
    if (readOnlyMount)
    {
        // Linux ignores the read-only flag when a bind mount is first made. The folder is
        // therefore bound onto itself first, and that mount is made read-only by a second call.
        ASSERT_EQ (::mount (path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ (::mount (nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    }
    // Without root the mode alone blocks writing. As root without an own namespace neither means
    // is available, so the state is not checked.
    if (::geteuid() != 0 || readOnlyMount)
        EXPECT_TRUE (check ("Nothing can be written to this folder (" + chosen.getFullPathName() + ")"));
    // The mount has to go before the mode is restored, because chmod fails on a read-only mount.
    // Detaching works even if something still has the folder open.
    if (readOnlyMount)
        ::umount2 (path.c_str(), MNT_DETACH);
    ::chmod (path.c_str(), 0755);
    EXPECT_EQ (rig.toasts.size(), toastsBefore + 1) << "one warning for one step away from a working folder";

    // A choice that fails keeps its text across refreshes until one succeeds.
    const auto notAFolder = scratch / "a file";
    ASSERT_TRUE (notAFolder.create());
    rig.chooserAnswers.push_back (notAFolder);
    rig.cache.changeCacheFolder();
    ASSERT_TRUE (rig.cacheJobEnded());
    EXPECT_EQ (rig.folderLine(), "Can't write to that folder. Cache unchanged.");
    EXPECT_EQ (rig.lastToast().title, "Cache folder not changed");
    rig.cache.refreshCacheFolderHealth();
    EXPECT_EQ (rig.folderLine(), "Can't write to that folder. Cache unchanged.");
    // The failed choice must not have moved the root: it is still the folder from the last choice
    // that succeeded.
    EXPECT_EQ (cacheRootFolder(), chosen);

    // A folder a sync client keeps: it works, with a warning.
    rig.chooserAnswers.push_back ((scratch / "Dropbox").getChildFile ("cache"));
    rig.cache.changeCacheFolder();
    ASSERT_TRUE (rig.cacheJobEnded());
    EXPECT_TRUE (check ("This folder is in OneDrive.")) << rig.folderLine();
    // The label is marked because of a warning, yet the folder itself works. The button back to
    // the default folder therefore stays hidden, unlike for the missing folder earlier.
    EXPECT_TRUE (label.isUnhealthy());
    EXPECT_FALSE (defaultButton());

    useDefaultRoot (rig);
    EXPECT_TRUE (check ("Cached chunks persist here across sessions."));
    EXPECT_FALSE (label.isUnhealthy());
    EXPECT_TRUE (rig.cache.getCacheFolderError().isEmpty());
}

TEST (CacheFlows, ALargeMoveRunsOnTheWorkerWhileTheTickShowsItsProgress)
{
    std::string why;
    if (! testing_support::enterPrivateMountNamespace (why))
        GTEST_SKIP() << why << "; a move onto another file system needs a file system of its own";
    ScratchFolder scratch;
    testing_support::PrivateTmpfs target;
    // A rename cannot cross file systems, so a target on its own mount forces a real copy with
    // progress to show. It is declared before the rig and so is destroyed after it, which keeps
    // the mount in place while the processor still uses it.
    ASSERT_TRUE (target.mount (scratch / "other disk", 600 * 1024, why)) << why;

    FlowRig rig;
    auto& processor = rig.processor;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor.isCacheLoaded(); }));
    processor.getOwnStore().put (audioChunk (audioKey (0), 1));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == 1; }));

    // 400 MB of shared files, made sparse so that they cost no time to make, yet enough to copy
    // that a tick lands inside the move even on a loaded machine.
    const auto files = processor.projectCacheDir().getChildFile ("files");
    ASSERT_TRUE (files.createDirectory());
    constexpr int parts = 100;
    // 4 << 20 is 4,194,304 bytes, and 100 such parts make 419,430,400 bytes, the 400 MB named
    // above.
    constexpr std::uintmax_t partBytes = 4u << 20;
    for (int i = 0; i < parts; ++i)
    {
        const auto part = files.getChildFile ("part-" + juce::String (i));
        ASSERT_TRUE (part.create());
        std::filesystem::resize_file (part.getFullPathName().toStdString(), partBytes);
    }

    const auto root = (scratch / "other disk").getChildFile ("cache");
    rig.chooserAnswers.push_back (root);
    rig.cache.changeCacheFolder();
    // The job is pending as soon as the folder is chosen, so the loop below cannot mistake a move
    // that has not started for one that has ended.
    ASSERT_EQ (rig.cache.pendingJob(), PluginProcessor::CacheJob::moveRoot);

    // The status tick, as the editor's timer runs it, while the message loop keeps going.
    int ticksWhileMoving = 0;
    std::vector<int> percents;
    // The condition itself plays the timer: each evaluation refreshes the progress and records the
    // line, and it ends the wait once no job is pending.
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        if (! rig.cache.pendingJob().has_value())
            return true;
        rig.cache.refreshJobProgress();
        const auto line = rig.folderLine();
        // Both conditions are needed. The text may still be on show after the worker has finished,
        // and such a tick would not prove that progress was shown during the move.
        if (processor.isCacheJobRunning() && line.startsWith ("Moving the cache to " + root.getFullPathName()))
        {
            ++ticksWhileMoving;
            percents.push_back (percentIn (line));
        }
        pumpMessagesFor (std::chrono::milliseconds (5));
        return false;
    }));
    EXPECT_GE (ticksWhileMoving, 1);
    // Equal neighbours are allowed, but progress may never go back. An empty list would pass as
    // sorted, which is why at least one tick is required first.
    EXPECT_TRUE (std::is_sorted (percents.begin(), percents.end()));
    EXPECT_TRUE (std::any_of (percents.begin(), percents.end(), [] (int p) { return p > 0 && p < 100; }))
        << "progress between the ends was shown";

    EXPECT_EQ (cacheRootFolder(), root);
    // Asked for again because the root has changed. The older variable still names the former
    // location, which must be gone.
    const auto moved = processor.projectCacheDir().getChildFile ("files");
    EXPECT_EQ (moved.getNumberOfChildFiles (juce::File::findFiles), parts);
    EXPECT_EQ (moved.getChildFile ("part-7").getSize(), (juce::int64) partBytes);
    EXPECT_FALSE (files.exists());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return rig.folderLine() == "Cached chunks persist here across sessions."; }));

    // Removes the 100 parts before the root goes back, so that the return move stays small and the
    // default cache is not left with 400 MB.
    ASSERT_TRUE (moved.deleteRecursively());
    useDefaultRoot (rig);
}
