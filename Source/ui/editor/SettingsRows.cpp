/*
 * Carries choices made in the settings dialog, and two made outside it, into the processor and
 * then lets the editor follow through optional hooks. install() gives the dialog a lambda per row,
 * which forwards to the handler here. A changed value goes to the processor first and the matching
 * hook runs second, so a hook that reads the processor runs after the change. Where the outcome
 * can differ from the request, the handler reads it back from the processor and corrects the
 * dialog.
 */
#include "SettingsRows.h"

#include <base/CrashReportFolder.h>
#include <base/SettingsStore.h>

#include <cmath>

namespace gantrook::rewrite::editor
{
// Falls back to the parent folder when nothing has been saved yet, so the file manager is not
// pointed at a file that does not exist.
juce::File settingsFileToReveal (const juce::File& settingsFile)
{
    return settingsFile.existsAsFile() ? settingsFile : settingsFile.getParentDirectory();
}

// shownTheme starts from the stored theme, so choosing the theme the editor opened with does
// nothing in themeChosen().
SettingsRows::SettingsRows (PluginProcessor& processorToUse, shell::SettingsDialog& dialogToUse)
    : processor (processorToUse), dialog (dialogToUse), shownTheme ((tokens::ThemeId) processorToUse.getSettings().themeId)
{
}

// The lambdas hold this object's address, so the dialog must not call them once the rows are
// destroyed. They reach the hooks through this object at the moment of the press, so the editor
// may assign or replace hooks after install().
void SettingsRows::install()
{
    dialog.setOnCrossfadeChanged ([this] (float ms) { crossfadeChanged (ms); });
    dialog.setOnSilenceGateChanged ([this] (bool on) { silenceGateChanged (on); });
    dialog.setOnChunkLengthChanged ([this] (double beats) { chunkLengthChanged (beats); });
    dialog.setOnCacheMaxChanged ([this] (std::int64_t bytes) { cacheMaxChanged (bytes); });
    dialog.setOnDisplayNameChanged ([this] (const juce::String& name) { displayNameChanged (name); });
    dialog.setOnUploadLimitChanged ([this] (int kbps) { uploadLimitChanged (kbps); });
    dialog.setOnCloudSyncChanged ([this] (bool on) { cloudSyncChanged (on); });
    dialog.setOnReduceMotionChanged ([this] (bool on) { reduceMotionChanged (on); });
    dialog.setOnStreamerModeChanged ([this] (bool on) { streamerModeChanged (on); });
    dialog.setOnRequireJoinApprovalChanged ([this] (bool on) { requireJoinApprovalChanged (on); });
    dialog.setOnLanDiscoveryChanged ([this] (bool on) { lanAutoConnectChanged (on); });
    dialog.setOnUiScaleChanged ([this] (int percent) { uiScaleChanged (percent); });
    dialog.setOnTempoSourceChanged ([this] (int choice) { tempoAuthorityChosen (choice); });
    dialog.setOnClearCapturedTempo ([this] { clearCapturedTempo(); });
    dialog.setOnApplySessionTempoChanged ([this] (bool on) { applySessionTempoChanged (on); });
    dialog.setOnThemeChosen ([this] (tokens::ThemeId theme) { themeChosen (theme); });
    dialog.setOnHubCaptureChanged ([this] (bool on) { hubCaptureChanged (on); });
    dialog.setOnAcceptTrackCapturesChanged ([this] (bool on) { acceptTrackCapturesChanged (on); });
    dialog.setOnResumePausedTracks ([this] { resumePausedTracks(); });
    dialog.setOnCrashReportConsentChanged ([this] (bool on) { crashReportConsentChanged (on); });
    dialog.setOnUsageMetricsConsentChanged ([this] (bool on) { usageMetricsConsentChanged (on); });
    dialog.setOnOpenReportFolder ([this] { openReportFolder(); });
    dialog.setOnCheckForUpdates ([this] { checkForUpdates(); });
    dialog.setOnRetrySave ([this] { retrySave(); });
    dialog.setOnShowSettingsFile ([this] { showSettingsFile(); });
}

void SettingsRows::crossfadeChanged (float ms) { processor.setCrossfadeMs (ms); }

void SettingsRows::silenceGateChanged (bool on) { processor.setSilenceGateEnabled (on); }

void SettingsRows::chunkLengthChanged (double beats) { processor.setChunkBeats (beats); }

void SettingsRows::cacheMaxChanged (std::int64_t bytes)
{
    processor.setCacheMaxMB (bytes);
    // Runs after the new limit is set, so the usage display is refreshed against that limit and
    // not the old one.
    call (refreshCacheUsage);
}

// The name goes to two places in the processor, its own display name and the LAN one. Both calls
// are needed, or the two would differ after an edit.
void SettingsRows::displayNameChanged (const juce::String& name)
{
    processor.setDisplayName (name);
    processor.setLanDisplayName (name);
}

void SettingsRows::uploadLimitChanged (int kbps) { processor.setUploadThrottleKBps (kbps); }

void SettingsRows::cloudSyncChanged (bool on)
{
    processor.setCloudSyncEnabled (on);
    call (refreshCloudSyncState);
}

void SettingsRows::reduceMotionChanged (bool on)
{
    processor.setReduceMotion (on);
    // The hook is tested first because calling an empty std::function throws
    // std::bad_function_call.
    if (applyReduceMotion)
        applyReduceMotion (on);
}

void SettingsRows::streamerModeChanged (bool on)
{
    processor.setStreamerMode (on);
    if (applyStreamerMode)
        applyStreamerMode (on);
}

// The choice is stored as given, but the row shows the effective state, which streamer mode forces
// on. With streamer mode on, switching the row off stores the choice and the row goes back to on.
void SettingsRows::requireJoinApprovalChanged (bool on)
{
    processor.setRequireJoinApproval (on);
    const auto settings = processor.getSettings();
    dialog.setRequireJoinApproval (settings.requireJoinApproval || settings.streamerMode);
}

void SettingsRows::lanAutoConnectChanged (bool on) { processor.setLanAutoConnectEnabled (on); }

// Takes a percentage and stores a factor, so 125 becomes 1.25. The window is rescaled before the
// dialog gets its number back.
void SettingsRows::uiScaleChanged (int percent)
{
    processor.setUiScale (percent / 100.0);
    call (applyUiScale);
    // Shows the scale the processor kept, which may have been clamped, not the one requested.
    // Rounding matters here: 1.15 * 100.0 can come out just under 115, and a plain cast would then
    // show 114.
    dialog.setUiScale ((int) std::lround (processor.getSettings().uiScale * 100.0));
}

// The panel is refilled after the choice because its text depends on the authority as well as on
// the tempo maps.
void SettingsRows::tempoAuthorityChosen (int choice)
{
    processor.chooseTempoAuthority (choice);
    call (refreshTempoPanel);
}

void SettingsRows::clearCapturedTempo()
{
    processor.getSessionTempo().clearCapturedTempo();
    call (refreshTempoPanel);
}

void SettingsRows::applySessionTempoChanged (bool on)
{
    processor.getSessionTempo().setAutoApply (on);
    call (refreshTempoPanel);
}

void SettingsRows::themeChosen (tokens::ThemeId theme)
{
    // Choosing the theme already shown neither stores it nor repaints the editor's panels.
    if (theme == shownTheme)
        return;
    // Recorded before the hook runs, so a callback for the same theme arriving while the palette
    // is applied returns at the test above.
    shownTheme = theme;
    processor.setThemeId ((int) theme);
    if (applyTheme)
        applyTheme (theme);
}

void SettingsRows::hubCaptureChanged (bool on) { processor.setHubCaptureMaster (on); }

void SettingsRows::acceptTrackCapturesChanged (bool on)
{
    processor.setAcceptSpokeCaptures (on);
    // Clearing the signature makes the next tick rebuild the lanes, since the change may alter
    // which lanes exist without altering what the signature is made of.
    call (clearLaneSignature);
}

void SettingsRows::resumePausedTracks()
{
    processor.clearPausedSpokeStreams();
    // The count is asked for again after clearing instead of being set to 0, so the row shows what
    // the processor still holds.
    dialog.setPausedTrackCount (processor.pausedSpokeStreamCount());
    call (clearLaneSignature);
}

void SettingsRows::crashReportConsentChanged (bool on) { processor.setCrashReportUploadConsent (on); }

void SettingsRows::usageMetricsConsentChanged (bool on) { processor.setUsageMetricsConsent (on); }

void SettingsRows::openReportFolder()
{
    const auto folder = crashReportFolder();
    // The folder may not exist before the first report, so it is created on demand; JUCE also
    // reports success for a folder already there. If creation fails, nothing is opened.
    if (folder.createDirectory().wasOk())
        reveal (folder);
}

void SettingsRows::checkForUpdates() { processor.startUpdateCheck (true); }

void SettingsRows::retrySave()
{
    // Saves at once instead of waiting for the usual pause, so the health refresh that follows can
    // report on this attempt.
    processor.saveSettingsNow();
    call (refreshSettingsSaveHealth);
}

void SettingsRows::showSettingsFile() { reveal (settingsFileToReveal (settingsFilePath())); }

void SettingsRows::togglePeerMix()
{
    // Reading the flag and setting its opposite are two separate steps, so the toggle depends on
    // its callers staying on the message thread. The badge gets the same value as the processor.
    const bool live = ! processor.peerMixLive.load();
    processor.setPeerMixLive (live);
    if (showPeerMix)
        showPeerMix (live);
}

void SettingsRows::ownLaneColourChosen (int colourIndex)
{
    processor.setSelfColorIndex (colourIndex);
    // The lanes take their colour when they are rebuilt, so the new colour shows from the next
    // tick on.
    call (clearLaneSignature);
}

} // namespace gantrook::rewrite::editor
