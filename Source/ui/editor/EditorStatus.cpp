// The editor's heartbeat: one tick every 50 ms runs, in a fixed order, what keeps the editor
// current. Periodic steps pass a gate of their own; every gate starts at 0, so on the first tick
// after the editor opens each of them runs. The flows add their steps in the order of the
// schedule as they are built.
#include "PluginEditor.h"

#include <base/DiagnosticsLog.h>
#include <ui/shell/SharedUiClock.h>

namespace gantrook::rewrite
{
namespace
{
constexpr juce::uint32 badgePulseMs = 250;
constexpr juce::uint32 filesChatMs = 250;
constexpr juce::uint32 playlistGateMs = 40;
constexpr juce::uint32 recentSessionsMs = 2000;
constexpr juce::uint32 reinviteHintMs = 500;
constexpr juce::uint32 trackRoleMs = 500;
} // namespace

void PluginEditor::timerCallback()
{
    pollUiScript();

    const auto now = shell::sharedUiClockMs();

    revealRoot (now);
    const bool playlistGateOpen = playlistGate.pass (now, playlistGateMs);

    if (badgePulseGate.pass (now, badgePulseMs))
        footer.mixBadge().setPulseTime ((juce::int64) now);

    if (editor::Heartbeat::shared().due (now))
        logDiagnostic ("EDITOR: msg-thread heartbeat");

    waitForSettledProject (now);
    saveWindowSizeWhenSettled (now);
    if (trackRoleGate.pass (now, trackRoleMs))
        refreshTrackRole();
    refreshTransferRows (now);
    trackRole.advanceStatusPulse();
    runTempoChecks (now);
    runMonitors (now);

    if (filesChatGate.pass (now, filesChatMs))
    {
        refreshSharedFiles();
        refreshChatHubNotice();
        pumpChat();
    }

    // Only while the rows can be seen; the gate waits meanwhile.
    if (startScreen.isVisible() && recentSessionsGate.pass (now, recentSessionsMs))
        refreshRecentSessions();
    refreshResumeProgress (now);

    refreshLaneFacts();
    refreshSessionLanes (now, playlistGateOpen);
    if (playlistGateOpen && activeBody.isVisible())
        feedPlaylist (now);
    refreshPeerSyncPopover (now);
    refreshPairPanelKind();
    if (reinviteHintGate.pass (now, reinviteHintMs))
    {
        refreshReinviteHint();
        askAdmitAgainWhenThereIsRoom();
    }

    if (diagnosticsDrawer.isVisible())
        diagnosticsDrawer.repaint();
    refreshSettingsOnTick (now);
    projectStateFlows.offerApplyLoadedSession();
}

void PluginEditor::waitForSettledProject (juce::uint32 now)
{
    if (! settleWait.isActive())
        return;

    const bool settled = processor.isProjectStateSettled() || processor.hasSessionContent();
    if (settleWait.step (now, settled) != editor::SettleWait::Step::settled)
        return;
    if (viewChoice == noViewChoice)
        viewChoice = soloViewChoice;
    refreshLaneFacts();
}

void PluginEditor::saveWindowSizeWhenSettled (juce::uint32 now)
{
    if (const auto size = windowSize.due (now, { getWidth(), getHeight() }))
        processor.setUiWindowSize (size->width, size->height);
}

} // namespace gantrook::rewrite
