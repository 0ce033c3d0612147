// How cloud sync is doing, shown in three places that always agree: the Network tab's row, the
// header's cloud button and the cloud popover under it; and the Network tab's session totals.
#include "PluginEditor.h"

#include "CloudStatus.h"

#include <base/SettingsStore.h>
#include <engine/web/ServiceEndpoints.h>

namespace gantrook::rewrite
{
void PluginEditor::installCloudSyncHandlers()
{
    header.setOnCloudSync ([this] { openCloudSyncPopover(); });
    // A build without a cloud origin still explains itself when the greyed button is pressed.
    header.cloudSyncButton().onDisabledClick = [this] { openCloudSyncPopover(); };

    cloudPopover.onEnabledChanged = [this] (bool on) {
        processor.setCloudSyncEnabled (on);
        refreshCloudSyncState();
    };
    cloudPopover.onRetry = [this] {
        processor.retryCloudSync();
        refreshCloudSyncState();
    };
    cloudPopover.onDismissed = [this] { repaint(); };
}

void PluginEditor::refreshCloudSyncState()
{
    const auto worker = processor.cloudSyncStatus();
    const bool configured = cloudApiBaseUrl (appSettings()).isNotEmpty();
    const bool enabled = processor.getSettings().cloudSyncEnabled;
    const auto shown = editor::cloudSyncStatusFor (worker, configured, enabled, juce::Time::currentTimeMillis());
    // A failed round reads "Not syncing" in the popover; the row and the button say why.
    const auto statusText = worker.state == engine::CloudSyncWorker::State::Failed ? shown.error : shown.state;

    settingsDialog.setCloudSyncState (configured, enabled, statusText);
    header.setCloudSync (configured, enabled);
    header.setCloudSyncStatus (statusText);

    cloudSyncState = shown;
    if (cloudPopover.isVisible())
        cloudPopover.setStatus (cloudSyncState);
}

void PluginEditor::refreshTransferTotals()
{
    // Read on the message thread, where the links change: the pointers hold for this call.
    std::int64_t sent = 0, received = 0;
    auto& connectivity = processor.getConnectivity();
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
        if (const auto* link = connectivity.transport (slot))
        {
            sent += (std::int64_t) link->bytesSent();
            received += (std::int64_t) link->bytesReceived();
        }
    settingsDialog.setSessionDataBytes (sent, received);
}

void PluginEditor::openCloudSyncPopover()
{
    refreshCloudSyncState();
    const auto button = header.cloudSyncButton().getBounds();
    const auto anchor = header.getPosition() + juce::Point<int> (button.getCentreX(), button.getBottom());
    cloudPopover.openAt (anchor, cloudSyncState);
}

} // namespace gantrook::rewrite
