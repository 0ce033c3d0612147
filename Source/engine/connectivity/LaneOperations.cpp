/*
 * Handles an existing lane: asking its peer to resend, ending it, reconnecting it, or closing all
 * of them. Reconnecting picks a route from the lane's status, and the LAN route ends in a dial job
 * once an ICE configuration is there. Teardown comes last wherever something must first be saved
 * from the slot.
 */
#include "ConnectivityService.h"

namespace gantrook::rewrite
{
bool ConnectivityService::isPeerLinkLive (int32_t slot) const
{
    const auto* link = isSlotNumber (slot) ? peerLink (slot) : nullptr;
    return link != nullptr && link->hasTransport();
}

bool ConnectivityService::canRequestResend (int32_t slot) const
{
    return isPeerLinkLive (slot) && peerLink (slot)->isReceiveEnabled();
}

// The checks run from the most basic obstacle to the most specific, so the caller learns the first
// reason why no request went out.
engine::ResendOutcome ConnectivityService::requestResend (int32_t slot, const engine::Chunk::Key& key)
{
    if (! isSlotNumber (slot))
        return engine::ResendOutcome::nobodyToAsk;
    auto* link = peerLink (slot);
    if (link == nullptr || ! link->hasTransport())
        return engine::ResendOutcome::peerOffline;
    if (! link->isReceiveEnabled())
        return engine::ResendOutcome::receivingOff;
    // The transport may go between the check above and the send.
    return link->requestAgain (key, nowMs()) ? engine::ResendOutcome::sent : engine::ResendOutcome::notAccepted;
}

std::vector<engine::ResendRange> ConnectivityService::pendingResendRanges (int32_t slot) const
{
    const auto* link = isSlotNumber (slot) ? peerLink (slot) : nullptr;
    return link == nullptr ? std::vector<engine::ResendRange> {} : engine::resendRangesOf (link->outstandingRequests());
}

void ConnectivityService::endWithPeer (int32_t slot)
{
    if (! isSlotNumber (slot))
        return;
    host.rememberSession();
    teardownSlot (slot, false);
}

// True means an attempt is under way, including a recent one that is left to run; false means none
// was started or it could not be.
bool ConnectivityService::reconnectLane (int32_t slot)
{
    if (! isSlotNumber (slot) || host.peerSlots().get (slot) == nullptr)
        return false;
    if (host.transportSnapshot().slotEntry (slot)->isLive() || (transport (slot) != nullptr && ! deadLink[indexOf (slot)].load()))
        return false;
    if (hasRecentAttempt (slot))
        return true;

    const auto status = laneStatus (slot);
    if (status == 0)
        return false;

    auto& state = negotiation[indexOf (slot)];
    // The exchange moves the state only if it is unchanged since the load, so a concurrent change
    // is not overwritten.
    if (auto current = state.load(); current == idle || current == abandoned)
        state.compare_exchange_strong (current, started);
    host.openCaptureGate ("reconnecting a lane");

    if (status == 3)
    {
        teardownSlot (slot, false);
        if (brokerHostPublish (slot))
            return true;
    }
    if (status == 1)
        return redialLanLane (slot);
    // Reached when no route applied or the broker publish failed; it takes back the started state
    // set above.
    markAbandoned (slot);
    return false;
}

bool ConnectivityService::redialLanLane (int32_t slot)
{
    // Endpoint, instance id and name are copied before teardownSlot, which may clear them.
    LanEndpoint endpoint;
    engine::LanInstanceId peerId {};
    {
        const std::lock_guard lock (slotMutex);
        endpoint = lanEndpoints[indexOf (slot)];
        peerId = peerInstanceIds[indexOf (slot)];
    }
    const auto name = peerName (slot);
    teardownSlot (slot, false);
    advanceNegotiation (slot);

    const auto attemptId = recordAttempt (peerId, endpoint.host, endpoint.port, slot);
    withIceConfig (
        [this, endpoint, name, slot, peerId, attemptId] (engine::IceConfig config) {
            startLanDialJob (endpoint.host, endpoint.port, name, slot, std::move (config), peerId, attemptId);
        },
        [this, name, slot, attemptId] {
            // Asked before abandonLanDial deals with the attempt, so a dial the user cancelled is
            // not reported as stopped.
            const bool cancelled = isAttemptCancelled (attemptId);
            abandonLanDial (attemptId, slot);
            if (! cancelled && ! shuttingDown.load())
                tellLan (engine::LanOutcome::dialStopped, name, false);
        });
    return true;
}

void ConnectivityService::rtcAbort()
{
    log ("rtcAbort ENTER (End session / disconnect)");
    host.closeCaptureGate ("End session");
    host.rememberSession();
    log ("rtcAbort: recordRecentSession done");

    abandonPairingAttempt();
    clearRecentAttempts();
    // Readers are stopped and joined before the slots go, so none of them reports the teardown as
    // an unreachable peer.
    closeAllLanSessions();

    log ("rtcAbort: chunkSender.setTransport(nullptr) begin");
    host.senderDetachAll();
    log ("rtcAbort: chunkSender detached; tearing down slots");
    for (int32_t slot = slotCount; slot >= 1; --slot)
        if (host.peerSlots().get (slot) != nullptr)
            teardownSlot (slot, ! slotHasLane (slot));
    log ("rtcAbort: all slots torn down");
}
} // namespace gantrook::rewrite
