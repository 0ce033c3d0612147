#pragma once

#include <engine/cloud/CloudSyncWorker.h>
#include <ui/panels/chrome/CloudSyncStatus.h>

#include <cstdint>

namespace gantrook::rewrite::editor
{
/** Why the cloud button does nothing in a build without a cloud origin. */
juce::String cloudUnavailableReason();

/** The few words for the sync worker's state: "Syncing 3 chunks", "Retrying in 2 s" (a started
    second counts as one; 0 once due), or the failure's sentence. */
juce::String cloudStatusText (const engine::CloudSyncWorker::Status& status, std::int64_t nowMs);

/** What the Network tab, the header's button and the popover show. A failed sync shows "Not
    syncing" with the failure as its error. */
shell::CloudSyncStatus cloudSyncStatusFor (const engine::CloudSyncWorker::Status& status, bool originConfigured, bool enabled,
                                           std::int64_t nowMs);

/** The crash reports waiting in a folder: its "*.json" files, not those of folders below. */
int countCrashReports (const juce::File& folder);
} // namespace gantrook::rewrite::editor
