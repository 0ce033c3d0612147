#pragma once

#include "AboutTab.h"
#include "AudioTab.h"
#include "CacheTab.h"
#include "NetworkTab.h"
#include "NoticesOverlay.h"
#include "SyncTab.h"
#include "TabButton.h"
#include "ThemeTab.h"

#include <ui/shell/Region.h>
#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKIconButton.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace gantrook::rewrite::shell
{
/** Where the settings panel sits in a dialog of a size: centred, at most 860 x 620 and never
    smaller than 320 x 240 (integer arithmetic, divisions truncate). */
juce::Rectangle<int> settingsPanelBounds (int dialogWidth, int dialogHeight);

/** A fraction shown as a whole percent: x 100, halves to the even neighbour, then 0..100. */
int wholePercent (double fraction);

/** "Exporting… 46%". */
juce::String exportProgressText (double fraction);

/** The export line while nothing runs: the session's coverage, or that it is empty. */
juce::String exportCoverageText (double fraction);

/** The settings window: it covers the whole editor, dims it and shows a centred panel with the
    tab list, a close button, one tab at a time in a scrolled column and, while the settings file
    cannot be written, a strip that says so with "Retry save" and "Show file".

    The editor reaches the tabs only through the setters below: setters never raise a callback,
    and a text that changes a row's height lays the tab out again, keeping its scroll position.
    The dialog never hides itself: a press outside the panel or on the close button raises the
    dismiss callback and the owner decides. Message thread only. */
class SettingsDialog : public Region, private settings_tabs::TabSwitcher
{
public:
    enum TabIndex
    {
        audioTabIndex = 0,
        cacheTabIndex = 1,
        networkTabIndex = 2,
        displayTabIndex = 3,
        themeTabIndex = 4,
        aboutTabIndex = 6,
    };

    /** What the Cache tab's usage line and table show. */
    struct CacheUsage
    {
        std::vector<settings_tabs::CacheTab::SourceUsage> sources; // peers first, then the own lane
        std::int64_t usedBytes = 0;
        std::int64_t budgetBytes = 0;
    };

    SettingsDialog();
    ~SettingsDialog() override;

    void setOnDismiss (std::function<void()> callback) { onDismiss = std::move (callback); }
    void setOnRetrySave (std::function<void()> callback) { onRetrySave = std::move (callback); }
    void setOnShowSettingsFile (std::function<void()> callback) { onShowSettingsFile = std::move (callback); }

    /** Shows the tab of an index; an index of no tab shows the Audio tab with no tab highlighted. */
    void setActiveTab (int index) override;
    int getActiveTab() const noexcept { return activeTab; }

    /** The last settings save: the strip and its buttons show while it failed. */
    void setSaveStatus (bool saved, const juce::String& detail);
    bool isSaveOk() const noexcept { return saveOk; }

    void setPalette (const tokens::Palette* newPalette) override;

    /** Sizes the shown tab to the column (taller when its rows need it) and keeps its scroll
        offset, clamped to the new content. */
    void layoutActiveTab();

    // Audio tab.
    void setOnCrossfadeChanged (std::function<void (float)> callback);
    void setCrossfadeMs (float milliseconds);
    void setOnSilenceGateChanged (std::function<void (bool)> callback);
    void setSilenceGate (bool on);
    void setOnChunkLengthChanged (std::function<void (double)> callback);
    void setChunkLengthBeats (double beats);
    void setChunkLengthEditable (bool editable);

    // Cache tab.
    void setOnCacheMaxChanged (std::function<void (std::int64_t)> callback);
    void setOnResetCache (std::function<void()> callback);
    void setOnUndoCacheReset (std::function<void()> callback);
    void setOnEmptyTrash (std::function<void()> callback);
    void setOnChangeCacheFolder (std::function<void()> callback);
    void setOnOpenCacheFolder (std::function<void()> callback);
    void setOnUseDefaultCacheFolder (std::function<void()> callback);
    void setOnExportMix (std::function<void()> callback);
    void setOnExportGuideClick (std::function<void()> callback);
    /** The path in the folder label (in the danger colour for a health above 0) and the note in
        the folder row (the default sentence when empty). */
    void setCacheFolder (const juce::String& path, const juce::String& note, int health);
    void setDefaultFolderButtonVisible (bool visible);
    void setResetRecovery (bool available, const juce::String& text);
    void setCacheUsage (const CacheUsage& usage);
    /** Shows the percent and disables both export buttons until a result or a coverage. */
    void setExportProgress (double fraction);
    /** Both export buttons are enabled exactly when something is covered. */
    void setExportCoverage (double fraction);
    void setExportResult (const juce::String& text);

    // Network tab.
    void setOnDisplayNameChanged (std::function<void (const juce::String&)> callback);
    void setDisplayName (const juce::String& name);
    void setOnUploadLimitChanged (std::function<void (int)> callback);
    void setUploadLimitKBps (int kilobytesPerSecond);
    void setOnPauseSyncChanged (std::function<void (bool)> callback);
    void setPauseSync (bool paused);
    void setOnCloudSyncChanged (std::function<void (bool)> callback);
    void setCloudSyncState (bool originConfigured, bool enabled, const juce::String& statusLabel);
    void setSessionDataBytes (std::int64_t sent, std::int64_t received);

    // Display tab. The five callbacks are the dialog's own, so that a replacement takes effect at once.
    void setOnReduceMotionChanged (std::function<void (bool)> callback) { onReduceMotionChanged = std::move (callback); }
    void setOnStreamerModeChanged (std::function<void (bool)> callback) { onStreamerModeChanged = std::move (callback); }
    void setOnRequireJoinApprovalChanged (std::function<void (bool)> callback) { onRequireJoinApprovalChanged = std::move (callback); }
    void setOnLanDiscoveryChanged (std::function<void (bool)> callback) { onLanDiscoveryChanged = std::move (callback); }
    void setOnUiScaleChanged (std::function<void (int)> callback) { onUiScaleChanged = std::move (callback); }
    void setReduceMotionSetting (bool on);
    void setStreamerMode (bool on);
    void setRequireJoinApproval (bool on);
    void setLanDiscovery (bool on);
    void setRequireJoinApprovalLocked (bool locked);
    void setUiScale (int percent);
    void setOnTempoSourceChanged (std::function<void (int)> callback);
    void setOnApplySessionTempoChanged (std::function<void (bool)> callback);
    void setOnClearCapturedTempo (std::function<void()> callback);
    void setTempoState (const settings_tabs::SyncTab::TempoState& state);

    // Theme tab.
    void setOnThemeChosen (std::function<void (tokens::ThemeId)> callback);
    void setActiveTheme (tokens::ThemeId id);

    // About tab.
    void setOnRoleChanged (std::function<bool (int)> callback);
    void setInstanceRole (int role);
    void setRoleLocked (bool locked);
    void setHubRoleHidden (bool hidden);
    void setOnHubCaptureChanged (std::function<void (bool)> callback);
    void setHubCapture (bool on);
    void setOnAcceptTrackCapturesChanged (std::function<void (bool)> callback);
    void setAcceptTrackCaptures (bool on);
    void setOnResumePausedTracks (std::function<void()> callback);
    void setPausedTrackCount (int count);
    void setOnCrashReportConsentChanged (std::function<void (bool)> callback);
    void setCrashReportConsent (bool on);
    void setOnUsageMetricsConsentChanged (std::function<void (bool)> callback);
    void setUsageMetricsConsent (bool on);
    void setCrashReportCount (int count);
    void setOnCheckForUpdates (std::function<void()> callback);
    void setOnOpenReportFolder (std::function<void()> callback);
    void setOnShowTour (std::function<void()> callback);
    void setUpdateStatus (const engine::UpdateCheckResult& result);

    /** Every switch of every tab stops (or resumes) animating its knob. */
    void applyReduceMotion (bool on);

    // What the editor and tests read.
    settings_tabs::AudioTab& audio() noexcept { return *audioTab; }
    settings_tabs::CacheTab& cache() noexcept { return *cacheTab; }
    settings_tabs::NetworkTab& network() noexcept { return *networkTab; }
    settings_tabs::SyncTab& display() noexcept { return *displayTab; }
    settings_tabs::ThemeTab& theme() noexcept { return *themeTab; }
    settings_tabs::AboutTab& about() noexcept { return *aboutTab; }
    settings_tabs::NoticesOverlay& notices() noexcept { return *noticesOverlay; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    widgets::GKIconButton& getCloseButton() noexcept { return closeButton; }
    widgets::GKButton& getRetryButton() noexcept { return retryButton; }
    widgets::GKButton& getShowFileButton() noexcept { return showFileButton; }
    const std::vector<std::unique_ptr<settings_tabs::TabButton>>& getTabButtons() const noexcept { return tabButtons; }
    /** The tab an index shows. */
    settings_tabs::TabBase& tabFor (int index) noexcept;

    bool hitTest (int, int) override { return true; }
    void mouseDown (const juce::MouseEvent& event) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    int activeTabIndex() const override { return activeTab; }
    const tokens::Palette* tabPalette() const override { return palette; }

    void showActiveTab();
    /** Runs a change of one tab and lays the shown tab out again when the change moved that
        tab's content height. */
    void changeTab (settings_tabs::TabBase& tab, const std::function<void()>& change);
    void dismiss();

    int activeTab = audioTabIndex;
    juce::Image shadow;              // the panel's drop shadow, made small for the size below
    juce::Rectangle<int> shadowSize;
    std::vector<std::unique_ptr<settings_tabs::TabButton>> tabButtons;
    widgets::GKIconButton closeButton;
    juce::Viewport viewport;
    bool saveOk = true;
    juce::String saveDetail;
    widgets::GKButton retryButton, showFileButton;
    std::function<void()> onRetrySave, onShowSettingsFile;
    std::unique_ptr<settings_tabs::AudioTab> audioTab;
    std::unique_ptr<settings_tabs::CacheTab> cacheTab;
    std::unique_ptr<settings_tabs::NetworkTab> networkTab;
    std::unique_ptr<settings_tabs::SyncTab> displayTab;
    std::unique_ptr<settings_tabs::ThemeTab> themeTab;
    std::unique_ptr<settings_tabs::AboutTab> aboutTab;
    std::unique_ptr<settings_tabs::NoticesOverlay> noticesOverlay;
    std::function<void()> onDismiss;
    std::function<void (bool)> onReduceMotionChanged, onStreamerModeChanged, onLanDiscoveryChanged, onRequireJoinApprovalChanged;
    std::function<void (int)> onUiScaleChanged;
    std::function<void (bool)> onCrashReportConsentChanged, onUsageMetricsConsentChanged;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsDialog)
};

} // namespace gantrook::rewrite::shell
