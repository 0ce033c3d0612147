/*
 * Turns the sync worker's status into the words and numbers the interface shows, and counts the
 * crash reports in a folder. The functions keep no state; the caller passes in the current time,
 * so the same status and time give the same text.
 */
#include "CloudStatus.h"

namespace gantrook::rewrite::editor
{
namespace
{
using State = engine::CloudSyncWorker::State;

juce::String failedText() { return "Sync couldn't finish. Try again, or it will pick up when the session changes."; }
} // namespace

juce::String cloudUnavailableReason()
{
    return "No cloud origin is configured for this build, so sync stays off and makes no network calls.";
}

juce::String cloudStatusText (const engine::CloudSyncWorker::Status& status, std::int64_t nowMs)
{
    switch (status.state)
    {
        case State::NotSetUp: return "Not set up";
        case State::Off: return "Off";
        case State::UpToDate: return "Up to date";
        case State::Syncing:
            if (status.queuedCount <= 0)
                return "Syncing";
            return "Syncing " + juce::String (status.queuedCount) + (status.queuedCount == 1 ? " chunk" : " chunks");
        case State::Retrying:
        {
            // A retry time already past counts as no wait, so the text never shows a negative
            // number. Adding 999 before dividing rounds up: 1001 ms gives 2 s, 1000 ms gives 1 s
            // and 0 ms gives 0 s.
            const auto waitMs = status.nextRetryMs > nowMs ? status.nextRetryMs - nowMs : 0;
            return "Retrying in " + juce::String ((waitMs + 999) / 1000) + " s";
        }
        case State::Failed: return failedText();
    }
    return {};
}

shell::CloudSyncStatus cloudSyncStatusFor (const engine::CloudSyncWorker::Status& status, bool originConfigured, bool enabled,
                                           std::int64_t nowMs)
{
    shell::CloudSyncStatus shown;
    shown.available = originConfigured;
    shown.enabled = enabled;
    shown.detail = cloudUnavailableReason();
    shown.state = cloudStatusText (status, nowMs);
    shown.queued = status.queuedCount;
    // Negative counts are raised to 0 before the cast; -1 would otherwise become an enormous
    // unsigned number.
    shown.uploaded = (std::uint64_t) juce::jmax<std::int64_t> (0, status.committedCount);
    shown.downloaded = (std::uint64_t) juce::jmax<std::int64_t> (0, status.downloadedCount);
    // For a failure the state text is the whole sentence, so it is copied to the error before the
    // short words replace it.
    if (status.state == State::Failed)
    {
        shown.error = shown.state;
        shown.state = "Not syncing";
    }
    return shown;
}

int countCrashReports (const juce::File& folder)
{
    // A folder that does not exist counts as 0 reports.
    return folder.isDirectory() ? folder.getNumberOfChildFiles (juce::File::findFiles, "*.json") : 0;
}
} // namespace gantrook::rewrite::editor
