// The settings dialog in the editor: it covers the whole window in front of every panel but the
// toasts, its rows show the processor's values and turn the user's changes into settings, its
// Cache tab drives the cache and export flows, and while it is open the status tick keeps its
// figures current.
#include "PluginEditor.h"

#include "CloudStatus.h"

#include <base/CrashReportFolder.h>
#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <processor/ProcessorSettings.h>

#include <cmath>

namespace gantrook::rewrite
{
namespace
{
// Shared by the open dialog and the cloud popover, which pass the same gate in
// refreshSettingsOnTick.
constexpr juce::uint32 settingsRefreshMs = 1000;
constexpr juce::uint32 tempoCheckMs = 2000;

// Translates a flow's chooser request into the dialog layer's form. Empty patterns keep the
// FileRequest default, folders wins when save is set as well, and with neither set the default
// flags stay.
editor::FileRequest fileRequestFor (const editor::ChooserRequest& request)
{
    editor::FileRequest file;
    file.purpose = request.purpose;
    file.title = request.title;
    file.start = request.start;
    if (request.patterns.isNotEmpty())
        file.patterns = request.patterns;
    if (request.folders)
        file.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    else if (request.save)
        file.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                   | juce::FileBrowserComponent::warnAboutOverwriting;
    return file;
}
} // namespace

// Gives the flows their way to toasts, dialogs and the settings window without knowing the editor.
// The functions capture this as a plain pointer, so they must not be called once the editor is
// gone.
editor::FlowPorts PluginEditor::makeFlowPorts()
{
    editor::FlowPorts ports;
    ports.pushToast = [this] (const shell::ToastStack::Request& request) { pushToast (request); };
    ports.confirm = [this] (const shell::ConfirmText& text, std::function<void (bool)> answer) {
        dialogs.confirm ({ text.title, text.message }, std::move (answer));
    };
    ports.chooseFile = [this] (const editor::ChooserRequest& request, std::function<void (juce::File)> chosen) {
        dialogs.chooseFile (fileRequestFor (request), std::move (chosen));
    };
    ports.setSettingsOpen = [this] (bool open) { setSettingsOpen (open); };
    return ports;
}

void PluginEditor::installSettings()
{
    settingsDialog.setOnDismiss ([this] { setSettingsOpen (false); });
    header.setOnSettings ([this] { setSettingsOpen (true); });
    settingsDialog.setOnPauseSyncChanged ([this] (bool paused) { setSyncPaused (paused); });
    settingsDialog.setOnShowTour ([this] { showTourFromSettings(); });
    footer.setOnMixBadge ([this] { settingsRows.togglePeerMix(); });

    installSettingsRows();
    installCacheTabHandlers();
    installCloudSyncHandlers();

    tempoChecks.setLaneTempoMismatch = [this] (int lane, bool mismatch) {
        activeBody.playlist().setLaneTempoMismatch ((std::uint32_t) lane, mismatch);
    };
    hooks.install (processor.onUpdateStatusChanged, [this] (const engine::UpdateCheckResult& result) {
        settingsDialog.setUpdateStatus (result);
    });

    // Kept last: it runs the cache, tempo and cloud refreshes, which may use the callbacks wired
    // above.
    showSettingsValues();
}

// Connects the rows to the parts of the editor that a changed setting affects. The refresh
// functions are the same ones the dialog uses on opening and on the tick, so a change shows
// without waiting for either.
void PluginEditor::installSettingsRows()
{
    settingsRows.install();
    settingsRows.refreshCacheUsage = [this] { cacheFlows.refreshCacheUsage(); };
    settingsRows.refreshCloudSyncState = [this] { refreshCloudSyncState(); };
    settingsRows.refreshTempoPanel = [this] { tempoChecks.refreshTempoPanel(); };
    settingsRows.refreshSettingsSaveHealth = [this] { refreshSettingsSaveHealth (settingsSaveSucceeded(), settingsSaveMessage()); };
    settingsRows.applyReduceMotion = [this] (bool on) { applyReduceMotion (on); };
    settingsRows.applyStreamerMode = [this] (bool on) { setStreamerMode (on); };
    settingsRows.applyUiScale = [this] { setUiScale(); };
    settingsRows.applyTheme = [this] (tokens::ThemeId theme) {
        // Stored first, because applyTheme takes no argument and works from the editor's own
        // state.
        themeId = (int) theme;
        applyTheme();
    };
    settingsRows.showPeerMix = [this] (bool live) { footer.setPeerMixLive (live); };
    // Forgets the signature the lanes were last built from, so the next lanes pass does not take
    // them as unchanged.
    settingsRows.clearLaneSignature = [this] { laneMemory.laneSignature.clear(); };
}

void PluginEditor::installCacheTabHandlers()
{
    settingsDialog.setOnResetCache ([this] { cacheFlows.confirmCacheReset(); });
    settingsDialog.setOnUndoCacheReset ([this] { cacheFlows.undoCacheReset(); });
    settingsDialog.setOnEmptyTrash ([this] { cacheFlows.confirmEmptyTrash(); });
    settingsDialog.setOnOpenCacheFolder ([this] { cacheFlows.openCacheFolder(); });
    settingsDialog.setOnChangeCacheFolder ([this] { cacheFlows.changeCacheFolder(); });
    settingsDialog.setOnUseDefaultCacheFolder ([this] { cacheFlows.useDefaultCacheFolder(); });
    settingsDialog.setOnExportMix ([this] { exportFlow.exportMix(); });
    settingsDialog.setOnExportGuideClick ([this] { exportFlow.exportGuideClick(); });
    // laneColours is refilled by each lanes pass. A slot it does not hold falls back to its index
    // from 0, so slot 3 gets colour 2.
    cacheFlows.laneColourOf = [this] (int slot) {
        const auto found = laneColours.find (slot);
        return found != laneColours.end() ? found->second : slot - 1;
    };
    hooks.install (processor.onCacheHealthChanged, [this] { cacheFlows.cacheHealthChanged(); });
}

// Fills the whole dialog once at installation. The settings are one copy taken at the start, while
// the role, chunk length, sync pause and consents are asked of the processor directly. Later
// openings go through refreshOpenedSettings, which renews a smaller set of figures.
void PluginEditor::showSettingsValues()
{
    const auto settings = processor.getSettings();

    settingsDialog.setCrossfadeMs (settings.crossfadeMs);
    settingsDialog.setSilenceGate (settings.silenceGateEnabled);
    settingsDialog.setChunkLengthBeats (processor.getChunkBeats());
    // The session's chunk length is the Hub's to choose.
    settingsDialog.setChunkLengthEditable (processor.getInstanceRole() == 0);

    settingsDialog.setDisplayName (processor.getDisplayName());
    // A negative stored limit is shown as 0.
    settingsDialog.setUploadLimitKBps (juce::jmax (0, settings.uploadThrottleKBps));
    settingsDialog.setPauseSync (processor.getSyncGate().syncPaused.load());
    refreshTransferTotals();

    // The role, its lock and the paused track count follow the track-role refresh.
    settingsDialog.setHubRoleHidden (processor.getVariant() == DeliverableVariant::midi);
    refreshCaptureSwitches();
    settingsDialog.setCrashReportConsent (processor.crashReportUploadConsent());
    settingsDialog.setUsageMetricsConsent (processor.usageMetricsConsent());
    settingsDialog.setCrashReportCount (editor::countCrashReports (crashReportFolder()));
    settingsDialog.setUpdateStatus (processor.updateStatus());

    settingsDialog.setReduceMotionSetting (settings.reduceMotion);
    settingsDialog.setStreamerMode (settings.streamerMode);
    // Streamer mode forces the approval switch on and locks it: with approval stored as off and
    // streamer mode on, the row shows on and cannot be changed. Only the display is affected here;
    // the stored choice stays.
    settingsDialog.setRequireJoinApproval (settings.requireJoinApproval || settings.streamerMode);
    settingsDialog.setRequireJoinApprovalLocked (settings.streamerMode);
    settingsDialog.setLanDiscovery (settings.lanAutoConnectEnabled);
    // The factor becomes a whole percentage after clamping. Rounding matters because 1.15 times
    // 100 lands just under 115 in floating point, and a plain cast would show 114.
    settingsDialog.setUiScale ((int) std::lround (clampUiScale (settings.uiScale) * 100.0));
    // Keeps a stored id inside the range the cast is used for: 12 is shown as 8, and -1 as 0.
    settingsDialog.setActiveTheme ((tokens::ThemeId) juce::jlimit (0, 8, settings.themeId));
    tempoChecks.refreshTempoPanel();

    cacheFlows.refreshCacheFolderHealth();
    cacheFlows.reportCacheFolderUnavailable();
    cacheFlows.refreshCacheUsage();
    refreshCloudSyncState();
    refreshSettingsSaveHealth (settingsSaveSucceeded(), settingsSaveMessage());
}

// The one way the dialog opens and closes; the header button, dismissal, the flows, the tour and
// the script verbs all come through here. Asking for the state it is already in does nothing, so
// an open dialog is not refreshed again.
void PluginEditor::setSettingsOpen (bool open)
{
    if (open == settingsOpen)
        return;
    // Set before the work below, so a nested call asking for the same state returns at once.
    settingsOpen = open;

    if (! open)
    {
        settingsDialog.setVisible (false);
        repaint();
        return;
    }

    // The dialog covers the window: the tour and the Pair panel give way to it.
    if (tourStep > 0)
        setFirstRunStep (0);
    // Hidden as it is, without the panel's own closing: the attempt it watches goes on.
    pairPopover.setVisible (false);

    // Runs before the dialog becomes visible, so it does not appear with figures left from its
    // last opening.
    refreshOpenedSettings();
    settingsDialog.setVisible (true);
    settingsDialog.toFront (false);
    // Raised after the dialog, because the later toFront ends up on top; in the other order the
    // dialog would cover the toasts.
    toasts.toFront (false);
    repaint();
}

// Renews what may have moved while the dialog was closed. Rows such as crossfade, theme and scale
// are not rewritten here.
void PluginEditor::refreshOpenedSettings()
{
    processor.refreshTrashState();
    cacheFlows.refreshCacheUsage();
    // A check now, whatever its rate limit: the folder line shows what the folder is like now
    // once its answer arrives.
    processor.checkCacheRootHealth (true, false);
    // Does not wait for the check just started. Its result can still reach the dialog through the
    // cache health hook or the once-a-second refresh on the tick.
    cacheFlows.refreshCacheFolderHealth();
    refreshCloudSyncState();
    refreshTransferTotals();
    refreshCaptureSwitches();
    tempoChecks.refreshTempoPanel();
    settingsDialog.setCrashReportCount (editor::countCrashReports (crashReportFolder()));
    settingsDialog.setUpdateStatus (processor.updateStatus());
}

// Called on every tick. The figures are held to once a second while the dialog is open; with it
// closed, the cloud state alone is refreshed, and only while its popover shows.
void PluginEditor::refreshSettingsOnTick (juce::uint32 now)
{
    if (settingsOpen)
    {
        if (settingsRefreshGate.pass (now, settingsRefreshMs))
        {
            cacheFlows.refreshCacheUsage();
            refreshCloudSyncState();
            refreshTransferTotals();
            cacheFlows.refreshCacheFolderHealth();
        }
    }
    else if (cloudPopover.isVisible() && settingsRefreshGate.pass (now, settingsRefreshMs))
    {
        refreshCloudSyncState();
    }

    // Outside the gate and the open check, so an unavailable cache folder and running jobs are
    // followed on each tick even with the dialog closed.
    cacheFlows.reportCacheFolderUnavailable();
    cacheFlows.refreshJobProgress();
}

void PluginEditor::refreshSettingsSaveHealth (bool saved, const juce::String& detail)
{
    settingsDialog.setSaveStatus (saved, detail);
}

void PluginEditor::refreshCaptureSwitches()
{
    settingsDialog.setHubCapture (processor.isHubCaptureMaster());
    settingsDialog.setAcceptTrackCaptures (processor.acceptsSpokeCaptures());
    // The toggle is written only when it differs from the processor's value, so repeated refreshes
    // leave an unchanged toggle alone.
    if (const bool contributing = processor.isContributeEnabled(); trackRole.contributeToggle.isOn() != contributing)
        trackRole.setContributeOn (contributing);
}

// One gate covers both checks, so with a 50 ms tick they run together about every 40th tick. The
// captured check is also told whether the dialog is open.
void PluginEditor::runTempoChecks (juce::uint32 now)
{
    if (! tempoCheckGate.pass (now, tempoCheckMs))
        return;
    tempoChecks.checkCapturedTempoMismatch (settingsOpen);
    tempoChecks.checkLiveTempoMismatch();
}

void PluginEditor::showTourFromSettings()
{
    // Closed first, since the dialog covers the whole window and would hide the tour's first step.
    setSettingsOpen (false);
    setFirstRunStep (1);
}

// Script verbs that take the same paths as the user's clicks. Opening or closing answers ok even
// if the dialog was already in that state.
void PluginEditor::addSettingsScriptVerbs()
{
    scriptVerbs.add ("settings-open", [this] (const juce::String&) {
        setSettingsOpen (true);
        return juce::String ("ok");
    });
    scriptVerbs.add ("settings-close", [this] (const juce::String&) {
        setSettingsOpen (false);
        return juce::String ("ok");
    });
    // The Cache tab's "Export mix" with the save dialog answered by the path; the outcome is a toast.
    scriptVerbs.add ("export-mix", [this] (const juce::String& path) {
        // Checked before a juce::File is built, because JUCE expects an absolute path there and
        // asserts on a relative one in debug builds.
        if (! juce::File::isAbsolutePath (path))
            return juce::String ("err not-absolute");
        // Goes straight to the export with the given file, skipping the chooser. The ok that
        // follows means the request was handed over, not that the mix has been written.
        exportFlow.exportTo (shell::ExportKind::mix, juce::File (path));
        return juce::String ("ok");
    });
}

} // namespace gantrook::rewrite
