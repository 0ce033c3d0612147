// The one relay retry of a failed LAN dial: when a dialled LAN session ends without a link, the
// endpoint is dialled once more with relay servers in the configuration, so that two computers
// whose direct path is blocked can still meet. The credential request runs on the broker pool
// and comes back to the message thread carrying the pairing generation it was made under.
#include "ConnectivityService.h"

#include "BrokerExchangeJob.h"

#include <base/DiagnosticsLog.h>
#include <engine/web/HttpTransport.h>

#include <algorithm>

namespace gantrook::rewrite
{
bool ConnectivityService::retryLanDialThroughRelay (const engine::PendingLanSession& entry, int32_t slot)
{
    const auto retry = std::find (relayRetryAttempts.begin(), relayRetryAttempts.end(), entry.attemptId);
    if (retry != relayRetryAttempts.end())
    {
        // This dial was the retry; it is not retried again.
        relayRetryAttempts.erase (retry);
        return false;
    }
    if (! entry.initiator || entry.attemptId == 0 || ! isSlotNumber (slot) || isSeatCancelled (slot))
        return false;

    LanEndpoint endpoint;
    {
        const std::lock_guard lock (slotMutex);
        endpoint = lanEndpoints[indexOf (slot)];
    }
    juce::String name;
    {
        const std::lock_guard lock (lanMutex);
        name = entry.peerName;
    }
    return startLanRelayDial (slot, endpoint.host, endpoint.port, name, entry.attemptId);
}

bool ConnectivityService::startLanRelayDial (int32_t slot, const juce::String& dialHost, int32_t port, const juce::String& name,
                                             uint64_t attemptId)
{
    if (! isSlotNumber (slot) || dialHost.isEmpty() || port < 1)
        return false;
    const auto base = host.relayServiceBase();
    const auto credential = host.relayAccountCredential();
    if (relayDialStarted[indexOf (slot)] || base.isEmpty())
        return false;

    relayDialStarted[indexOf (slot)] = true;
    ensureBrokerPool();
    // The relay request's own transport: the one every relay-credential request goes through.
    if (! relayHttpTransport)
        relayHttpTransport = engine::makeHttpTransport ({});

    const auto generation = pairingGeneration.load();
    engine::LanInstanceId peerId {};
    {
        const std::lock_guard lock (slotMutex);
        peerId = peerInstanceIds[indexOf (slot)];
    }
    logDiagnostic ("PAIR: LAN dial to slot " + juce::String (slot) + " failed - retrying it once through a relay (START)");

    auto* job = new BrokerExchangeJob();
    job->setWorkItem ([this, slot, dialHost, port, name, peerId, attemptId, generation, base, credential,
                       transport = relayHttpTransport, relayStop = relayStopping, brokerStop = brokerStopping] (const engine::BrokerSleep&) {
        auto result = engine::requestRelayCredentials (base, credential, transport,
                                                       [relayStop, brokerStop] { return relayStop->load() || brokerStop->load(); });
        post ([this, result = std::move (result), slot, dialHost, port, name, peerId, attemptId, generation] {
            finishRelayDial (result, slot, dialHost, port, name, peerId, attemptId, generation);
        });
    });
    brokerPool->addJob (job, true);
    return true;
}

void ConnectivityService::finishRelayDial (const engine::RelayFetchResult& result, int32_t slot, const juce::String& dialHost,
                                           int32_t port, const juce::String& name, const engine::LanInstanceId& peerId,
                                           uint64_t attemptId, uint64_t generation)
{
    if (generation != pairingGeneration.load() || shuttingDown.load() || result.code != engine::RelayFetchCode::Ok
        || result.ice.relays.empty())
    {
        logDiagnostic ("PAIR: relay retry of the LAN dial to slot " + juce::String (slot)
                       + " DROPPED - no relay credentials, or the pairing moved on");
        removeAttempt (attemptId);
        return;
    }

    auto& state = negotiation[indexOf (slot)];
    if (auto current = state.load(); current == idle || current == abandoned)
        state.compare_exchange_strong (current, started);
    if (auto current = state.load(); current == started)
        state.compare_exchange_strong (current, negotiating);

    auto config = iceConfig;
    config.relays = result.ice.relays;
    config.relayOnly = false;
    relayRetryAttempts.push_back (attemptId);
    startLanDialJob (dialHost, port, name, slot, std::move (config), peerId, attemptId);
}
} // namespace gantrook::rewrite
