// The settings the editor changes: each goes into the processor's working copy and the engine
// objects that use it at once, and into the settings file shortly after the last change, so
// that a slider dragged across its range writes the file once rather than at every step.
#include "PluginProcessor.h"

#include <base/MessageThreadPost.h>
#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>

namespace gantrook::rewrite
{
namespace
{
// Binary megabytes: setCacheMaxMB divides by this to get the figure it stores and multiplies by it
// to get the byte budget.
constexpr int64_t bytesPerMB = 1048576;
} // namespace

// Puts the value into the settings store at once and defers only the file, so
// ipExposureDisclosed(), which reads the store, need not wait for the write.
template <typename Setting, typename Value>
void PluginProcessor::saveSetting (const Setting& setting, const Value& value)
{
    writeSetting (appSettings(), setting, value);
    saveSettingsSoon();
}

void PluginProcessor::saveSettingsSoon()
{
    // Without a message loop no timer would ever fire: the file is written at once.
    if (! hasMessageLoop())
    {
        appSettings().saveIfNeeded();
        return;
    }
    // Made on the first change, which is why saveSettingsNow has to allow for it being absent.
    if (settingsSave == nullptr)
        settingsSave = std::make_unique<CoalescedSave> ([] { appSettings().saveIfNeeded(); }, settingsQuietMs, settingsLongestWaitMs);
    settingsSave->changed();
}

void PluginProcessor::saveSettingsNow()
{
    if (settingsSave != nullptr)
        settingsSave->flush();
    // Covers values written to the store without a pending coalesced save, such as a rename that
    // has not yet reached saveSettingsSoon.
    appSettings().saveIfNeeded();
}

// Compares and stores under one lock, so of two threads setting the same new value only one gets
// true. False comes back solely for an unchanged value with onlyIfChanged set; callers that pass
// false ignore the result and go on to the engine and the store regardless.
template <typename Value>
bool PluginProcessor::takeSetting (Value ProcessorSettings::*field, Value value, bool onlyIfChanged)
{
    const std::lock_guard<std::mutex> lock (settingsMutex);
    if (onlyIfChanged && settings.*field == value)
        return false;
    settings.*field = value;
    return true;
}

void PluginProcessor::setPeerMixLive (bool live)
{
    // The atomic flag itself decides whether anything changed, so the working copy below is
    // written without a second comparison.
    if (peerMixLive.exchange (live) == live)
        return;
    takeSetting (&ProcessorSettings::peerMixLive, live, false);
    saveSetting (settings::peerMixLive, live);
}

void PluginProcessor::setSilenceGateEnabled (bool enabled)
{
    if (! takeSetting (&ProcessorSettings::silenceGateEnabled, enabled, true))
        return;
    encoder.setGateEnabled (enabled);
    saveSetting (settings::silenceGateEnabled, enabled);
}

void PluginProcessor::setCrossfadeMs (float ms)
{
    // The validated value, not the requested one, goes to the working copy, the mixers and the
    // file, so that all of them agree.
    const auto valid = (float) validSetting (settings::crossfadeMs, ms);
    takeSetting (&ProcessorSettings::crossfadeMs, valid, false);

    selfMonitorMixer.setCrossfadeMs (valid);
    receiveMixer.setCrossfadeMs (valid);
    for (const auto& slot : occupiedSlots())
        for (const auto& mixer : peerSlots.mixersOf ((int32_t) slot->slot))
            mixer->setCrossfadeMs (valid);

    saveSetting (settings::crossfadeMs, (double) valid);
}

void PluginProcessor::setCacheMaxMB (int64_t bytes)
{
    // The division drops a started megabyte before the clamp: 1572864 bytes count as 1. The budget
    // is then rebuilt from the clamped figure, so it is a whole number of megabytes and matches
    // what the file keeps.
    const int megabytes = clampCacheMaxMB (bytes / bytesPerMB);
    const int64_t budget = megabytes * bytesPerMB;
    takeSetting (&ProcessorSettings::cacheBudgetBytes, budget, false);

    // The own store holds the budget but never evicts by it: only peers' material is dropped.
    ownStore.setByteBudget (budget);
    // No budget is handed over here; by the time the lanes are attached again, the working copy
    // already holds the new one.
    for (const auto& slot : occupiedSlots())
        attachSlotLanes ((int) slot->slot);

    saveSetting (settings::cacheMaxMB, megabytes);
}

void PluginProcessor::setUploadThrottleKBps (int kbps)
{
    // Anything below 1 is stored as 0, so -5 and 0 end up as the same setting.
    const int limit = kbps < 1 ? 0 : kbps;
    takeSetting (&ProcessorSettings::uploadThrottleKBps, limit, false);
    chunkSender.setUploadLimitKBps (limit);
    saveSetting (settings::uploadThrottleKBps, limit);
}

void PluginProcessor::setCloudSyncEnabled (bool enabled)
{
    takeSetting (&ProcessorSettings::cloudSyncEnabled, enabled, false);
    saveSetting (settings::cloudSyncEnabled, enabled);
    // Takes no argument, so it runs last, once the working copy and the store both hold the new
    // choice.
    updateCloudSyncRunning();
}

void PluginProcessor::setLanAutoConnectEnabled (bool enabled)
{
    // An unchanged value stops here, so discovery is not told to follow a setting it already
    // follows.
    if (! takeSetting (&ProcessorSettings::lanAutoConnectEnabled, enabled, true))
        return;
    saveSetting (settings::lanAutoConnectEnabled, enabled);
    followLanDiscoverySetting (enabled);
}

void PluginProcessor::setUiScale (double scale)
{
    // Clamped before the comparison: asking for more than the limit while already at the limit
    // counts as no change and writes nothing.
    const auto valid = clampUiScale (scale);
    if (takeSetting (&ProcessorSettings::uiScale, valid, true))
        saveSetting (settings::uiScale, valid);
}

void PluginProcessor::setUiWindowSize (int width, int height)
{
    if (width < 1 || height < 1)
        return;

    {
        // Both sides are compared and replaced under one lock, so a reader holding it cannot see
        // the width of one size with the height of another. takeSetting handles a single field and
        // would not give that.
        const std::lock_guard<std::mutex> lock (settingsMutex);
        if (settings.uiWindowW == width && settings.uiWindowH == height)
            return;
        settings.uiWindowW = width;
        settings.uiWindowH = height;
    }

    writeWindowSize (appSettings(), width, height);
    saveSettingsSoon();
}

void PluginProcessor::setSelfColorIndex (int index)
{
    const int valid = validSetting (settings::selfColorIndex, index);
    if (takeSetting (&ProcessorSettings::selfColorIndex, valid, true))
        saveSetting (settings::selfColorIndex, valid);
}

void PluginProcessor::setThemeId (int id)
{
    const int valid = validSetting (settings::themeId, id);
    if (takeSetting (&ProcessorSettings::themeId, valid, true))
        saveSetting (settings::themeId, valid);
}

void PluginProcessor::setRequireJoinApproval (bool required)
{
    if (takeSetting (&ProcessorSettings::requireJoinApproval, required, true))
        saveSetting (settings::requireJoinApproval, required);
}

void PluginProcessor::setStreamerMode (bool on)
{
    if (takeSetting (&ProcessorSettings::streamerMode, on, true))
        saveSetting (settings::streamerMode, on);
}

void PluginProcessor::setReduceMotion (bool on)
{
    if (takeSetting (&ProcessorSettings::reduceMotion, on, true))
        saveSetting (settings::reduceMotion, on);
}

void PluginProcessor::setIpExposureDisclosed()
{
    // Has no field in the working copy; ipExposureDisclosed() reads it back from the store.
    saveSetting (settings::ipExposureDisclosed, true);
}

bool PluginProcessor::ipExposureDisclosed() const
{
    return readSetting (appSettings(), settings::ipExposureDisclosed);
}

void PluginProcessor::setDisplayName (const juce::String& name)
{
    const auto stored = storedDisplayName (name);
    {
        // Recorded under the identity mutex, so that two renames reach the store in the order
        // they took effect; the file is written after it is released.
        const std::lock_guard<std::recursive_mutex> lock (identityMutex);
        displayName = stored;
        writeSetting (appSettings(), settings::displayName, stored);
    }
    // Done after the identity mutex is released, so the settings mutex is not taken inside it.
    takeSetting (&ProcessorSettings::displayNameSetting, stored, false);
    saveSettingsSoon();
}

// Does not touch the settings file: the label belongs to the project and is saved with it by
// liveSavedState.
void PluginProcessor::setSessionLabel (const juce::String& label)
{
    const std::lock_guard<std::recursive_mutex> lock (identityMutex);
    sessionLabel = label.trim();
}

StorageUsage PluginProcessor::storageUsage() const
{
    std::vector<SlotStorageFacts> facts;
    for (const auto& slot : occupiedSlots())
    {
        const auto number = (int) slot->slot;
        facts.push_back ({ number, peerSlotName (number), transport.slotEntry (number)->isLive(),
                           slot->store.chunkCount(), slot->store.bytesByKind() });
    }

    // The own store is passed separately from the peers' facts, and the budget is the byte figure
    // from the working copy.
    return summariseStorage (ownStore.chunkCount(), ownStore.bytesByKind(), getSettings().cacheBudgetBytes, facts);
}
} // namespace gantrook::rewrite
