/*
 * Builds the wording around the project's audio cache: confirmation questions, toasts, progress
 * lines, the notes for the cache folder and its trash, and the rows of the usage table. The
 * functions keep no state; they take plain values or a report struct and return a finished result,
 * without touching the cache or the disk. The toasts share one helper and add an action label
 * where the user can respond, while the action behind the label is left to the caller. Folder
 * checks split paths into components before comparing them.
 */
#include "CacheFlowTexts.h"

#include <ui/widgets/GKToast.h>

#include <algorithm>

namespace gantrook::rewrite::shell
{
namespace
{
ToastStack::Request toast (int kind, const juce::String& title, const juce::String& body, bool sticky = false)
{
    ToastStack::Request request;
    request.kind = kind;
    request.title = title;
    request.body = body;
    request.sticky = sticky;
    return request;
}

const juce::String nothingLeftToPutBack = "There is nothing left from the last reset to put back.";

juce::String ellipsis()
{
    return juce::String::fromUTF8 ("\xe2\x80\xa6");
}

/** The path's components, without empty ones. */
juce::StringArray componentsOf (const juce::String& path)
{
    auto parts = juce::StringArray::fromTokens (path, "/", {});
    parts.removeEmptyStrings();
    return parts;
}

/** The root is the folder or lies below it, compared component by component. */
bool isWithin (const juce::String& root, const juce::String& folder)
{
    const auto rootParts = componentsOf (root), folderParts = componentsOf (folder);
    // A folder with no components, such as "/", contains nothing here; without this test it would
    // match every root, because the loop below would have nothing to compare. A folder deeper than
    // the root cannot contain it either.
    if (folderParts.isEmpty() || folderParts.size() > rootParts.size())
        return false;
    // Only the folder's own components are compared, and case counts. With the folder "/mnt/a",
    // the root "/mnt/a/cache" matches at both positions, while "/mnt/ab" fails at the second.
    for (int i = 0; i < folderParts.size(); ++i)
        if (rootParts[i] != folderParts[i])
            return false;
    return true;
}
} // namespace

juce::String takeCountText (std::int64_t count)
{
    return juce::String (count) + (count == 1 ? " take" : " takes");
}

bool hasTakesToReset (const std::vector<cachecopy::LaneTakes>& lanes)
{
    return std::any_of (lanes.begin(), lanes.end(), [] (const auto& lane) { return lane.chunks > 0; });
}

juce::String resetLaneList (const std::vector<cachecopy::LaneTakes>& lanes)
{
    juce::StringArray items;
    for (const auto& lane : lanes)
    {
        if (lane.chunks <= 0)
            continue;
        // Peer 0 is the local user, whose lane name is ignored. A peer name made only of spaces
        // trims to nothing and falls back to the wording below, so an entry is never just a count
        // in brackets.
        auto who = lane.peer == 0 ? juce::String ("You") : lane.name.trim();
        if (who.isEmpty())
            who = "an unnamed collaborator";
        items.add (who + " (" + takeCountText (lane.chunks) + ")");
    }
    return items.joinIntoString (", ");
}

// Expects at least one lane with takes, as hasTakesToReset reports; otherwise resetLaneList
// returns an empty string and the sentence names nobody.
ConfirmText resetConfirmation (const std::vector<cachecopy::LaneTakes>& lanes)
{
    return { "Delete this project's cached audio?",
             "This removes every take cached for this project: " + resetLaneList (lanes) + ".\n\n"
                 "Audio a collaborator sent you cannot be fetched again unless they are online and still have it, so anything from "
                 "someone who has gone offline is lost. Files shared in this project also go.\n\n"
                 "The takes are moved to a trash folder inside this project's cache folder, so you can put them back until you "
                 "empty it or reset the cache again." };
}

ConfirmText emptyTrashConfirmation (std::int64_t trashTakes)
{
    return { "Empty the trash folder?",
             takeCountText (trashTakes)
                 + " from the last cache reset will be deleted for good. This cannot be undone, and audio a collaborator sent you "
                   "cannot be fetched again once they are offline." };
}

ToastStack::Request nothingToResetToast()
{
    return toast (widgets::GKToast::info, "Nothing to reset", "Nothing is cached for this project yet, so there is nothing to reset.");
}

// Both outcomes are sticky. A success always gets the Undo label; a failure gets it only when a
// trash folder is present, because otherwise an undo has nothing to work from.
ToastStack::Request resetOutcomeToast (const ResetReport& report, bool trashPresent)
{
    if (report.ok)
    {
        auto request = toast (widgets::GKToast::warning, "Cache reset",
                              report.takes > 0 ? takeCountText (report.takes)
                                                     + " moved to the trash folder in this project's cache. Undo puts them back."
                                               : juce::String ("The cache for this project is empty."),
                              true);
        request.actionLabel = "Undo";
        return request;
    }
    auto request = toast (widgets::GKToast::error, "Cache not reset",
                          (report.error.isNotEmpty() ? report.error : juce::String ("The cache could not be reset."))
                              + " Nothing was deleted. Open folder shows where the cache lives.",
                          true);
    if (trashPresent)
        request.actionLabel = "Undo";
    return request;
}

ToastStack::Request undoOutcomeToast (const UndoReport& report)
{
    // Together with report.ok this gives four outcomes. A failure that restored or kept something
    // is a partial restore and the only sticky one; a failure that touched nothing is shown as
    // plain information.
    const bool anything = report.restored > 0 || report.kept > 0;
    if (report.ok && anything)
    {
        auto body = takeCountText (report.restored) + " restored.";
        if (report.kept > 0)
            body << " " << juce::String (report.kept)
                 << (report.kept == 1 ? " take recorded since the reset was kept as it is."
                                      : " takes recorded since the reset were kept as they are.");
        return toast (widgets::GKToast::success, "Cache restored", body);
    }
    if (report.ok)
        return toast (widgets::GKToast::success, "Cache restored", "There was nothing left in the trash folder to put back.");
    if (anything)
        return toast (widgets::GKToast::error, "Cache only partly restored",
                      report.message + " The rest is still in the trash folder inside the cache folder, so nothing has been lost.", true);
    return toast (widgets::GKToast::info, "Nothing to undo", report.message.isNotEmpty() ? report.message : nothingLeftToPutBack);
}

ToastStack::Request emptyTrashOutcomeToast (bool emptied)
{
    if (emptied)
        return toast (widgets::GKToast::info, "Trash folder emptied", "The takes from the last cache reset are gone.");
    return toast (widgets::GKToast::warning, "Trash folder not emptied",
                  "Some of the trash folder could not be deleted. What is left stays in the trash folder inside the cache folder.");
}

ToastStack::Request cacheBusyToast (const juce::String& title)
{
    return toast (widgets::GKToast::warning, title,
                  "Another cache job is still running. Nothing was changed - try again once it has finished.");
}

juce::String trashSizeText (std::int64_t bytes)
{
    constexpr std::int64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    // Integer division drops the remainder, so 1572864 bytes (1.5 times mib) show as "1 MB". From
    // gib upwards the division is done in double to keep one decimal: 1610612736 bytes become "1.5
    // GB".
    if (bytes < kib)
        return juce::String (bytes) + " B";
    if (bytes < mib)
        return juce::String (bytes / kib) + " KB";
    if (bytes < gib)
        return juce::String (bytes / mib) + " MB";
    return juce::String ((double) bytes / (double) gib, 1) + " GB";
}

juce::String trashTimeText (juce::Time time)
{
    const auto hours = time.getHours();
    // Maps 0 and 12 to 12 and the other hours to their remainder: 0 gives 12am, 12 gives 12pm, 15
    // gives 3pm.
    const auto twelve = hours % 12 == 0 ? 12 : hours % 12;
    return juce::String (time.getDayOfMonth()) + " " + juce::Time::getMonthName (time.getMonth(), true) + " "
         + juce::String (time.getYear()) + " " + juce::String (twelve) + ":" + juce::String (time.getMinutes()).paddedLeft ('0', 2)
         + ":" + juce::String (time.getSeconds()).paddedLeft ('0', 2) + (hours < 12 ? "am" : "pm");
}

juce::String resetRecoveryText (const TrashView& trash)
{
    if (! trash.present || trash.takes <= 0)
        return "Nothing to restore.";
    auto text = takeCountText (trash.takes);
    // Size and date are added only when they are above zero, so a time that was never filled in
    // does not print a date in 1970.
    if (trash.bytes > 0)
        text << " (" << trashSizeText (trash.bytes) << ")";
    text << " from the last reset";
    if (trash.folderTimeMs > 0)
        text << " on " << trashTimeText (juce::Time (trash.folderTimeMs));
    return text + " are still in the trash folder, and still using that space. Emptying it deletes them for good.";
}

SettingsDialog::CacheUsage cacheUsageFor (const std::vector<cachecopy::LaneTakes>& lanes, std::int64_t budgetBytes,
                                          const std::function<int (int slot)>& colourOf)
{
    SettingsDialog::CacheUsage usage;
    usage.budgetBytes = budgetBytes;
    // Starts as an empty row and is replaced when the lane with peer 0 turns up, so "You" is
    // listed even if that lane is absent. It is held back and appended last whatever its place in
    // the input. The colour index -1 marks it as the local row.
    settings_tabs::CacheTab::SourceUsage own { "You", -1, 0, 0, 0, 0, 0 };
    for (const auto& lane : lanes)
    {
        // Added before any lane is skipped, so bytes in a lane that gets no row still count
        // towards the used total.
        usage.usedBytes += lane.totalBytes;
        settings_tabs::CacheTab::SourceUsage row { {}, -1, (int) lane.chunks, lane.totalBytes, lane.audioBytes, lane.midiBytes, lane.fileBytes };
        if (lane.peer == 0)
        {
            row.name = "You";
            own = row;
            continue;
        }
        if (! lane.live && lane.chunks <= 0)
            continue;
        row.name = lane.name.trim().isNotEmpty() ? lane.name.trim() : "Peer " + juce::String (lane.peer);
        // Without a colourOf, slots map straight to colours: peer 1 gets 0 and peer 12 gets 11.
        // The clamp keeps other results in range, so peer 14 also gets 11, and a peer never ends
        // up with the -1 of the local row.
        row.colourIndex = juce::jlimit (0, 11, colourOf ? colourOf (lane.peer) : lane.peer - 1);
        usage.sources.push_back (row);
    }
    usage.sources.push_back (own);
    return usage;
}

juce::String cacheMoveProgressText (const juce::String& target, double fraction)
{
    return "Moving the cache to " + target + ellipsis() + " " + juce::String (wholePercent (fraction))
         + "%. Vantrope keeps working meanwhile; new audio is written once the move is done.";
}

juce::String undoProgressText (double fraction)
{
    return "Putting the takes back" + ellipsis() + " " + juce::String (wholePercent (fraction)) + "%";
}

juce::String resetProgressText()
{
    return "Moving the takes into the trash folder" + ellipsis();
}

bool isCloudSyncedFolder (const juce::String& root, const juce::StringArray& oneDriveFolders, const std::vector<platform::Mount>& mounts)
{
    if (root.trim().isEmpty())
        return false;

    // These folders are checked by location because their names may not match the list below:
    // "OneDrive - Team" is neither an exact name nor of the "name (" form.
    for (const auto& folder : oneDriveFolders)
        if (folder.trim().isNotEmpty() && isWithin (root, folder.trim()))
            return true;

    static const juce::StringArray syncFolderNames { "Dropbox",     "OneDrive",    "pCloudDrive", "Google Drive",
                                                     "GoogleDrive", "iCloudDrive", "iCloud Drive" };
    for (const auto& part : componentsOf (root))
        for (const auto& name : syncFolderNames)
            if (part.equalsIgnoreCase (name) || part.startsWithIgnoreCase (name + " ("))
                return true;

    // Clients that show their cloud as a FUSE file system name themselves in its type.
    static const juce::StringArray syncFileSystems { "pcloud", "onedrive", "dropbox", "google-drive", "gdrive" };
    // Requires both a FUSE type and a known name in it, so "fuse.gdrive" counts but "fuse.sshfs"
    // does not. A mount at "/" is passed over, since isWithin rejects a folder without components.
    for (const auto& mount : mounts)
        if (mount.type.startsWithIgnoreCase ("fuse") && isWithin (root, mount.path))
            for (const auto& name : syncFileSystems)
                if (mount.type.containsIgnoreCase (name))
                    return true;
    return false;
}

CacheFolderLine cacheFolderLine (int health, const juce::String& root, bool cloudSynced, const juce::String& choiceError)
{
    // Picks one message by urgency: a failed choice first, then a folder that does not work, then
    // cloud sync. An unhealthy folder therefore hides the cloud warning, and health 0 or an
    // unlisted value falls through to the last two notes.
    if (choiceError.isNotEmpty())
        return { choiceError, true };
    switch (health)
    {
        case 1:
            return { "This folder is not available right now (" + root
                         + "). New audio is being kept in memory and is NOT being saved. Pick a folder that exists, or use the "
                           "default one, and it will be written there.",
                     true };
        case 2:
            return { "Nothing can be written to this folder (" + root
                         + "). New audio is being kept in memory and is NOT being saved. Pick a folder you can write to, or use the "
                           "default one.",
                     true };
        case 3:
            return { "This folder no longer holds this computer's cache (" + root
                         + ") - the drive it is on may have changed. Earlier audio is not here, but new audio IS being saved here.",
                     true };
        default: break;
    }
    if (cloudSynced)
        return { "This folder is in OneDrive. Cloud sync can move or delete cached audio, so sessions may not reload. Pick a local folder.",
                 true };
    return { "Cached chunks persist here across sessions.", false };
}

bool offersDefaultFolder (int health, const juce::String& root, const juce::String& defaultRoot)
{
    // The comparison ignores case, so a root that differs from the default only in letter case
    // counts as the default and gets no offer.
    return health != 0 && ! root.equalsIgnoreCase (defaultRoot);
}

ToastStack::Request cacheFolderUnavailableToast()
{
    auto request = toast (widgets::GKToast::warning, "Cache folder unavailable",
                          "New audio is being kept in memory and is not being saved. Open Settings and pick a folder that works - what "
                          "is already in memory is written there as soon as you do.",
                          true);
    request.actionLabel = "Open settings";
    return request;
}

} // namespace gantrook::rewrite::shell
