// The session's life as the user drives it: ending the session or the link with one peer, working
// solo, going back to the sessions, and naming the session. The handlers set what the shell
// reducer reads and let refreshLaneFacts pick the body.
#include "PluginEditor.h"

#include "SessionNotices.h"

#include <base/DiagnosticsLog.h>
#include <engine/connectivity/ConnectivityService.h>

namespace gantrook::rewrite
{
void PluginEditor::installSessionHandlers()
{
    startScreen.onWorkSolo = [this] { workSolo(); };
    startScreen.onSessionNameCommitted = [this] (juce::String text) { renameSession (text); };
    startScreen.onResume = [this] (engine::RecentSessionEntry entry) { resumeRecentSession (entry); };
    startScreen.onForget = [this] (juce::String sessionId) { forgetRecentSession (sessionId); };
    footer.setOnSessions ([this] { openSessions(); });
    pairPopover.onEndSession = [this] { endSession(); };
    pairPopover.onRecentSessions = [this] { openSessions(); };
    pairPopover.onDismiss = [this] { setPairOpen (false); };

    hooks.install (processor.onCacheJobFinished, [this] (const PluginProcessor::CacheJobOutcome& outcome) { cacheJobFinished (outcome); });
}

void PluginEditor::endSession()
{
    // Ending nothing is no news: the toast and the ended state belong to a session that ran.
    const bool sessionRan = processor.isCaptureGateOpen() || processor.getTransportSnapshot().livePeers() > 0 || attemptWatch.isWatching()
                            || pairPopover.getMode() == shell::pair::connecting;

    endWatchedAttempt();
    processor.getConnectivity().rtcAbort();
    pairPopover.setMode (shell::pair::solo);
    setPairOpen (false);

    if (sessionRan)
        reportSessionEnded();
    else
        logDiagnostic ("EDITOR: End session with no session running; nothing to report");
}

void PluginEditor::reportSessionEnded()
{
    sessionEnded = true;
    endedLaneFacts = shell::describeLaneFacts (collectLaneFacts());
    // The peers this end disconnected were not dropped; the next one to come is new again.
    for (auto& slot : laneMemory.slots)
        slot.wasLive = false;
    laneMemory.connectNoticeShown = false;
    refreshLaneFacts();

    auto request = sessionNotices::sessionEnded (laneCount, bodyView);
    if (sessionNotices::sessionEndedOffersRecentSessions (laneCount, bodyView))
        request.onAction = [weak = juce::Component::SafePointer<PluginEditor> (this)] {
            if (weak != nullptr)
                weak->openSessions();
        };
    pushToast (request);
}

void PluginEditor::endSessionWithPeer (int slot)
{
    if (slot < 1 || slot > engine::PeerSlots::slotCount)
        return;
    processor.rememberSession();
    processor.getConnectivity().teardownSlot (slot, false);
}

void PluginEditor::workSolo()
{
    processor.openCaptureGate ("chose to work solo");
    viewChoice = soloViewChoice;
    refreshLaneFacts();
    repaint();

    if (soloHintShown)
        return;
    soloHintShown = true;
    pushToast (sessionNotices::workingSolo());
}

void PluginEditor::openSessions()
{
    if (processor.getTransportSnapshot().livePeers() > 0)
    {
        pairPopover.setMode (shell::pair::paired);
        setPairOpen (true);
        return;
    }
    viewChoice = sessionsViewChoice;
    setPairOpen (false);
    refreshLaneFacts();
}

void PluginEditor::renameSession (const juce::String& text)
{
    // Only a new name is a change worth remembering; the same name again still refreshes.
    const auto label = text.trim();
    if (label != processor.getSessionLabel())
    {
        processor.setSessionLabel (label);
        processor.rememberSession();
    }
    refreshSessionName();
    refreshRecentSessions();
}

void PluginEditor::refreshSessionName()
{
    const auto label = processor.getSessionLabel();
    header.setStatusTexts (label.isNotEmpty() ? label : juce::String ("session"), {});
    header.resized();
    header.repaint();
}

void PluginEditor::endWatchedAttempt()
{
    attemptWatch.end();
    const auto mode = pairPopover.getMode();
    const auto after = PairAttemptWatch::modeAfterEnd (mode, (int) processor.getTransportSnapshot().livePeers());
    if (after != mode)
        pairPopover.setMode (after);
}

void PluginEditor::setPairOpen (bool open)
{
    const auto state = juce::String (open ? "open" : "closed");
    if (open == pairPopover.isVisible())
    {
        logDiagnostic ("PAIR: setPairOpen(" + state + ") no-op - already in that state (mode " + juce::String (pairPopover.getMode()) + ")");
        if (open)
        {
            pairPopover.toFront (false);
            toasts.toFront (false);
        }
        return;
    }
    logDiagnostic ("PAIR: setPairOpen(" + state + ") mode " + juce::String (pairPopover.getMode()));
    if (open)
    {
        // The panel takes the place of the tour; toasts stay above it.
        if (tourStep != 0)
            setFirstRunStep (0);
        pairPopover.setVisible (true);
        pairPopover.toFront (false);
        toasts.toFront (false);
        if (pairPopover.wantsLanPeers())
            pairPopover.setLanPeers (processor.discoveredLanPeers(), juce::Time::currentTimeMillis() - 10000);
    }
    else
    {
        pairPopover.setVisible (false);
    }
    repaint();
}

void PluginEditor::addSessionScriptVerbs()
{
    scriptVerbs.add ("work-solo", [this] (const juce::String&) {
        workSolo();
        return juce::String (uiScriptReply::ok);
    });
    scriptVerbs.add ("sessions-open", [this] (const juce::String&) {
        openSessions();
        return juce::String (uiScriptReply::ok);
    });
    scriptVerbs.add ("end-session", [this] (const juce::String&) {
        endSession();
        return juce::String (uiScriptReply::ok);
    });
    scriptVerbs.add ("pair-close", [this] (const juce::String&) {
        setPairOpen (false);
        return juce::String (uiScriptReply::ok);
    });

    // The remembered sessions as the start screen lists them, newest first.
    scriptVerbs.add ("recent-sessions", [this] (const juce::String&) {
        juce::StringArray ids;
        for (const auto& entry : processor.recentSessions())
            ids.add (entry.sessionId);
        return ids.isEmpty() ? juce::String ("ok none") : "ok " + ids.joinIntoString (" ");
    });
    // A row's "Resume": the session named, or the newest one.
    scriptVerbs.add ("resume-session", [this] (const juce::String& sessionId) {
        const auto entries = processor.recentSessions();
        const auto found = std::find_if (entries.begin(), entries.end(), [&] (const engine::RecentSessionEntry& entry) {
            return sessionId.isEmpty() || entry.sessionId == sessionId;
        });
        if (found == entries.end())
            return juce::String ("err no-such-session");
        if (resumeCopy.has_value())
            return juce::String ("err resume-running");
        resumeRecentSession (*found);
        return juce::String (uiScriptReply::ok);
    });
}
} // namespace gantrook::rewrite
