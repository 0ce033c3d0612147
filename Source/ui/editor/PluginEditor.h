#pragma once

#include "CacheFlows.h"
#include "EditorDialogs.h"
#include "EditorMonitors.h"
#include "ExportFlow.h"
#include "FlowPorts.h"
#include "PlaylistFeed.h"
#include "IpExposureNotice.h"
#include "LanRequestTracker.h"
#include "PairAttemptWatch.h"
#include "PairingNotices.h"
#include "ProcessorHooks.h"
#include "ProjectStateFlows.h"
#include "RoleFlows.h"
#include "SamePeerPrompt.h"
#include "SessionLanesPass.h"
#include "SettingsRows.h"
#include "ShellReducer.h"
#include "StatusSchedule.h"
#include "TempoChecks.h"
#include "TransferActivity.h"
#include "UiScriptChannel.h"

#include <processor/plugin/PluginProcessor.h>
#include <ui/panels/chat/ChatNotices.h>
#include <ui/panels/chat/ChatPopup.h>
#include <ui/panels/chrome/CloudSyncPopover.h>
#include <ui/panels/chrome/DigestPanel.h>
#include <ui/panels/chrome/FooterRegion.h>
#include <ui/panels/chrome/HeaderRegion.h>
#include <ui/panels/chrome/LoadingOverlay.h>
#include <ui/panels/diagnostics/DiagnosticsDrawer.h>
#include <ui/panels/pairing/PairPopover.h>
#include <ui/panels/peer/PeerSyncPopover.h>
#include <ui/panels/role/TrackRoleBody.h>
#include <ui/panels/session/ActiveBody.h>
#include <ui/panels/session/CellInspect.h>
#include <ui/panels/start/FirstRunOverlay.h>
#include <ui/panels/start/SessionStartBody.h>
#include <ui/settings_tabs/SettingsDialog.h>
#include <ui/shell/EdgeGlow.h>
#include <ui/shell/ToastStack.h>
#include <ui/widgets/GKSegmented.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

#include <map>
#include <optional>

namespace gantrook::rewrite
{
/** The window of one instance. The host (or the standalone holder) opens and closes it as often
    as it likes while the processor lives on; everything here runs on the message thread.

    The editor builds every panel, lays them out in logical pixels under the UI scale, shows the
    processor's state in them, wires the user's actions and the processor's hooks to its flows,
    and keeps everything current from one 50 ms status tick. Its files follow its flows:
    Editor.cpp builds it, EditorLayout.cpp lays it out and scales it, EditorLook.cpp applies
    theme, motion and streamer mode and reveals the interface, EditorWiring.cpp holds the frame's
    own handlers, EditorStatus.cpp the tick, EditorTeardown.cpp the ordered close. The flows:
    EditorSession.cpp the session's life, EditorRecentSessions.cpp the remembered sessions,
    EditorLaneFacts.cpp which body shows, EditorSessionLanes.cpp the lanes and the roster,
    EditorPairing.cpp the Pair panel and code pairing, EditorPasteLink.cpp the paste-link
    exchange, EditorLan.cpp LAN pairing, EditorPairingNotices.cpp the connection limits and the
    kept-lane questions, EditorScript.cpp the UI script channel, EditorSettings.cpp the settings
    dialog and its flows, EditorCloudSync.cpp the cloud status and the network figures. */
class PluginEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int tickMs = 50;

    explicit PluginEditor (PluginProcessor& processor);
    ~PluginEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Layout, scale and look (EditorLayout.cpp, EditorLook.cpp).

    /** Takes the processor's UI scale: the root's transform, the window's limits, the layout. */
    void setUiScale();
    /** Every panel takes the palette of the editor's theme. */
    void applyTheme();
    void applyReduceMotion (bool on);
    /** Stores streamer mode and masks every share code the editor shows. */
    void setStreamerMode (bool on);
    /** The renderer is in place: the interface is revealed 550 ms from now. */
    void attachOpenGl();
    /** One step of the splash: its pulse and fade, the reveal, the fail-safe. */
    void revealRoot (juce::uint32 now);

    /** The first-run tour at a step (1..4), or closed (0). */
    void setFirstRunStep (int step);

    // The settings dialog (EditorSettings.cpp).

    /** Opens the dialog in front of everything but the toasts, its rows read afresh, or closes it.
        Asking for the state it is already in does nothing. */
    void setSettingsOpen (bool open);

    double getUiScale() const noexcept { return uiScale; }

    // Chat (EditorChat.cpp).

    /** Copies every chat line the processor logged since the last pump into the popup, once. */
    void pumpChat();
    void markChatRead();
    void refreshChatHubNotice();
    /** Opens the popup on a message and highlights it: what a chat marker in the playlist does. */
    void revealChatMessage (std::uint64_t messageId);

    // Shared files (EditorSharedFiles.cpp, EditorAttachments.cpp).

    /** Checks the file and hands it to the processor's share job (true), or says why it cannot be
        shared (false). */
    bool shareFile (const juce::File& file);
    /** Hands the chat popup one row per attachment of the session. */
    void refreshSharedFiles();

private:
    friend struct EditorTestSeams;

    // Construction (Editor.cpp), in the order the constructor runs.
    void buildRegions();
    void showProcessorState();
    void sizeWindow();

    // The frame's own handlers (EditorWiring.cpp).
    void installFrameHandlers();
    void toggleDiagnostics();
    void hideDiagnostics();
    void setSyncPaused (bool paused);
    void refreshSendChip();
    void setReceiveOn (bool on);
    void setFreezeOn (bool on);
    void announceUpdate (const juce::String& version);
    void installTourHandlers();
    void addTourScriptVerbs();
    void commitTourName (const juce::String& name);
    /** Hands in a name typed on the tour's name step and not yet committed. */
    void takeTypedTourName();
    void pushToast (const shell::ToastStack::Request& request);

    // Chat (EditorChat.cpp).
    void installChat();
    void sendChat (const juce::String& text, int bar);
    void addLoggedChatLine (const ChatRecord& record);
    void toggleChat();
    void addChatScriptVerbs();
    int currentBar() const;

    // Shared files (EditorSharedFiles.cpp): sharing, the list and its notices.
    void installSharedFiles();
    void chooseFileToShare();
    void shareDroppedFiles (const juce::StringArray& paths);
    void noticeFilesLeft (const shell::ToastStack::Request& notice);
    void addSharedFileScriptVerbs();

    // Attachment chips (EditorAttachments.cpp).
    void dragAttachmentOut (int attachmentId);
    /** The attachment when it is whole and checked; otherwise none, and the user is told why it
        cannot be saved yet. */
    std::optional<PluginProcessor::FileAttachmentInfo> attachmentToSave (int attachmentId);
    void saveAttachment (int attachmentId);
    void saveAttachmentTo (int attachmentId, const juce::File& target);
    void retryAttachment (int attachmentId);
    void discardAttachment (int attachmentId);
    void restoreSharedFiles();
    std::optional<PluginProcessor::FileAttachmentInfo> attachmentInfo (int attachmentId);

    // The status tick (EditorStatus.cpp).
    void waitForSettledProject (juce::uint32 now);
    void saveWindowSizeWhenSettled (juce::uint32 now);

    // The session's life (EditorSession.cpp).
    void installSessionHandlers();
    void endSession();
    void reportSessionEnded();
    void endSessionWithPeer (int slot);
    void workSolo();
    void openSessions();
    void renameSession (const juce::String& text);
    void refreshSessionName();
    /** Forgets the connect attempt the pairing panel watches; a panel still connecting shows
        where the session stands instead. */
    void endWatchedAttempt();
    void setPairOpen (bool open);

    // The Pair panel and code pairing (EditorPairing.cpp).
    void installPairingHandlers();
    void openInviteSurface();
    void openJoinSurface();
    void openHostInvite();
    void publishHostInvite();
    /** Asks the pairing service for a new code; true when one is on its way. */
    bool publishFreshCode();
    void setCodeStatus (int status);
    /** attemptSlot: the slot the attempt itself brings up, which counts as new even when its
        link is already live as the watch begins; 0 when not known. */
    void watchAttempt (int kind, int attemptSlot = 0);
    /** One tick: a watched attempt ends once a new slot is live; a connecting page without one
        falls back to where the session stands. */
    void refreshPairPanelKind();
    void peerConnected();
    void shareCodeChanged (const juce::String& code);
    void clearShareCode();
    void cancelPairing();
    void cancelPendingJoin();
    void newCode();
    void addAnotherPeer();
    void joinWithCode (const juce::String& code);
    void joinFromStartScreen (const juce::String& code);
    void reportBrokerError (engine::BrokerError error);
    LiveSlotSet liveSlots() const;
    bool pairingServiceConfigured() const;

    // The paste-link exchange (EditorPasteLink.cpp).
    void createPasteLink();
    void usePastedText (const juce::String& text);
    void reportPasteAnswerFailure (engine::PasteAnswerFailure failure);

    // LAN pairing (EditorLan.cpp).
    void installLanHandlers();
    void lanRequestArrived (std::uint64_t id, const juce::String& name, const juce::String& address);
    void lanRequestEnded (std::uint64_t id, const juce::String& name);
    void showNearbyPairRequest (const RequestToastState& state, std::uint64_t id, const juce::String& name,
                                const juce::String& address);
    /** Returns false when the request is no longer open (its ended notice is then shown). */
    bool acceptLanRequest (std::uint64_t id, const juce::String& name, int slot);
    bool declineLanRequest (std::uint64_t id);
    void lanConnect (const juce::String& name, const juce::String& address, int port, const shell::PeerInstanceId& instanceId);
    void showDialOutcome (pairingNotices::LanDialOutcome outcome, const juce::String& name);

    // Connection limits, kept lanes and the one-time notices (EditorPairingNotices.cpp).
    void installPairingNoticeHandlers();
    void sessionFull();
    void lanesInUse();
    void peerUnreachable();
    void askAdmitJoiner();
    /** An admit question pushed out by newer toasts comes back once the stack has room. */
    void askAdmitAgainWhenThereIsRoom();
    void relayBlocked (const engine::RelayBlock& block);
    void discloseIpExposureOnce();
    /** Asks whether a new peer is the kept lane's collaborator; the continuation gets that lane's
        slot, or 0 for a new lane (also when nothing is asked or the question is dismissed). */
    void askSamePeer (const shell::SamePeerPrompt& prompt, std::function<void (int slot)> continuation);
    void reconnectLane (int slot, bool fromPeerPopover);
    void announceReconnect (int slot);
    juce::String reinviteHintText (int slot) const;
    void setReinviteHint (int slot);
    void refreshReinviteHint();

    // The remembered sessions (EditorRecentSessions.cpp).
    void refreshRecentSessions();
    void resumeRecentSession (const engine::RecentSessionEntry& entry);
    void forgetRecentSession (const juce::String& sessionId);
    void cacheJobFinished (const PluginProcessor::CacheJobOutcome& outcome);
    void finishResume (bool cloned);
    void refreshResumeProgress (juce::uint32 now);

    // Which body shows and the session line (EditorLaneFacts.cpp).
    std::vector<LaneFact> collectLaneFacts() const;
    void refreshLaneFacts();
    void refreshStatusLine();
    void refreshSoloToggle();

    // The lanes and the roster (EditorSessionLanes.cpp).
    void refreshSessionLanes (juce::uint32 now, bool playlistGateOpen);
    SessionLanesInputs readSessionLanes (bool playlistGateOpen) const;
    void applySessionLanes (const SessionLanesPass& pass);
    void refreshPairPanelPeers (juce::uint32 now);

    // The playlist feed (EditorPlaylistFeed.cpp).
    void feedPlaylist (juce::uint32 now);
    void feedWaveforms();
    void feedLaneDetails();
    void feedRequestedRanges();
    void growTimelineSpan (float beat, bool playing);
    void feedOwnPlayhead (float beat, bool playing);
    void feedPeerPlayheads();

    // Clips and takes in the playlist (EditorTakeActions.cpp).
    void installTakeHandlers();
    shell::ClipToolbar::State clipToolbarState (const shell::PlaylistView::SelectedClipInfo& info);
    void auditionClip (const shell::PlaylistView::SelectedClipInfo& info);
    void previewTakes (int slot, const std::vector<engine::Chunk::Key>& keys);
    void restoreTakes (const shell::PlaylistView::SelectedClipInfo& info);
    void pinTakes (const shell::PlaylistView::SelectedClipInfo& info, bool pinned);
    void deleteTakes (const shell::PlaylistView::SelectedClipInfo& info);
    void moveClip (const shell::PlaylistView::SelectedClipInfo& info, double beats);
    void restoreLane (int slot, std::uint16_t stream, std::uint8_t kind);
    void addTakeScriptVerbs();

    // The chunk inspector (EditorInspector.cpp).
    void installInspectorHandlers();
    void inspectCell (const CellInspectHit& hit);
    shell::CellInspect::Details buildTakeDetails (const CellInspectHit& hit);
    /** The selected take read afresh; none, reported to the user, when it left the cache. */
    std::optional<engine::ChunkDescription> selectedTake();
    void refreshCellInspect();

    // Whole lanes: mix, colour, the per-peer sync popover, resync and remove (EditorLaneActions.cpp).
    void installLaneHandlers();
    void setLaneGain (int peer, std::uint16_t stream, std::uint8_t kind, float value);
    void setLaneMute (int peer, std::uint16_t stream, std::uint8_t kind, bool muted);
    void setLaneSolo (int peer, std::uint16_t stream, bool soloed);
    void setLaneCapture (int peer, std::uint16_t stream, bool on);
    void laneSwatchClicked (int lane, juce::Point<int> at);
    void openColourPicker (juce::Point<int> at);
    shell::PeerSyncPopover::LaneFacts laneFactsFor (int slot) const;
    void refreshPeerSyncPopover (juce::uint32 now);
    /** Asks before removing; the answer's action removes. */
    void confirmRemoveLane (int slot);
    bool removeLane (int slot);
    bool resyncLane (int slot);
    void addLaneScriptVerbs();

    // Annotations over the playlist (EditorAnnotations.cpp).
    void installAnnotationHandlers();
    void toggleAnnotations();
    /** The pen is offered only while the playlist is on screen. */
    void refreshAnnotateButton();
    shell::AnnotationOverlay& annotations() noexcept;
    void addAnnotationScriptVerbs();

    // The UI script channel (EditorScript.cpp); each flow adds its verbs from its own file.
    void pollUiScript();
    void installScriptVerbs();
    void addShellScriptVerbs();
    void addSessionScriptVerbs();
    void addPairingScriptVerbs();

    // The periodic monitors and the what's-new card (EditorMonitorsTick.cpp).
    void installDigestCard();
    editor::MonitorReadings readMonitors();
    void runMonitors (juce::uint32 now);
    void moveDigestCard (editor::DigestMove move);
    void closeDigestCard();
    void openDigestFromFooter();

    // The settings dialog and its flows (EditorSettings.cpp).
    void installSettings();
    editor::FlowPorts makeFlowPorts();
    void installSettingsRows();
    void installCacheTabHandlers();
    void showSettingsValues();
    /** Everything the dialog shows that changes on its own, read once as it opens. */
    void refreshOpenedSettings();
    /** The status tick's settings step: the open dialog's figures once a second, the cloud status
        alone while only the popover shows; a cache job's progress and a broken cache folder on
        every tick. */
    void refreshSettingsOnTick (juce::uint32 now);
    void refreshSettingsSaveHealth (bool saved, const juce::String& detail);
    void refreshCaptureSwitches();
    void runTempoChecks (juce::uint32 now);
    void showTourFromSettings();
    void addSettingsScriptVerbs();

    // The instance role, the track-role screen and the project identity notices (EditorTrackRole.cpp).
    void installRoleHandlers();
    /** Brings the track-role screen, the role switch and the About tab's role in step with the
        processor; what did not change is not touched. */
    void refreshTrackRole();
    void refreshRoleLock (int role);
    void refreshHubLink (int role, const std::vector<engine::SharedSessionRegistry::LiveHub>& liveHubs);
    void refreshMidiRoutingHint (int role, int receiveType);
    void refreshStreamRows (const std::vector<PluginProcessor::HubStreamRow>& streams);
    /** A Playback track that reaches no Hub while several are live asks which one to receive from. */
    void promptReceiveSource (const std::vector<engine::SharedSessionRegistry::LiveHub>& hubs);
    /** The transfer status line, at most once a second. */
    void refreshTransferRows (juce::uint32 now);

    // Cloud sync and the network figures (EditorCloudSync.cpp).
    void installCloudSyncHandlers();
    void refreshCloudSyncState();
    void refreshTransferTotals();
    void openCloudSyncPopover();

    // Teardown (EditorTeardown.cpp).
    void detachOpenGlUnderWatchdog();
    /** What the detach watchdog does when the detach never returns: ends the process. */
    static std::function<void()>& detachStuckAction();

    // 1: the state of the flows.
    PluginProcessor& processor;
    double uiScale = 1.0;
    int themeId = 8;
    bool updateNoticeShown = false;
    int viewChoice = noViewChoice;
    int tourStep = 0;   // 0 closed, 1..4 the step shown
    bool settingsOpen = false;
    shell::CloudSyncStatus cloudSyncState; // the last cloud status computed; the popover's copy
    editor::ProcessorHooks hooks;

    // Which body shows (EditorLaneFacts.cpp).
    int bodyState = 0; // 1 while a session playlist shows
    int bodyView = sessionStartView;
    bool sessionEnded = false;
    juce::StringArray endedLaneFacts;
    int laneCount = 0;
    bool workingAlone = true;
    bool soloPlaylistShown = false;
    juce::String laneFactsLogged;
    int pairState = 0;
    struct StatusLineInputs
    {
        int livePeers = -1;
        int laneCount = -1;
        bool inSession = false;
    } statusLineShown;
    bool workingAloneShown = true;
    std::optional<bool> noLanesShown;

    // The lanes and the roster (EditorSessionLanes.cpp).
    SessionLanesMemory laneMemory;
    std::map<int, juce::String> laneNames; // every named slot's display name
    std::map<int, int> laneColours;
    float timelineSpanBeats = 16.0f;
    editor::PlaylistFeedMemory feed;
    std::optional<CellInspectHit> selection; // the take the inspector last opened on

    // The session's life and the remembered sessions.
    PairAttemptWatch attemptWatch; // the connect attempt the Pair panel watches
    bool soloHintShown = false;
    juce::String recentSignature;
    struct ResumeCopy
    {
        juce::String title;
        juce::uint32 startedMs = 0;
    };
    std::optional<ResumeCopy> resumeCopy; // a resume copying another project's cached audio

    // Pairing.
    juce::String shareCode;  // the code of the invite this side hosts, as the processor announced it
    LanRequestTracker lanRequests;
    pairingNotices::UnreachableThrottle unreachableThrottle;
    IpExposureNotice ipNotice { appSettings() };
    int admitToast = -1;           // the open admit question, -1 none
    bool admitPushedOut = false;   // newer toasts pushed it out; it is asked again when there is room
    juce::String reinviteHint;     // the re-invite hint last put on the panel
    editor::Gate reinviteHintGate;

    // The UI script channel.
    UiScriptChannel scriptChannel { UiScriptChannel::variableOfThisProcess() };
    UiScriptVerbs scriptVerbs;

    // The tick's schedule.
    editor::Gate badgePulseGate;
    editor::Gate filesChatGate;
    editor::Gate playlistGate, recentSessionsGate, lanPeersGate, resumeProgressGate, peerSyncGate;
    editor::SettleWait settleWait;
    editor::WindowSizeDebounce windowSize { {} };
    editor::Gate monitorGate;
    editor::MonitorState monitors;
    editor::Gate settingsRefreshGate, tempoCheckGate;
    editor::Gate trackRoleGate, transferGate;

    // The track-role screen's change detectors and transfer memory (EditorTrackRole.cpp).
    int shownRole = -1; // -1: the next refresh pushes the role to every view
    int shownPausedCount = -1;
    juce::String hubPromptSignature;
    juce::String receivingFrom; // the owner of the stream this Playback track plays
    editor::TransferActivity sendActivity, receiveActivity;

    // 3..7: the window, the renderer, the root and the splash.
    juce::ComponentBoundsConstrainer constrainer;
    juce::OpenGLContext openGlContext;
    juce::Component root;
    shell::LoadingOverlay loadingOverlay;
    editor::SplashSchedule splash;
    bool splashGone = false;

    // 8..22: the regions, back to front.
    shell::HeaderRegion header;
    shell::SessionStartBody startScreen;
    shell::ActiveBody activeBody;
    shell::TrackRoleBody trackRole;
    widgets::GKSegmented roleSwitch;
    shell::FooterRegion footer;
    shell::EdgeGlow edgeGlow;
    shell::DigestPanel digestPanel;
    shell::FirstRunOverlay firstRun;
    shell::SettingsDialog settingsDialog;
    shell::PairPopover pairPopover;
    shell::PeerSyncPopover peerSync;
    shell::CloudSyncPopover cloudPopover;
    shell::CellInspect inspector;
    shell::ToastStack toasts;
    juce::TooltipWindow tooltips { this };
    shell::DiagnosticsDrawer diagnosticsDrawer;
    shell::ChatPopup chatPopup;

    // 29: the dialogs the flows open, the settings flows, and where chat stands.
    editor::EditorDialogs dialogs { *this };
    editor::FlowPorts flowPorts { makeFlowPorts() };
    editor::ExportFlow exportFlow { processor, settingsDialog, flowPorts };
    editor::CacheFlows cacheFlows { processor, settingsDialog, flowPorts, exportFlow };
    editor::SettingsRows settingsRows { processor, settingsDialog };
    editor::TempoChecks tempoChecks { processor, settingsDialog, flowPorts };
    editor::RoleFlows roleFlows { processor, flowPorts };
    editor::ProjectStateFlows projectStateFlows { processor, flowPorts };
    std::uint64_t lastPumpedChatSequence = 0;
    std::uint64_t chatSequenceAtOpen = 0;
    shell::chatnotice::ChatHubNotice chatHubNotice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};

} // namespace gantrook::rewrite
