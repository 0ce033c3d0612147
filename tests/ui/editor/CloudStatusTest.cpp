// The cloud sync status as the settings dialog, the header's button and the popover show it, and
// the crash reports counted for the About tab.
#include "ScratchFolder.h"

#include <ui/editor/CloudStatus.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using State = engine::CloudSyncWorker::State;

// Feeds hand-built worker statuses and a fixed time to the text functions, and a scratch folder to
// the crash report counter, so no sync worker, network or real clock takes part. The first test
// covers the short text for each state, then the fuller struct built from the same status plus two
// flags. The second needs its files created in order, since the count is first taken while the
// folder is missing.
TEST (CloudStatus, EachWorkerStateAsTheUserReadsIt)
{
    constexpr std::int64_t now = 1700000000000;
    struct Case
    {
        State state;
        int queued;
        // An absolute time in milliseconds on the same scale as now, not a delay.
        std::int64_t retryAt;
        const char* text;
    };
    // Seconds left are rounded up and stop at zero: 1500 ms reads 2 s, 1 ms reads 1 s, and a retry
    // 5000 ms overdue reads 0 s. A queue count shows only while syncing and only above zero, so
    // Off with 4 queued stays plain.
    const std::vector<Case> cases {
        { State::NotSetUp, 0, 0, "Not set up" },
        { State::Off, 4, 0, "Off" },
        { State::UpToDate, 0, 0, "Up to date" },
        { State::Syncing, 0, 0, "Syncing" },
        { State::Syncing, -2, 0, "Syncing" },
        { State::Syncing, 1, 0, "Syncing 1 chunk" },
        { State::Syncing, 2, 0, "Syncing 2 chunks" },
        { State::Retrying, 0, now + 1500, "Retrying in 2 s" },
        { State::Retrying, 0, now + 1000, "Retrying in 1 s" },
        { State::Retrying, 0, now + 1, "Retrying in 1 s" },
        { State::Retrying, 0, now, "Retrying in 0 s" },
        { State::Retrying, 0, now - 5000, "Retrying in 0 s" },
        { State::Failed, 0, 0, "Sync couldn't finish. Try again, or it will pick up when the session changes." },
        { (State) 9, 0, 0, "" },
    };
    for (const auto& c : cases)
    {
        engine::CloudSyncWorker::Status status;
        status.state = c.state;
        status.queuedCount = c.queued;
        status.nextRetryMs = c.retryAt;
        EXPECT_EQ (editor::cloudStatusText (status, now), c.text) << (int) c.state << " " << c.queued << " " << c.retryAt - now;
    }

    engine::CloudSyncWorker::Status failed;
    failed.state = State::Failed;
    failed.committedCount = 12;
    failed.downloadedCount = 3;
    const auto shown = editor::cloudSyncStatusFor (failed, true, true, now);
    EXPECT_EQ (shown.state, "Not syncing");
    EXPECT_EQ (shown.error, "Sync couldn't finish. Try again, or it will pick up when the session changes.");
    EXPECT_EQ (shown.uploaded, 12u);
    EXPECT_EQ (shown.downloaded, 3u);

    // The first flag comes back as available, the second as enabled. The user's choice is still
    // reported without an origin, and the reason goes into detail, leaving error empty.
    const auto unconfigured = editor::cloudSyncStatusFor ({}, false, true, now);
    EXPECT_FALSE (unconfigured.available);
    EXPECT_TRUE (unconfigured.enabled);
    EXPECT_EQ (unconfigured.detail, "No cloud origin is configured for this build, so sync stays off and makes no network calls.");
    EXPECT_TRUE (unconfigured.error.isEmpty());
}

TEST (CloudStatus, CrashReportsAreTheJsonFilesDirectlyInTheFolder)
{
    ScratchFolder scratch;
    const auto folder = scratch / "crashes";
    EXPECT_EQ (editor::countCrashReports (folder), 0) << "no folder yet";
    // Creates the missing parent folder too, which the files below need.
    ASSERT_TRUE (folder.getChildFile ("older").createDirectory().wasOk());
    for (const auto* name : { "a.json", "b.json", "notes.txt", "older/c.json" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("{}"));
    ASSERT_TRUE (folder.getChildFile ("d.json").createDirectory().wasOk());
    // Only a.json and b.json count: notes.txt has another extension, c.json lies a level down, and
    // d.json is a directory.
    EXPECT_EQ (editor::countCrashReports (folder), 2);
}
