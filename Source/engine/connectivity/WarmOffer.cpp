// The warm relay-first offer: while the user shows an intent to pair, one relay-only host offer
// gathers ahead of the click, so that the next code invite publishes without the gathering wait.
// Everything here runs on the message thread; the warm transport's description arrives on a
// link thread and is only posted from there. Every continuation carries the warm epoch it was
// made under and does nothing once the offer was replaced, released or handed to a slot.
#include "ConnectivityService.h"

#include "SignalBlob.h"

#include <base/DiagnosticsLog.h>

#include <exception>

namespace gantrook::rewrite
{
bool ConnectivityService::warmOfferUsable() const
{
    const auto age = nowMs() - warmCredsFetchedAt;
    return warmTransport != nullptr && warmOfferBlob.isNotEmpty() && warmCredsFetchedAt > 0 && age >= 0
        && age < relayCredentialLifetimeMs;
}

void ConnectivityService::notePairingIntent()
{
    if (shuttingDown.load() || ! host.hasMessageLoop())
        return;

    lastPairingIntentAt = nowMs();
    if (! intentTimerRunning)
    {
        intentTimerRunning = true;
        scheduleIntentTick (++intentTimerRun);
    }
    ensureWarmOffer();
}

void ConnectivityService::scheduleIntentTick (uint64_t run)
{
    host.postAfter (intentTimerIntervalMs, [target = anchor, run] {
        auto* service = target->get();
        if (service == nullptr || ! service->intentTimerRunning || service->intentTimerRun != run)
            return;
        service->timerCallback();
        if (service->intentTimerRunning && service->intentTimerRun == run)
            service->scheduleIntentTick (run);
    });
}

void ConnectivityService::stopIntentTimer()
{
    intentTimerRunning = false;
    ++intentTimerRun;
}

void ConnectivityService::timerCallback()
{
    if (shuttingDown.load())
    {
        stopIntentTimer();
        return;
    }

    if (inviteLatch.load() || nowMs() - lastPairingIntentAt <= pairingIntentWindowMs)
    {
        if (relayCredentialsFresh())
            ensureWarmOffer();
        else
            fetchRelayCredentials();
        return;
    }

    logDiagnostic ("PAIR: no pairing intent for a while - releasing the warm relay offer");
    releaseWarmOffer();
    stopIntentTimer();
}

void ConnectivityService::ensureWarmOffer()
{
    if (! shuttingDown.load() && ! inviteLatch.load() && ! warmGathering && ! warmOfferUsable())
        prewarmRelayOffer();
}

void ConnectivityService::prewarmRelayOffer()
{
    if (shuttingDown.load())
        return;
    if (! relayCredentialsFresh())
    {
        // A successful fetch starts the warm offer itself while the intent timer runs.
        fetchRelayCredentials();
        return;
    }

    releaseWarmOffer();
    const auto epoch = ++warmEpoch;
    try
    {
        warmTransport = makeTransport != nullptr
                            ? makeTransport (engine::LinkTransport::offerer, engine::IceConfig::asRelayFirst (withCachedRelays()))
                            : nullptr;
    }
    catch (const std::exception&)
    {
        warmTransport.reset();
    }
    if (warmTransport == nullptr)
        return;

    warmGathering = true;
    warmStartedAt = nowMs();
    warmOfferBlob = {};
    warmCredsFetchedAt = relayCredsFetchedAt;
    warmTransport->onGatheringComplete = [this, epoch] (std::string sdp, std::string type) {
        const auto blob = encodeSignalBlob (juce::String::fromUTF8 (type.c_str()), juce::String::fromUTF8 (sdp.c_str()));
        post ([this, epoch, blob] { warmOfferReady (epoch, blob); });
    };

    logDiagnostic ("PAIR: pre-warming a relay-first host offer (gathering ICE ahead of the click)");
    warmTransport->openDataChannel();
    scheduleWarmPublish (epoch);
}

void ConnectivityService::scheduleWarmPublish (int64_t epoch)
{
    // warmGathering stays set until the description has arrived here or the offer gave up.
    if (epoch != warmEpoch || shuttingDown.load() || warmTransport == nullptr || ! warmGathering)
        return;

    if (warmTransport->relayCandidateSeen())
    {
        warmTransport->emitCompleteDescription();
        return;
    }

    const auto elapsed = nowMs() - warmStartedAt;
    const bool emitted = elapsed >= warmGatherBudgetMs && warmTransport->emitCompleteDescription();
    if (emitted)
        return;
    if (elapsed >= warmGatherBudgetMs + warmGatherGraceMs)
    {
        // The transport stays without a blob, so it is not usable until it is replaced.
        warmGathering = false;
        return;
    }

    host.postAfter (warmCheckIntervalMs, [target = anchor, epoch] {
        if (auto* service = target->get())
            service->scheduleWarmPublish (epoch);
    });
}

void ConnectivityService::warmOfferReady (int64_t epoch, const juce::String& blob)
{
    if (epoch != warmEpoch || shuttingDown.load())
        return;

    warmGathering = false;
    if (blob.isEmpty())
        return;
    warmOfferBlob = blob;
    logDiagnostic ("PAIR: warm relay-first offer READY - the next Invite publishes with no gather wait");
}

void ConnectivityService::releaseWarmOffer()
{
    ++warmEpoch;
    warmGathering = false;
    warmOfferBlob = {};
    warmCredsFetchedAt = 0;
    // Outside every lock: destroying the transport waits for its callbacks in flight.
    warmTransport.reset();
}

engine::LinkTransport* ConnectivityService::takeWarmOffer (int32_t slot)
{
    if (! isSlotNumber (slot) || warmTransport == nullptr)
        return nullptr;

    warmOfferBlob = {};
    ++warmEpoch;
    warmCredsFetchedAt = 0;
    warmGathering = false;
    return installSlotTransport (slot, std::move (warmTransport));
}
} // namespace gantrook::rewrite
