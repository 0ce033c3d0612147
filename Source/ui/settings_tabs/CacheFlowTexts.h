#pragma once

#include "SettingsDialog.h"

#include <platform/MountTable.h>
#include <processor/LaneTakes.h>
#include <ui/shell/ToastStack.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace gantrook::rewrite::shell
{
/** "1 take", "0 takes", "12 takes". */
juce::String takeCountText (std::int64_t count);

/** A question for the platform's OK/Cancel box. */
struct ConfirmText
{
    juce::String title, message;
};

//==============================================================================
// Reset, undo and the trash.

/** Whether any lane holds a take, i.e. whether a reset has anything to ask about. */
bool hasTakesToReset (const std::vector<cachecopy::LaneTakes>& lanes);

/** The lanes with takes, in order, each as "You (12 takes)" or its name with its count. */
juce::String resetLaneList (const std::vector<cachecopy::LaneTakes>& lanes);

ConfirmText resetConfirmation (const std::vector<cachecopy::LaneTakes>& lanes);
ConfirmText emptyTrashConfirmation (std::int64_t trashTakes);

/** What a reset did, as the processor reports it. */
struct ResetReport
{
    bool ok = false;
    std::int64_t takes = 0;
    juce::String error;
};

/** What an undo did, as the processor reports it. */
struct UndoReport
{
    bool ok = false;
    std::int64_t restored = 0;
    std::int64_t kept = 0;
    juce::String message;
};

ToastStack::Request nothingToResetToast();
/** Carries the "Undo" label where an undo can help; the caller installs its action. */
ToastStack::Request resetOutcomeToast (const ResetReport& report, bool trashPresent);
ToastStack::Request undoOutcomeToast (const UndoReport& report);
/** The trash is gone, or it is still there and says so. */
ToastStack::Request emptyTrashOutcomeToast (bool emptied);
/** A reset, undo or folder move asked for while another cache job holds the cache: nothing ran. */
ToastStack::Request cacheBusyToast (const juce::String& title);

/** What the trash holds, as the Cache tab's recovery row reads it. */
struct TrashView
{
    bool present = false;
    std::int64_t takes = 0;
    std::int64_t bytes = 0;
    std::int64_t folderTimeMs = 0;
};

/** Whole units below a gigabyte, one decimal from there ("1 KB" for 1536 bytes). */
juce::String trashSizeText (std::int64_t bytes);
/** The local time as "5 Mar 2026 3:04:05pm". */
juce::String trashTimeText (juce::Time time);
juce::String resetRecoveryText (const TrashView& trash);

//==============================================================================
// Usage.

/** The Cache tab's table and bar: a row per peer lane that is live or holds takes, in order, then
    "You"; used counts every lane. colourOf gives a peer slot's lane colour (0..11). */
SettingsDialog::CacheUsage cacheUsageFor (const std::vector<cachecopy::LaneTakes>& lanes, std::int64_t budgetBytes,
                                          const std::function<int (int slot)>& colourOf);

//==============================================================================
// The cache folder.

/** What a cache-folder job running on the processor's worker shows meanwhile. */
juce::String cacheMoveProgressText (const juce::String& target, double fraction);
juce::String undoProgressText (double fraction);
juce::String resetProgressText();

/** Whether a cache root lies in a folder a cloud client keeps in sync: a whole path component
    named like a sync client's folder (Dropbox, OneDrive, pCloudDrive, ...), a folder a OneDrive
    variable names or one below it, or a FUSE file system a sync client mounted over it. Path
    components are compared whole, so "OneDriveBackup" is not "OneDrive". */
bool isCloudSyncedFolder (const juce::String& root, const juce::StringArray& oneDriveFolders, const std::vector<platform::Mount>& mounts);

/** The Cache tab's folder line: the note under the path and whether it warns. */
struct CacheFolderLine
{
    juce::String note;
    bool warning = false;
};

/** The note for a health (0 works, 1 not there, 2 not writable, 3 not this computer's cache);
    a failed choice's text, while there is one, takes its place. */
CacheFolderLine cacheFolderLine (int health, const juce::String& root, bool cloudSynced, const juce::String& choiceError);

/** "Use default folder" is offered while the folder does not work and is not the default one. */
bool offersDefaultFolder (int health, const juce::String& root, const juce::String& defaultRoot);

ToastStack::Request cacheFolderUnavailableToast();

} // namespace gantrook::rewrite::shell
