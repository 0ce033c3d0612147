/*
 * Copies the user's settings from a store into one plain struct, converting units where the struct
 * differs from the stored form. The first-run tour flag is handled apart from that struct,
 * directly in the application's own store.
 */
#include "ProcessorSettings.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>

#include <mutex>

namespace gantrook::rewrite
{
ProcessorSettings readProcessorSettings (const SettingsStore& store)
{
    // Held across all the reads, so a thread that changes the store under this mutex cannot slip
    // in between two of them. It is recursive, so this thread may take it again further down.
    const std::lock_guard<std::recursive_mutex> oneConsistentRead (SettingsStore::mutex());

    ProcessorSettings values;
    values.displayNameSetting = readSetting (store, settings::displayName);
    values.reduceMotion = readSetting (store, settings::reduceMotion);
    values.cloudSyncEnabled = readSetting (store, settings::cloudSyncEnabled);
    values.streamerMode = readSetting (store, settings::streamerMode);
    values.requireJoinApproval = readSetting (store, settings::requireJoinApproval);
    values.themeId = readSetting (store, settings::themeId);
    values.selfColorIndex = readSetting (store, settings::selfColorIndex);

    const auto window = readWindowSize (store);
    values.uiWindowW = window.width;
    values.uiWindowH = window.height;

    values.uiScale = readSetting (store, settings::uiScale);
    // Widened before multiplying: 2048 MB is 2147483648 bytes, one more than a 32-bit int holds.
    values.cacheBudgetBytes = (int64_t) readSetting (store, settings::cacheMaxMB) * 1048576;
    values.crossfadeMs = (float) readSetting (store, settings::crossfadeMs);
    values.silenceGateEnabled = readSetting (store, settings::silenceGateEnabled);
    values.lanAutoConnectEnabled = readSetting (store, settings::lanAutoConnectEnabled);
    values.peerMixLive = readSetting (store, settings::peerMixLive);
    values.crashReportUploadConsent = readSetting (store, settings::crashReportUploadConsent);
    values.uploadThrottleKBps = readSetting (store, settings::uploadThrottleKBps);
    return values;
}

bool firstRunTourSeen()
{
    return readSetting (appSettings(), settings::firstRunTourSeen);
}

void setFirstRunTourSeen()
{
    auto& store = appSettings();
    writeSetting (store, settings::firstRunTourSeen, true);
    // Asks for the save now instead of leaving the flag to a later one.
    store.saveIfNeeded();
}
} // namespace gantrook::rewrite
