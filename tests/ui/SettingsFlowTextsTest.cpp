// What the export and cache flows say: every outcome as a table, the way a user reads it.
#include "Utf8Text.h"

#include <platform/MountTable.h>
#include <ui/settings_tabs/CacheFlowTexts.h>
#include <ui/settings_tabs/ExportFlowTexts.h>
#include <ui/widgets/GKToast.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using shell::ExportKind;
using Toast = widgets::GKToast;

namespace
{
using test_text::utf8;

// The arguments follow the aggregate's field order. Five of the six are bools, so two swapped in a
// table row would still compile and only show up as a wrong text.
ExportService::ExportOutcome outcome (bool ok, bool empty, bool cancelled, const char* message, bool levelled, bool truncated)
{
    return { ok, empty, cancelled, message, levelled, truncated };
}

// The one byte count fills both the total and the audio size, so a test need not tell them apart.
shell::cachecopy::LaneTakes lane (int peer, const char* name, int takes, bool live = false, std::int64_t bytes = 0)
{
    shell::cachecopy::LaneTakes l;
    l.peer = peer;
    l.name = name;
    l.chunks = takes;
    l.totalBytes = bytes;
    l.audioBytes = bytes;
    // Slot 0 is the user's own lane and counts as live whatever the caller passes.
    l.live = live || peer == 0;
    return l;
}
} // namespace

TEST (ExportFlowTexts, ChoosingATargetKeepsWavAndFlacAndMakesEverythingElseWav)
{
    // The extension is matched without regard to case and a match keeps its spelling, so Mix.FLAC
    // stays as typed. Only the last extension counts: song.flac.txt loses ".txt" and becomes
    // song.flac.wav, and a.b.aiff keeps its "a.b". A name without an extension gains ".wav"
    // instead of being refused.
    const std::pair<const char*, const char*> cases[] = {
        { "/music/take.mp3", "/music/take.wav" }, { "/music/Mix", "/music/Mix.wav" },          { "/music/Mix.FLAC", "/music/Mix.FLAC" },
        { "/music/a.WaV", "/music/a.WaV" },       { "/music/a.b.aiff", "/music/a.b.wav" },     { "/music/song.flac.txt", "/music/song.flac.wav" },
    };
    for (const auto& [chosen, written] : cases)
        EXPECT_EQ (shell::exportTargetFor (juce::File (chosen)).getFullPathName(), juce::String (written)) << chosen;

    EXPECT_EQ (shell::exportDialogTitle (ExportKind::mix), "Export session mix (WAV or FLAC)");
    EXPECT_EQ (shell::exportDialogTitle (ExportKind::guideClick), "Export guide click (WAV or FLAC)");
    EXPECT_EQ (shell::exportDefaultFileName (ExportKind::mix), "Vantrope Mix.wav");
    EXPECT_EQ (shell::exportDefaultFileName (ExportKind::guideClick), "Vantrope Guide Click.wav");
}

TEST (ExportFlowTexts, EveryOutcomeHasItsLineAndToast)
{
    // Each row pairs an outcome with both places it is told: the line in the settings and the
    // toast. The toast's kind is spelt kind_ because the export kind already uses the name.
    struct Case
    {
        ExportKind kind;
        ExportService::ExportOutcome outcome;
        bool coverage;
        const char* line;
        int kind_;
        const char* title;
        const char* body; // nullptr: no toast
    };
    // The flags have an order of precedence. Cancelled gives a line and no toast, since the user
    // already knows. Empty arrives with ok set, yet must read as a warning and not as an exported
    // file. Truncated turns a success into a warning with its own title. Level matching is
    // mentioned for the mix alone, so the guide click with both flags set names just the
    // truncation.
    const Case cases[] = {
        { ExportKind::mix, outcome (false, false, true, "", false, false), false, "Export cancelled.", 0, "", nullptr },
        { ExportKind::guideClick, outcome (false, false, true, "", false, false), false, "Guide-click export cancelled.", 0, "", nullptr },
        { ExportKind::mix, outcome (true, true, false, "", false, false), false, "Nothing to export: the session is empty.", Toast::warning,
          "Nothing to export", "The session has no captured audio yet." },
        { ExportKind::guideClick, outcome (true, true, false, "", false, false), false, "Nothing to export: the session is empty.",
          Toast::warning, "Nothing to export", "The session has no captured tempo yet." },
        { ExportKind::mix, outcome (true, false, false, "", false, false), true, "", Toast::success, "Mix exported", "take.flac" },
        { ExportKind::mix, outcome (true, false, false, "", true, true), true, "", Toast::warning, "Mix exported (truncated)",
          "take.flac \xc2\xb7 level-matched to prevent clipping \xc2\xb7 TRUNCATED at 1 hour - check your peer timeline offsets" },
        { ExportKind::guideClick, outcome (true, false, false, "", true, true), true, "", Toast::warning, "Guide click exported (truncated)",
          "take.flac \xc2\xb7 TRUNCATED at 1 hour" },
        { ExportKind::guideClick, outcome (true, false, false, "", false, false), true, "", Toast::success, "Guide click exported", "take.flac" },
        { ExportKind::mix, outcome (false, false, false, "An export is already running", false, false), false,
          "An export is already running", Toast::warning, "Export failed", "An export is already running" },
        { ExportKind::mix, outcome (false, false, false, "", false, false), false, "Export failed.", Toast::warning, "Export failed",
          "Could not write the WAV." },
        { ExportKind::guideClick, outcome (false, false, false, "", false, false), false, "Guide-click export failed.", Toast::warning,
          "Export failed", "Could not write the guide click." },
    };
    for (const auto& c : cases)
    {
        // The target is the same in each row, so a success body starts with its file name,
        // take.flac, without the folder.
        const auto view = shell::exportOutcomeView (c.kind, c.outcome, juce::File ("/music/take.flac"));
        SCOPED_TRACE (c.title + std::string (" ") + c.line);
        // In this table the coverage flag goes with an empty line text: after a good export the
        // line returns to showing coverage, and other outcomes bring a text of their own.
        EXPECT_EQ (view.showsCoverage, c.coverage);
        EXPECT_EQ (view.lineText, utf8 (c.line));
        ASSERT_EQ (view.toast.has_value(), c.body != nullptr);
        // A cancelled export has no toast, and reading through an empty optional would be
        // undefined, so the remaining checks are skipped for it.
        if (! view.toast)
            continue;
        EXPECT_EQ (view.toast->kind, c.kind_);
        EXPECT_EQ (view.toast->title, utf8 (c.title));
        EXPECT_EQ (view.toast->body, utf8 (c.body));
        // Export toasts go away by themselves and offer no action, unlike the reset toasts further
        // down.
        EXPECT_FALSE (view.toast->sticky);
        EXPECT_TRUE (view.toast->actionLabel.isEmpty());
    }
}

TEST (CacheFlowTexts, ResetQuestionAndOutcomesTellWhatHappened)
{
    EXPECT_EQ (shell::takeCountText (0), "0 takes");
    EXPECT_EQ (shell::takeCountText (1), "1 take");
    EXPECT_EQ (shell::takeCountText (12), "12 takes");

    // The four lanes cover the naming rules: the own lane reads "You" despite its empty name, "
    // Ana " is trimmed, and a name of one space counts as unnamed. Lane 2 holds no takes and is
    // left out of the list.
    const std::vector<shell::cachecopy::LaneTakes> lanes { lane (0, "", 12), lane (1, "  Ana ", 1), lane (2, "", 0), lane (3, " ", 3) };
    EXPECT_TRUE (shell::hasTakesToReset (lanes));
    // Being live is not enough: Ben is connected but nothing of his is cached, so a reset would
    // have nothing to remove.
    EXPECT_FALSE (shell::hasTakesToReset ({ lane (0, "", 0), lane (2, "Ben", 0, true) }));
    EXPECT_EQ (shell::resetLaneList (lanes), "You (12 takes), Ana (1 take), an unnamed collaborator (3 takes)");
    const auto question = shell::resetConfirmation (lanes);
    EXPECT_EQ (question.title, "Delete this project's cached audio?");
    // Only the start and the end of the message are pinned here. The lane list inside it has to
    // match resetLaneList, so the question names the same people and counts.
    EXPECT_TRUE (question.message.startsWith ("This removes every take cached for this project: You (12 takes), Ana (1 take), an unnamed "
                                              "collaborator (3 takes).\n\nAudio a collaborator sent you"));
    EXPECT_TRUE (question.message.endsWith ("until you empty it or reset the cache again."));
    // The count goes through the singular form, "1 take", and the message has to say that this
    // step, unlike the reset, cannot be undone.
    EXPECT_EQ (shell::emptyTrashConfirmation (1).message,
               "1 take from the last cache reset will be deleted for good. This cannot be undone, and audio a collaborator sent you "
               "cannot be fetched again once they are offline.");

    // The report's fields are success, the number of takes moved and an error text. Whether a
    // trash folder exists is passed separately, since one can be left from an earlier reset.
    struct ResetCase
    {
        shell::ResetReport report;
        bool trashPresent;
        int kind;
        const char* title;
        const char* body;
        const char* action;
    };
    // Undo is missing only from the third row, a failed reset without a trash folder. A failed
    // reset with one still offers it, because earlier takes can be put back. The error text comes
    // first in the body and the fixed reassurance follows. An empty error gets a general sentence
    // instead, so the toast never starts with nothing.
    const ResetCase resets[] = {
        { { true, 7, {} }, true, Toast::warning, "Cache reset", "7 takes moved to the trash folder in this project's cache. Undo puts them back.", "Undo" },
        { { true, 0, {} }, false, Toast::warning, "Cache reset", "The cache for this project is empty.", "Undo" },
        { { false, 0, "Something that is not a folder is in the way at /c/p/trash" }, false, Toast::error, "Cache not reset",
          "Something that is not a folder is in the way at /c/p/trash Nothing was deleted. Open folder shows where the cache lives.", "" },
        { { false, 0, {} }, true, Toast::error, "Cache not reset",
          "The cache could not be reset. Nothing was deleted. Open folder shows where the cache lives.", "Undo" },
    };
    for (const auto& c : resets)
    {
        const auto toast = shell::resetOutcomeToast (c.report, c.trashPresent);
        EXPECT_EQ (toast.kind, c.kind) << c.body;
        EXPECT_EQ (toast.title, c.title);
        EXPECT_EQ (toast.body, c.body);
        EXPECT_EQ (toast.actionLabel, c.action);
        // Success or failure, the message waits for the user, as Undo would otherwise vanish with
        // it.
        EXPECT_TRUE (toast.sticky);
    }

    // The report's fields are success, takes restored, takes kept because they were recorded since
    // the reset, and an error text.
    struct UndoCase
    {
        shell::UndoReport report;
        int kind;
        const char* title;
        const char* body;
        bool sticky;
    };
    // Zero restored is still spelt out when something was kept, and only zero of both gives the
    // "nothing left" text. A failure splits on the restored count: 3 moved means a partial
    // restore, shown as a sticky error, while 0 moved is harmless information. The last row has no
    // error text and falls back to the same sentence as the row above.
    const UndoCase undos[] = {
        { { true, 5, 0, {} }, Toast::success, "Cache restored", "5 takes restored.", false },
        { { true, 1, 1, {} }, Toast::success, "Cache restored", "1 take restored. 1 take recorded since the reset was kept as it is.", false },
        { { true, 0, 2, {} }, Toast::success, "Cache restored", "0 takes restored. 2 takes recorded since the reset were kept as they are.", false },
        { { true, 0, 0, {} }, Toast::success, "Cache restored", "There was nothing left in the trash folder to put back.", false },
        { { false, 3, 0, "Some takes could not be moved back out of the trash folder." }, Toast::error, "Cache only partly restored",
          "Some takes could not be moved back out of the trash folder. The rest is still in the trash folder inside the cache folder, so "
          "nothing has been lost.",
          true },
        { { false, 0, 0, "There is nothing left from the last reset to put back." }, Toast::info, "Nothing to undo",
          "There is nothing left from the last reset to put back.", false },
        { { false, 0, 0, {} }, Toast::info, "Nothing to undo", "There is nothing left from the last reset to put back.", false },
    };
    for (const auto& c : undos)
    {
        const auto toast = shell::undoOutcomeToast (c.report);
        EXPECT_EQ (toast.kind, c.kind) << c.body;
        EXPECT_EQ (toast.title, c.title);
        EXPECT_EQ (toast.body, c.body);
        EXPECT_EQ (toast.sticky, c.sticky);
    }

    EXPECT_EQ (shell::emptyTrashOutcomeToast (true).title, "Trash folder emptied");
    EXPECT_EQ (shell::emptyTrashOutcomeToast (false).title, "Trash folder not emptied") << "never a success that did not happen";
    EXPECT_EQ (shell::nothingToResetToast().body, "Nothing is cached for this project yet, so there is nothing to reset.");
}

TEST (CacheFlowTexts, RecoveryRowReadsSizeAndLocalTime)
{
    // KB and MB are cut to whole units, not rounded: 1536 bytes is one and a half KB and reads "1
    // KB", and 1048575 stays at "1023 KB" instead of jumping to the next unit. GB keeps one
    // decimal, since a whole number would hide too much.
    const std::pair<std::int64_t, const char*> sizes[] = { { 0, "0 B" },        { 1023, "1023 B" },          { 1536, "1 KB" },
                                                           { 1048575, "1023 KB" }, { 1048576 * 5 + 7, "5 MB" }, { 1610612736, "1.5 GB" } };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ (shell::trashSizeText (bytes), text) << bytes;

    // Times made in the local zone, so the table holds wherever it runs.
    struct TimeCase
    {
        int year, month, day, hours, minutes, seconds;
        const char* text;
    };
    // Months count from 0 as in juce::Time, so 2 is March and 11 is December. The hours cover both
    // ends of the 12-hour clock: 0 reads 12am and 12 reads 12pm, where a plain remainder by 12
    // would print 0.
    const TimeCase times[] = {
        { 2026, 2, 5, 15, 4, 5, "5 Mar 2026 3:04:05pm" },  { 2026, 11, 31, 0, 0, 9, "31 Dec 2026 12:00:09am" },
        { 2025, 0, 1, 12, 30, 0, "1 Jan 2025 12:30:00pm" }, { 2025, 6, 14, 11, 59, 59, "14 Jul 2025 11:59:59am" },
    };
    for (const auto& t : times)
        EXPECT_EQ (shell::trashTimeText (juce::Time (t.year, t.month, t.day, t.hours, t.minutes, t.seconds, 0, true)), t.text);

    // Built in local time like the table above, so the text expected below does not depend on the
    // machine's time zone.
    const auto at = juce::Time (2026, 2, 5, 15, 4, 5, 0, true).toMilliseconds();
    EXPECT_EQ (shell::resetRecoveryText ({ true, 1, 1536, at }),
               "1 take (1 KB) from the last reset on 5 Mar 2026 3:04:05pm are still in the trash folder, and still using that space. "
               "Emptying it deletes them for good.");
    // An unknown size and an unknown time are passed as 0, and each drops its own part of the
    // sentence, so no "(0 B)" and no date from 1970 appears.
    EXPECT_EQ (shell::resetRecoveryText ({ true, 3, 0, 0 }),
               "3 takes from the last reset are still in the trash folder, and still using that space. Emptying it deletes them for good.");
    // A trash folder without takes and takes without a trash folder both read as nothing to
    // restore: the two conditions must hold together.
    EXPECT_EQ (shell::resetRecoveryText ({ true, 0, 100, at }), "Nothing to restore.");
    EXPECT_EQ (shell::resetRecoveryText ({ false, 4, 100, at }), "Nothing to restore.");
}

TEST (CacheFlowTexts, UsageListsPeersThatAreLiveOrHoldTakesThenYou)
{
    constexpr std::int64_t mb = 1048576;
    // The own lane stands first here but must come out last, and the four lanes cover takes
    // without being live, neither of the two, and live without takes.
    const std::vector<shell::cachecopy::LaneTakes> lanes { lane (0, "", 30, true, 63 * mb), lane (1, " Ana ", 12, false, 37 * mb),
                                                           lane (2, "", 0, false, 0), lane (3, "", 0, true, 0) };
    // The lambda stands in for the colour lookup by slot: Ana in slot 1 gets 1 + 4 = 5. The own
    // entry does not take its colour from it and reports -1.
    const auto usage = shell::cacheUsageFor (lanes, 250 * mb, [] (int slot) { return slot + 4; });
    ASSERT_EQ (usage.sources.size(), 3u) << "slot 2 is neither live nor holds anything";
    EXPECT_EQ (usage.sources[0].name, "Ana");
    EXPECT_EQ (usage.sources[0].colourIndex, 5);
    EXPECT_EQ (usage.sources[1].name, "Peer 3") << "a live peer without takes, unnamed";
    EXPECT_EQ (usage.sources[1].chunks, 0);
    EXPECT_EQ (usage.sources[2].name, "You");
    EXPECT_EQ (usage.sources[2].colourIndex, -1);
    // 63 MB of the user's own and 37 MB from Ana.
    EXPECT_EQ (usage.usedBytes, 100 * mb);
    EXPECT_EQ (usage.budgetBytes, 250 * mb);
    // The chunks add up over all sources, 30 + 12 + 0 = 42, while the percentage counts bytes: 37
    // of 100 MB came from peers.
    EXPECT_EQ (shell::settings_tabs::usageHint (usage.sources, usage.usedBytes), utf8 ("42 chunks \xc2\xb7 37% from peers."));

    // An empty colour lookup must do no harm here, as there is no peer to colour. The user's own
    // entry is listed even with nothing cached.
    const auto empty = shell::cacheUsageFor ({ lane (0, "", 0) }, 250 * mb, {});
    ASSERT_EQ (empty.sources.size(), 1u);
    EXPECT_EQ (empty.sources[0].name, "You");
    EXPECT_EQ (shell::settings_tabs::usageCaption (empty.usedBytes, empty.budgetBytes), "0 B / 250.0 MB");
    EXPECT_EQ (shell::settings_tabs::usageHint (empty.sources, empty.usedBytes), "No cached chunks yet.");
    EXPECT_EQ (shell::settings_tabs::usageFraction (5, 0), 0.0f) << "no budget, no division";
}

TEST (CacheFlowTexts, CloudSyncedFoldersAreFoundByWholePathComponents)
{
    // The text follows the system's mount table: device, path, type, options and two numbers. A
    // space in a path is written as \040, since a plain one would end the field. The last line
    // lacks the fields and must be dropped without spoiling the rest.
    const std::vector<platform::Mount> mounts = platform::parseMountTable (
        "/dev/sda1 / ext4 rw 0 0\n"
        "pCloud.fs /home/ana/pCloud\\040Sync fuse.pCloud rw,nosuid 0 0\n"
        "gdfuse /mnt/gd fuse.google-drive-ocamlfuse rw 0 0\n"
        "sshfs#x /mnt/box fuse.sshfs rw 0 0\n"
        "broken-line\n");
    ASSERT_EQ (mounts.size(), 4u);
    EXPECT_EQ (mounts[1].path, "/home/ana/pCloud Sync") << "octal escapes undone";
    EXPECT_EQ (mounts[1].type, "fuse.pCloud");

    // The empty entry mimics an unset OneDrive location. Treated as a prefix it would match every
    // path, and the rows expecting false would fail.
    const juce::StringArray oneDrive { "/home/ana/OneDrive", "" };
    // The near misses matter most: DropboxBackup, my-dropbox, OneDriveBackup, "pCloud Synced" and
    // gdx each contain a known name or path but are different folders. "Dropbox (Studio)" still
    // counts. The mount's type decides too: sshfs under /mnt/box is remote, yet not a syncing
    // service, so it gives no warning.
    const std::pair<const char*, bool> cases[] = {
        { "/home/ana/Dropbox/Vantrope cache", true },
        { "/home/ana/dropbox", true },
        { "/srv/Dropbox (Studio)/cache", true },
        { "/home/ana/DropboxBackup/cache", false },
        { "/home/ana/my-dropbox/cache", false },
        { "/home/ana/OneDrive/cache", true },
        { "/home/ana/OneDriveBackup/cache", false },
        { "/home/ana/pCloudDrive", true },
        { "/home/ana/pCloud Sync/cache", true },
        { "/home/ana/pCloud Synced/cache", false },
        { "/mnt/gd/cache", true },
        { "/mnt/gdx/cache", false },
        { "/mnt/box/cache", false },
        { "/home/ana/.local/share/Vantrope/cache", false },
        { "", false },
    };
    for (const auto& [root, synced] : cases)
        EXPECT_EQ (shell::isCloudSyncedFolder (root, oneDrive, mounts), synced) << root;
}

TEST (CacheFlowTexts, FolderLineFollowsHealthAndAFailedChoiceKeepsItsText)
{
    const juce::String root = "/media/usb/cache";
    struct Case
    {
        int health;
        bool cloud;
        const char* error;
        const char* prefix;
        bool warning;
    };
    // Health 0 is the good state, and 1 to 3 each have their own explanation naming the folder. A
    // cloud folder warns even while healthy. In the last row a failed choice supplies the text
    // itself, so the error replaces the standing hint although the current folder is fine.
    const Case cases[] = {
        { 0, false, "", "Cached chunks persist here across sessions.", false },
        { 0, true, "", "This folder is in OneDrive. Cloud sync can move or delete cached audio", true },
        { 1, false, "", "This folder is not available right now (/media/usb/cache). New audio is being kept in memory", true },
        { 2, false, "", "Nothing can be written to this folder (/media/usb/cache). New audio is being kept in memory", true },
        { 3, false, "", "This folder no longer holds this computer's cache (/media/usb/cache) - the drive it is on may have changed.", true },
        { 0, false, "Can't write to that folder. Cache unchanged.", "Can't write to that folder. Cache unchanged.", true },
    };
    for (const auto& c : cases)
    {
        const auto line = shell::cacheFolderLine (c.health, root, c.cloud, c.error);
        // Just the beginning is compared, so the advice that follows can be reworded without
        // touching this table.
        EXPECT_TRUE (line.note.startsWith (c.prefix)) << line.note;
        EXPECT_EQ (line.warning, c.warning) << c.prefix;
    }

    // The default is offered when the folder is unhealthy and is not already the default. The two
    // paths are compared without regard to case, so /HOME/ana/cache counts as the same place and
    // no pointless button appears.
    EXPECT_FALSE (shell::offersDefaultFolder (0, root, "/home/ana/.local/share/Vantrope/cache"));
    EXPECT_TRUE (shell::offersDefaultFolder (1, root, "/home/ana/.local/share/Vantrope/cache"));
    EXPECT_FALSE (shell::offersDefaultFolder (1, "/HOME/ana/cache", "/home/ana/cache")) << "already the default";

    const auto toast = shell::cacheFolderUnavailableToast();
    EXPECT_EQ (toast.title, "Cache folder unavailable");
    EXPECT_EQ (toast.actionLabel, "Open settings");
    // It stays until the user acts, since audio is held in memory while the folder is away.
    EXPECT_TRUE (toast.sticky);
    EXPECT_EQ (toast.kind, Toast::warning);
}
