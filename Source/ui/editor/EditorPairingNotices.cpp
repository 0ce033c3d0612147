// What pairing tells the user beyond the panel's pages: the session's limits, a peer that could not
// be reached, a joiner waiting to be admitted, the relay service's refusal, the one-time notice
// that collaborators see the user's address, and the kept lanes: the question whether a new peer
// is a kept lane's collaborator, reconnecting a lane, and the re-invite hint.
#include "PluginEditor.h"

#include <engine/connectivity/ConnectivityService.h>
#include <memory>

namespace gantrook::rewrite
{
void PluginEditor::installPairingNoticeHandlers()
{
    hooks.install (processor.onSessionFull, [this] { sessionFull(); });
    hooks.install (processor.onNoFreeSlot, [this] { lanesInUse(); });
    hooks.install (processor.onPairingAttemptFailed, [this] (int) { peerUnreachable(); });
    hooks.install (processor.onJoinApprovalRequested, [this] { askAdmitJoiner(); });
    hooks.install (processor.onRelayBlocked, [this] (const engine::RelayBlock& block) { relayBlocked (block); });
    hooks.install (processor.onLaneRenamed, [this] (int, const juce::String& reinvitedName, const juce::String& arrivedName) {
        pushToast (pairingNotices::reinvitedLaneRenamed (reinvitedName, arrivedName));
    });

    // A joiner held while no editor was open is asked about now.
    if (processor.hasDeferredAnswer())
        askAdmitJoiner();
}

void PluginEditor::sessionFull()
{
    pairPopover.clearDialing();
    endWatchedAttempt();
    pushToast (pairingNotices::sessionFull());
}

void PluginEditor::lanesInUse()
{
    pairPopover.clearDialing();
    pushToast (pairingNotices::lanesInUse());
}

void PluginEditor::peerUnreachable()
{
    endWatchedAttempt();
    if (unreachableThrottle.admit (juce::Time::currentTimeMillis()))
        pushToast (pairingNotices::peerUnreachable());
    pairPopover.clearDialing();
}

void PluginEditor::askAdmitJoiner()
{
    if (admitToast >= 0)
        return;
    admitPushedOut = false;
    auto request = pairingNotices::admitJoiner();
    const auto weak = juce::Component::SafePointer<PluginEditor> (this);
    request.onAction = [weak] {
        if (weak == nullptr)
            return;
        weak->admitToast = -1;
        weak->processor.applyDeferredAnswer();
    };
    request.onDismiss = [weak] (shell::ToastStack::DismissCause cause) {
        if (weak == nullptr)
            return;
        weak->admitToast = -1;
        // Only the user turns a joiner away; a question pushed out by newer toasts is asked again.
        if (cause == shell::ToastStack::DismissCause::closedByUser)
            weak->processor.dropDeferredAnswer();
        else
            weak->admitPushedOut = true;
    };
    admitToast = toasts.push (request);
    toasts.toFront (false);
}

void PluginEditor::askAdmitAgainWhenThereIsRoom()
{
    if (pairingNotices::shouldAskAdmitAgain (processor.hasDeferredAnswer(), admitToast >= 0, admitPushedOut, toasts.liveCount()))
        askAdmitJoiner();
    else if (! processor.hasDeferredAnswer())
        admitPushedOut = false;
}

void PluginEditor::relayBlocked (const engine::RelayBlock& block)
{
    if (const auto request = pairingNotices::relayRefusal (block))
        pushToast (*request);
}

void PluginEditor::discloseIpExposureOnce()
{
    if (const auto notice = ipNotice.discloseOnce())
        pushToast (*notice);
}

//==============================================================================
// Kept lanes.

void PluginEditor::askSamePeer (const shell::SamePeerPrompt& prompt, std::function<void (int slot)> continuation)
{
    if (! continuation)
        return;
    if (prompt.active == 0)
    {
        continuation (0);
        return;
    }

    // Each question runs its continuation exactly once, whichever way it is answered.
    auto once = std::make_shared<std::function<void (int)>> (std::move (continuation));
    const auto answer = [once] (int slot) {
        if (auto run = std::exchange (*once, nullptr))
            run (slot);
    };
    shell::ToastStack::Request request;
    request.kind = widgets::GKToast::accent;
    request.title = prompt.title;
    request.body = prompt.body;
    request.actionLabel = prompt.joinLabel;
    request.secondLabel = prompt.addNewLabel;
    request.sticky = true;
    request.onAction = [answer, slot = prompt.slot] { answer (slot); };
    request.onSecond = [answer] { answer (0); };
    request.onDismiss = [answer] (shell::ToastStack::DismissCause) { answer (0); };
    pushToast (request);
}

void PluginEditor::reconnectLane (int slot, bool fromPeerPopover)
{
    auto& connectivity = processor.getConnectivity();
    if (connectivity.reconnectLane (slot))
    {
        if (! pairingServiceConfigured() || connectivity.laneStatus (slot) != 3)
        {
            announceReconnect (slot);
            return;
        }
        // Re-invited through the pairing service: the lane's code comes through the invite hook.
        pairPopover.setMode (shell::pair::invited);
    }
    else
    {
        pairPopover.openDirectConnect (slot);
        setReinviteHint (slot);
    }
    if (fromPeerPopover)
        setPairOpen (true);
}

void PluginEditor::announceReconnect (int slot)
{
    pushToast (pairingNotices::reconnecting (processor.peerSlotName (slot)));
}

juce::String PluginEditor::reinviteHintText (int slot) const
{
    auto& connectivity = processor.getConnectivity();
    const bool offline = slot >= 1 && slot <= engine::PeerSlots::slotCount && processor.getPeerSlots().get (slot) != nullptr
                         && (connectivity.transport (slot) == nullptr || connectivity.isDeadLink (slot));
    return pairingNotices::reinviteHint (processor.peerSlotName (slot), offline);
}

void PluginEditor::setReinviteHint (int slot)
{
    reinviteHint = reinviteHintText (slot);
    pairPopover.setHintText (reinviteHint);
}

void PluginEditor::refreshReinviteHint()
{
    const auto lane = pairPopover.getReinviteLane();
    if (! pairPopover.isVisible() || pairPopover.getMode() != shell::pair::paste || lane == 0)
    {
        reinviteHint.clear();
        return;
    }
    // The hint follows the lane, but never replaces what another flow put on the hint line.
    const auto text = reinviteHintText (lane);
    if (reinviteHint.isNotEmpty() && pairPopover.getHintText() == reinviteHint && text != reinviteHint)
    {
        reinviteHint = text;
        pairPopover.setHintText (text);
    }
}
} // namespace gantrook::rewrite
