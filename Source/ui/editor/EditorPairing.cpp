// The Pair panel's surfaces and pairing by code: which page the panel opens on, the host's invite
// and its share code, the one connect attempt the panel watches, the panel's own buttons, a code
// join with its kept-lane question, and what each pairing-service failure tells the user.
#include "PluginEditor.h"

#include "BrokerErrorReport.h"

#include <base/DiagnosticsLog.h>
#include <engine/connectivity/ConnectivityService.h>
#include <processor/SessionNames.h>
#include <ui/panels/pairing/ShareCode.h>

namespace gantrook::rewrite
{
// Connects two directions: callbacks of the header, start screen and panel start the pairing
// actions, and the processor's hooks bring back what comes of them. A published code therefore
// arrives at shareCodeChanged and a service error at reportBrokerError, not as the result of the
// call that asked.
void PluginEditor::installPairingHandlers()
{
    header.setOnInvite ([this] { openInviteSurface(); });
    header.setOnJoin ([this] { openJoinSurface(); });
    startScreen.onHost = [this] { openHostInvite(); };
    startScreen.onJoin = [this] (juce::String code) { joinFromStartScreen (code); };
    startScreen.onPasteLink = [this] {
        pairPopover.setMode (shell::pair::paste);
        setPairOpen (true);
    };

    pairPopover.onCancel = [this] { cancelPairing(); };
    pairPopover.onCancelPendingJoin = [this] { cancelPendingJoin(); };
    pairPopover.onNewCode = [this] { newCode(); };
    pairPopover.onAddPeer = [this] { addAnotherPeer(); };
    pairPopover.onJoinWithCode = [this] (juce::String code) { joinWithCode (code); };
    pairPopover.onCreateLink = [this] { createPasteLink(); };
    pairPopover.onUsePastedLink = [this] (juce::String text) { usePastedText (text); };
    pairPopover.onReconnectLane = [this] (int slot) { reconnectLane (slot, false); };

    hooks.install (processor.onInviteCode, [this] (const juce::String& code, int64_t) { shareCodeChanged (code); });
    hooks.install (processor.onPairingError, [this] (engine::BrokerError error) { reportBrokerError (error); });
    hooks.install (processor.onPeerConnected, [this] { peerConnected(); });
    hooks.install (processor.onPasteAnswerFailure, [this] (engine::PasteAnswerFailure failure) { reportPasteAnswerFailure (failure); });
}

bool PluginEditor::pairingServiceConfigured() const
{
    return processor.pairingServiceBase().isNotEmpty();
}

// Packs the live slots into bits, slot n at bit n - 1: slots 1 and 3 live give binary 101, which
// is 5.
LiveSlotSet PluginEditor::liveSlots() const
{
    LiveSlotSet live = 0;
    const auto& transport = processor.getTransportSnapshot();
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
        if (const auto* entry = transport.slotEntry (slot); entry != nullptr && entry->isLive())
            live |= LiveSlotSet (1) << (slot - 1);
    return live;
}

//==============================================================================
// Opening the panel.

void PluginEditor::openInviteSurface()
{
    const bool service = pairingServiceConfigured();
    logDiagnostic ("PAIR: openInviteSurface - pairState=" + juce::String (pairState) + " brokerConfigured=" + juce::String (service ? 1 : 0));

    // With pairState 3 and a live peer the method returns before publishing, so opening the panel
    // then leaves the current code alone.
    if (pairState == 3 && processor.getTransportSnapshot().livePeers() > 0)
    {
        pairPopover.setMode (shell::pair::paired);
        setPairOpen (true);
        return;
    }
    if (pairState == 3 && service)
    {
        pairPopover.setMode (shell::pair::invited);
    }
    else
    {
        pairPopover.setMode (shell::pair::solo);
        pairPopover.setIdleChoice (shell::pair::hostChoice);
    }
    setPairOpen (true);
    publishHostInvite();
}

void PluginEditor::openJoinSurface()
{
    pairPopover.setMode (shell::pair::solo);
    pairPopover.setIdleChoice (shell::pair::joinChoice);
    setPairOpen (true);
}

void PluginEditor::openHostInvite()
{
    if (! pairingServiceConfigured())
    {
        pairPopover.setMode (shell::pair::solo);
        pairPopover.setIdleChoice (shell::pair::hostChoice);
        setPairOpen (true);
        return;
    }
    pairPopover.setMode (shell::pair::invited);
    setPairOpen (true);
    publishHostInvite();
}

void PluginEditor::publishHostInvite()
{
    const bool service = pairingServiceConfigured();
    setCodeStatus (service ? shell::pair::codeWaiting : shell::pair::codeUnavailable);
    if (! service)
    {
        logDiagnostic ("PAIR: invite skipped - no broker origin is configured (an http loopback override is refused by the SSRF floor); "
                       "the local handle and paste-link flow stand");
        return;
    }

    discloseIpExposureOnce();
    auto& connectivity = processor.getConnectivity();
    // Stale relay credentials are requested ahead of the publish; their arrival is not awaited in
    // this method.
    if (! connectivity.relayCredentialsFresh())
        connectivity.fetchRelayCredentials();
    processor.notePairingIntent();
    // A refusal arrives through the pairing-error hook, a new code through the invite-code hook.
    publishFreshCode();
}

// Asks for a new code and returns whether brokerHostPublish took the request. If not, the old code
// stays on display; if so, it is cleared and the new one follows through shareCodeChanged. newCode
// and addAnotherPeer use the result to choose what happens next.
bool PluginEditor::publishFreshCode()
{
    if (! processor.brokerHostPublish (0))
        return false;
    // The code shown until now belongs to an invite that is over: read out, it would lead nowhere.
    clearShareCode();
    return true;
}

void PluginEditor::setCodeStatus (int status)
{
    if (pairPopover.getCodeStatus() != status)
        pairPopover.setCodeStatus ((shell::pair::CodeStatus) status);
}

//==============================================================================
// The watched attempt and the share code.

void PluginEditor::watchAttempt (int kind, int attemptSlot)
{
    // The attempt's own slot is taken out of the live set, so the watch does not get it as a lane
    // that was live beforehand. With slots 1 and 2 live (binary 11) and an attempt on slot 2, the
    // watch gets binary 01. A slot outside the range leaves the set whole.
    auto live = liveSlots();
    if (attemptSlot >= 1 && attemptSlot <= engine::PeerSlots::slotCount)
        live &= ~(LiveSlotSet (1) << (attemptSlot - 1));
    attemptWatch.watch (kind, live);
    // The connecting page; every attempt gets its full time before the slow-connection hint.
    pairPopover.beginConnecting();
}

// Gives the watch the present live set, the live peer count and the page, and sets the page just
// when the answer differs, so repeated calls do not set the same page again.
void PluginEditor::refreshPairPanelKind()
{
    const auto mode = pairPopover.getMode();
    const auto next = attemptWatch.refresh (liveSlots(), (int) processor.getTransportSnapshot().livePeers(), mode);
    if (next != mode)
        pairPopover.setMode (next);
}

void PluginEditor::peerConnected()
{
    // Read before the refresh, which may change the page; afterPeerConnected takes both the old
    // and the new page to decide whether to switch again or close the panel.
    const auto before = pairPopover.getMode();
    refreshPairPanelKind();
    pairPopover.clearDialing();
    const auto outcome = afterPeerConnected (before, pairPopover.getMode());
    if (outcome.mode.has_value())
        pairPopover.setMode (*outcome.mode);
    if (outcome.closePanel)
        setPairOpen (false);
}

void PluginEditor::shareCodeChanged (const juce::String& code)
{
    shareCode = code;
    pairPopover.setCode (code);
    firstRun.setPairingCode (code);
    refreshSessionName();
    refreshStatusLine();
}

// Empties the three places shareCodeChanged fills: the member, the panel and the first-run view.
// They must change together, or one of them would go on offering a code that is over. The code
// status is left to the caller.
void PluginEditor::clearShareCode()
{
    shareCode.clear();
    pairPopover.setCode ({});
    pairPopover.updateRevealButton();
    pairPopover.repaint();
    firstRun.setPairingCode ({});
    firstRun.repaint();
    refreshSessionName();
}

//==============================================================================
// The panel's own buttons.

void PluginEditor::cancelPairing()
{
    // Read before the attempt ends, because the page selects the branch: cancelling on the
    // connecting page leaves the share code standing, while on another page the code is cleared as
    // well.
    const auto mode = pairPopover.getMode();
    endWatchedAttempt();
    if (mode == shell::pair::connecting)
    {
        processor.cancelPendingNegotiations();
    }
    else
    {
        processor.getConnectivity().cancelPendingNegotiations();
        clearShareCode();
        pairPopover.clearDialing();
    }

    if (processor.getTransportSnapshot().livePeers() > 0)
    {
        pairPopover.setMode (shell::pair::paired);
        return;
    }
    pairPopover.setMode (shell::pair::solo);
    setPairOpen (false);
}

void PluginEditor::cancelPendingJoin()
{
    processor.cancelPendingNegotiations();
    endWatchedAttempt();
}

void PluginEditor::newCode()
{
    if (pairingServiceConfigured())
    {
        // The old attempt is abandoned before the new code is asked for. If the publish is turned
        // down, control falls through to the fresh session name below, just as without a service.
        processor.abandonPairingAttempt();
        if (publishFreshCode())
            return;
    }
    // No code can come: the session takes a fresh name through the one operation that adopts an
    // id, so cloud sync and the workers follow it.
    processor.adoptSessionId (juce::String (makeRandomSessionName()));
    clearShareCode();
    setCodeStatus (shell::pair::codeUnavailable);
}

void PluginEditor::addAnotherPeer()
{
    if (! pairingServiceConfigured())
    {
        pairPopover.setMode (shell::pair::paste);
        return;
    }
    // The page changes once the publish is taken; a refusal leaves the user where they were.
    // Unlike newCode, this does not abandon the attempt in progress.
    if (publishFreshCode())
        pairPopover.setMode (shell::pair::invited);
}

//==============================================================================
// Joining by code.

void PluginEditor::joinWithCode (const juce::String& code)
{
    if (code.trim().isEmpty())
        return;
    if (! pairingServiceConfigured())
    {
        pushToast (pairingServiceUnreachableToast());
        pairPopover.setMode (shell::pair::paste);
        return;
    }

    discloseIpExposureOnce();
    const auto prompt = shell::samePeerPromptForLanes (processor.getConnectivity().listPeerLanes());
    // askSamePeer runs this at once with slot 0 when the prompt is inactive, otherwise when the
    // user answers or dismisses the toast. The editor may be gone by then, hence the weak pointer
    // and the code copied into the lambda.
    askSamePeer (prompt, [weak = juce::Component::SafePointer<PluginEditor> (this), code] (int slot) {
        if (weak == nullptr)
            return;
        // Older negotiations are cancelled first so that the new join is not among them, and the
        // watch is set before the join so that an early result already finds it.
        weak->processor.cancelPendingNegotiations();
        weak->watchAttempt (PairAttemptWatch::codeJoin);
        weak->processor.brokerJoinWithCode (code, slot);
    });
}

// Follows the same course as joinWithCode but starts outside the panel, so it opens the panel
// itself: on the paste page without a service, otherwise after the watch has put up the connecting
// page.
void PluginEditor::joinFromStartScreen (const juce::String& code)
{
    if (! pairingServiceConfigured())
    {
        pairPopover.setMode (shell::pair::paste);
        setPairOpen (true);
        return;
    }

    discloseIpExposureOnce();
    const auto prompt = shell::samePeerPromptForLanes (processor.getConnectivity().listPeerLanes());
    askSamePeer (prompt, [weak = juce::Component::SafePointer<PluginEditor> (this), code] (int slot) {
        if (weak == nullptr)
            return;
        weak->processor.cancelPendingNegotiations();
        weak->watchAttempt (PairAttemptWatch::codeJoin);
        weak->setPairOpen (true);
        // The code entry shows it again should the code be refused.
        weak->pairPopover.setLastSubmittedCode (shell::normalizeShareCode (code));
        weak->processor.brokerJoinWithCode (code, slot);
    });
}

void PluginEditor::reportBrokerError (engine::BrokerError error)
{
    // The watch is asked for the kind of attempt here, before endWatchedAttempt below can change
    // the answer.
    const auto report = brokerErrorReport (error, attemptWatch.isCodeJoin());
    if (report.changesNothing)
        return;
    if (report.endsWatchedAttempt)
        endWatchedAttempt();
    if (report.panelMode.has_value())
        pairPopover.setMode (*report.panelMode);
    if (report.clearsShareCode)
        clearShareCode();
    if (report.codeStatus.has_value())
        setCodeStatus (*report.codeStatus);
    // Comes after the clearing above, so a report that clears the code also meets this condition;
    // while a code is still held, this status is skipped.
    if (report.codeStatusWhenNoCode.has_value() && shareCode.isEmpty())
        setCodeStatus (*report.codeStatusWhenNoCode);
    if (! report.toast.has_value())
        return;

    auto toast = *report.toast;
    // The toast can be clicked long after this call, so its actions hold a weak pointer and do
    // nothing once the editor is gone.
    const auto weak = juce::Component::SafePointer<PluginEditor> (this);
    switch (report.action)
    {
        case BrokerErrorReport::openPasteLink:
            toast.onAction = [weak] {
                if (weak == nullptr)
                    return;
                weak->pairPopover.setMode (shell::pair::paste);
                weak->setPairOpen (true);
            };
            break;
        case BrokerErrorReport::tryAgain:
            toast.onAction = [weak] {
                if (weak != nullptr)
                    weak->openJoinSurface();
            };
            break;
        case BrokerErrorReport::sendNewCode:
            toast.onAction = [weak] {
                if (weak != nullptr)
                    weak->openInviteSurface();
            };
            break;
        case BrokerErrorReport::noAction: break;
    }
    pushToast (toast);
}
} // namespace gantrook::rewrite
