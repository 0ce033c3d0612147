#pragma once

#include <processor/plugin/PluginProcessor.h>
#include <ui/settings_tabs/SettingsDialog.h>

#include <functional>

namespace gantrook::rewrite::editor
{
/** Where a "Show file" press points the file manager: the settings file itself while it exists,
    else the folder it would be in. */
juce::File settingsFileToReveal (const juce::File& settingsFile);

/** The rows of the settings dialog, the footer's mix badge and the lane colour picker, each
    turned into a change of the running instance and of the settings file: the processor clamps
    the value, takes it into the engine and records the key, and writes the file once changes
    pause, so a dragged slider writes it once. Values the host saves with the project (Hub
    capture, track captures, chunk length, tempo authority) are the processor's only. Message
    thread only. */
class SettingsRows
{
public:
    SettingsRows (PluginProcessor& processor, shell::SettingsDialog& dialog);

    /** Installs every row's handler as the dialog's callback. */
    void install();

    // Audio and Cache.
    void crossfadeChanged (float ms);
    void silenceGateChanged (bool on);
    void chunkLengthChanged (double beats);
    void cacheMaxChanged (std::int64_t bytes);
    // Network.
    void displayNameChanged (const juce::String& name);
    void uploadLimitChanged (int kbps);
    void cloudSyncChanged (bool on);
    // Display.
    void reduceMotionChanged (bool on);
    void streamerModeChanged (bool on);
    void requireJoinApprovalChanged (bool on);
    void lanAutoConnectChanged (bool on);
    void uiScaleChanged (int percent);
    void tempoAuthorityChosen (int choice);
    void clearCapturedTempo();
    void applySessionTempoChanged (bool on);
    // Theme and About.
    void themeChosen (tokens::ThemeId theme);
    void hubCaptureChanged (bool on);
    void acceptTrackCapturesChanged (bool on);
    void resumePausedTracks();
    void crashReportConsentChanged (bool on);
    void usageMetricsConsentChanged (bool on);
    void openReportFolder();
    void checkForUpdates();
    // The dialog's save strip.
    void retrySave();
    void showSettingsFile();
    // Outside the dialog.
    void togglePeerMix();
    void ownLaneColourChosen (int colourIndex);

    // What the editor refreshes or applies afterwards.
    std::function<void()> refreshCacheUsage, refreshCloudSyncState, refreshTempoPanel, refreshSettingsSaveHealth;
    std::function<void (bool)> applyReduceMotion, applyStreamerMode;
    std::function<void()> applyUiScale;               // the window takes the processor's scale
    std::function<void (tokens::ThemeId)> applyTheme; // the editor's palette and every panel
    std::function<void (bool)> showPeerMix;           // the footer's mix badge
    std::function<void()> clearLaneSignature;         // the next tick rebuilds the lanes
    /** Shows a file or folder in the system's file manager. */
    std::function<void (const juce::File&)> reveal = [] (const juce::File& file) { file.revealToUser(); };

private:
    static void call (const std::function<void()>& f)
    {
        if (f)
            f();
    }

    PluginProcessor& processor;
    shell::SettingsDialog& dialog;
    tokens::ThemeId shownTheme;

    JUCE_DECLARE_NON_COPYABLE (SettingsRows)
};

} // namespace gantrook::rewrite::editor
