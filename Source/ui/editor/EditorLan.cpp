// LAN pairing: a nearby instance's request as a sticky question that the request's end takes
// away, the user's answer (asking first whether the requester is a kept lane's collaborator), the
// user's own dial from the panel's LAN list, and one toast for each way a dial can end.
#include "PluginEditor.h"

#include <engine/connectivity/ConnectivityService.h>

namespace gantrook::rewrite
{
void PluginEditor::installLanHandlers()
{
    // The panel keeps its rows' Connect hidden until told otherwise; without it a nearby peer
    // could be seen but never dialled.
    pairPopover.setLanConnectEnabled (true);
    pairPopover.onLanConnect = [this] (juce::String name, juce::String address, int port, shell::PeerInstanceId instanceId) {
        lanConnect (name, address, port, instanceId);
    };

    hooks.install (processor.onLanPairRequest, [this] (uint64_t id, const juce::String& name, const juce::String& address) {
        lanRequestArrived (id, name, address);
    });
    hooks.install (processor.onLanPairRequestClosed, [this] (uint64_t id, const juce::String& name) { lanRequestEnded (id, name); });

    using Outcome = pairingNotices::LanDialOutcome;
    const auto outcomeHook = [this] (Outcome outcome) {
        return [this, outcome] (const juce::String& name) { showDialOutcome (outcome, name); };
    };
    hooks.install (processor.onLanPeerUnreachable, outcomeHook (Outcome::timedOut));
    hooks.install (processor.onLanDialStopped, outcomeHook (Outcome::stopped));
    hooks.install (processor.onLanConnectRefused, outcomeHook (Outcome::refused));
    hooks.install (processor.onLanPeerAlreadyConnected, outcomeHook (Outcome::alreadyInSession));
    hooks.install (processor.onLanDialAlreadyRunning, outcomeHook (Outcome::alreadyConnecting));
    hooks.install (processor.onLanPairDeclined, outcomeHook (Outcome::declined));

    // A request that arrived while no editor was open still gets its question.
    for (const auto& request : processor.openTransportPeers())
        lanRequestArrived (request.requestId, request.name, request.address);
}

void PluginEditor::lanRequestArrived (std::uint64_t id, const juce::String& name, const juce::String& address)
{
    showNearbyPairRequest (lanRequests.add (id), id, name, address);
}

void PluginEditor::lanRequestEnded (std::uint64_t id, const juce::String& name)
{
    showNearbyPairRequest (lanRequests.end (id), id, name, {});
}

void PluginEditor::showNearbyPairRequest (const RequestToastState& state, std::uint64_t id, const juce::String& name,
                                          const juce::String& address)
{
    // Taking a toast back runs none of its callbacks: it neither accepts nor declines anything.
    toasts.retract (state.previousToast);
    if (state.evictedRequest != 0)
    {
        // Pushed out of the tracker unanswered: its question could no longer answer it.
        toasts.retract (state.evictedToast);
        processor.declineLanInvite (state.evictedRequest);
    }

    const auto weak = juce::Component::SafePointer<PluginEditor> (this);
    if (state.showRequest)
    {
        auto request = pairingNotices::lanPairRequest (name, address);
        request.onAction = [weak, id, name] {
            if (weak != nullptr)
                weak->acceptLanRequest (id, name, -1);
        };
        request.onDismiss = [weak, id] (shell::ToastStack::DismissCause) {
            if (weak != nullptr)
                weak->declineLanRequest (id);
        };
        lanRequests.setNewestToast (toasts.push (request));
    }
    if (state.showEnded)
        toasts.push (pairingNotices::lanPairRequestEnded (name));
    if (state.showRequest || state.showEnded)
        toasts.toFront (false);
}

bool PluginEditor::acceptLanRequest (std::uint64_t id, const juce::String& name, int slot)
{
    if (id == 0 || ! lanRequests.isLive (id))
        return false;
    lanRequests.take (id);

    const auto accept = [weak = juce::Component::SafePointer<PluginEditor> (this), id, name] (int chosenSlot) {
        if (weak == nullptr || weak->processor.acceptLanInvite (id, chosenSlot))
            return;
        weak->showNearbyPairRequest (weak->lanRequests.end (id), id, name, {});
    };
    // The script names its slot; the user is asked whether a kept lane's collaborator is back.
    if (slot >= 0)
    {
        const bool accepted = processor.acceptLanInvite (id, slot);
        if (! accepted)
            showNearbyPairRequest (lanRequests.end (id), id, name, {});
        return accepted;
    }
    const auto lane = (int) uniqueSlotForPeerName (processor.getConnectivity().listPeerLanes(), name);
    askSamePeer (shell::makeSamePeerPrompt (lane, name, false), accept);
    return true;
}

bool PluginEditor::declineLanRequest (std::uint64_t id)
{
    // A toast dismissed after "Pair" finds no entry: accepting took it first.
    if (id == 0 || ! lanRequests.isLive (id))
        return false;
    lanRequests.take (id);
    return processor.declineLanInvite (id);
}

void PluginEditor::lanConnect (const juce::String& name, const juce::String& address, int port, const shell::PeerInstanceId& instanceId)
{
    discloseIpExposureOnce();
    engine::DiscoveredPeer peer;
    peer.name = name;
    peer.address = address;
    peer.port = (uint16_t) juce::jlimit (0, 65535, port);
    peer.instanceId = instanceId;
    processor.dialLanPeer (peer);
}

void PluginEditor::showDialOutcome (pairingNotices::LanDialOutcome outcome, const juce::String& name)
{
    const auto notice = pairingNotices::lanDialNotice (outcome, name);
    if (notice.clearsDialMark)
        pairPopover.clearDialing();
    pushToast (notice.toast);
}
} // namespace gantrook::rewrite
