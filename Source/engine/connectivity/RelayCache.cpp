/*
 * Gives a pairing attempt its ICE configuration, with relays when they can be had. withIceConfig
 * answers at once from the cache, or parks the attempt's callbacks and starts a fetch on a worker
 * pool. The reply returns through post to applyRelayFetchResult, which refills or empties the
 * cache and releases whoever is parked; a timeout releases them too, without relays.
 * relayFetchEpoch ties a reply to the newest fetch, and stopRelayPool has to wait for running jobs
 * because they hold a pointer to this service.
 */
#include "BrokerExchangeJob.h"
#include "ConnectivityService.h"

#include <base/DiagnosticsLog.h>
#include <base/JobPool.h>
#include <engine/web/HttpTransport.h>

namespace gantrook::rewrite
{
namespace
{
// With two threads, a replacement fetch can start while an older one that outlived its window
// still occupies a worker.
constexpr int relayPoolThreads = 2;
constexpr int relayStopWaitMs = 1000;
} // namespace

bool ConnectivityService::relayCredentialsFresh() const
{
    // A fetch time of 0 means nothing is cached, and a negative age, after the clock was set back,
    // counts as stale.
    const auto age = nowMs() - relayCredsFetchedAt;
    return ! cachedRelayIce.relays.empty() && relayCredsFetchedAt >= 1 && age >= 0 && age < relayCredentialLifetimeMs;
}

engine::IceConfig ConnectivityService::withCachedRelays() const
{
    // Only the relay list comes from the cache. Everything else stays as in iceConfig, and
    // relayOnly is switched off so that a direct path can still be chosen.
    auto config = iceConfig;
    config.relays = cachedRelayIce.relays;
    config.relayOnly = false;
    return config;
}

// onReady may run before this returns or much later, so a caller must cope with both. A parked
// attempt gets either onReady or, on shutdown or cancellation, onCancel.
void ConnectivityService::withIceConfig (IceReady onReady, std::function<void()> onCancel)
{
    if (! onReady)
        return;
    if (relayCredentialsFresh())
    {
        onReady (withCachedRelays());
        return;
    }
    // Without a cloud API there is nothing to wait for: the attempt goes on direct at once.
    if (host.relayServiceBase().isEmpty())
    {
        onReady (iceConfig);
        return;
    }

    // Parking comes before the fetch call: if a fetch is already under way, that call returns
    // early and this attempt is released with the running one.
    parkedAttempts.push_back ({ std::move (onReady), std::move (onCancel) });
    logDiagnostic ("PAIR: relay credentials not cached - parking this attempt behind a TURN credential fetch (waiters now "
                   + juce::String ((int) parkedAttempts.size()) + ")");
    fetchRelayCredentials();
    // The timer reaches the service through the anchor, so it does nothing once the anchor holds
    // no service.
    host.postAfter (relayParkTimeoutMs, [target = anchor] {
        if (auto* service = target->get())
            service->releaseParkedAfterTimeout();
    });
}

void ConnectivityService::releaseParkedAfterTimeout()
{
    if (parkedAttempts.empty())
        return;
    logDiagnostic ("PAIR: TURN credential fetch did not resolve within " + juce::String (relayParkTimeoutMs) + " ms - releasing "
                   + juce::String ((int) parkedAttempts.size()) + " parked attempt(s) P2P-only rather than waiting forever");
    // The default result has the code NotConfigured, which relayBlockFor maps to NoRelay, so a
    // timeout raises no relay notice. The fetch itself goes on and can still fill the cache.
    releaseParkedWithoutRelay ({});
}

void ConnectivityService::fetchRelayCredentials()
{
    // Joins the running fetch, unless it is older than the window; then it is given up and a new
    // one replaces it.
    if (relayFetchInFlight && nowMs() - relayFetchStartedAt < relayFetchWindowMs)
        return;
    if (shuttingDown.load())
        return;

    if (! relayHttpTransport)
        relayHttpTransport = engine::makeHttpTransport ({});
    if (relayPool == nullptr)
        relayPool = makeJobPool (relayPoolThreads);

    relayFetchInFlight = true;
    relayFetchStartedAt = nowMs();
    // fetch_add returns the old value, so the 1 is added to match the counter: from 4, both the
    // counter and this epoch become 5.
    const auto epoch = relayFetchEpoch.fetch_add (1) + 1;

    auto* job = new BrokerExchangeJob();
    // The job works on captured copies of the base and credential, so the worker never reads host.
    job->setWorkItem ([this, epoch, base = host.relayServiceBase(), credential = host.relayAccountCredential(),
                       transport = relayHttpTransport, stopping = relayStopping] (const engine::BrokerSleep&) {
        auto result = engine::requestRelayCredentials (base, credential, transport, [stopping] { return stopping->load(); });
        post ([this, epoch, result = std::move (result)] { applyRelayFetchResult (epoch, result); });
    });
    relayPool->addJob (job, true);
}

void ConnectivityService::applyRelayFetchResult (uint64_t epoch, const engine::RelayFetchResult& result)
{
    if (shuttingDown.load())
    {
        relayFetchInFlight = false;
        return;
    }
    // A newer fetch has started. Its in-flight flag must stay set, so this returns before clearing
    // it.
    if (epoch != relayFetchEpoch.load())
        return;
    relayFetchInFlight = false;

    // An accepted reply without relays is treated like a failure: the cache is emptied and the
    // next attempt asks again.
    if (result.code != engine::RelayFetchCode::Ok || result.ice.relays.empty())
    {
        cachedRelayIce = engine::IceConfig::defaults();
        cachedRelayIce.relays.clear();
        relayCredsFetchedAt = 0;
        releaseParkedWithoutRelay (result);
        return;
    }

    cachedRelayIce.urls = result.ice.urls;
    cachedRelayIce.relays = result.ice.relays;
    cachedRelayIce.relayOnly = result.ice.relayOnly;
    relayCredsFetchedAt = nowMs();
    logDiagnostic ("PAIR: relay credentials READY - releasing " + juce::String ((int) parkedAttempts.size()) + " parked attempt(s)");

    // The list is taken out first, so a callback that parks a new attempt does not alter the one
    // being walked.
    auto parked = std::exchange (parkedAttempts, {});
    for (size_t i = 0; i < parked.size(); ++i)
    {
        // A callback may itself begin the shutdown. If the first of three does, the loop stops at
        // i = 1 and cancels the remaining two.
        if (shuttingDown.load())
        {
            for (size_t j = i; j < parked.size(); ++j)
                if (parked[j].onCancel)
                    parked[j].onCancel();
            return;
        }
        if (parked[i].onReady)
            parked[i].onReady (withCachedRelays());
    }

    if (! shuttingDown.load() && intentTimerRunning)
        ensureWarmOffer();
}

void ConnectivityService::releaseParkedWithoutRelay (const engine::RelayFetchResult& result)
{
    logDiagnostic ("PAIR: proceeding WITHOUT a relay - releasing " + juce::String ((int) parkedAttempts.size())
                   + " parked attempt(s); pairing continues P2P-only");
    auto parked = std::exchange (parkedAttempts, {});
    for (size_t i = 0; i < parked.size(); ++i)
    {
        if (shuttingDown.load())
        {
            for (size_t j = i; j < parked.size(); ++j)
                if (parked[j].onCancel)
                    parked[j].onCancel();
            return;
        }
        if (parked[i].onReady)
            parked[i].onReady (iceConfig);
    }

    // Reported only after the attempts have gone on, and only if somebody was waiting for the
    // relay.
    const auto block = engine::relayBlockFor (result);
    if (block.kind != engine::RelayBlock::NoRelay && ! parked.empty())
        host.notifyRelayBlocked (block);
}

// Tells whether anything was parked, counting attempts that had no onCancel.
bool ConnectivityService::cancelParkedAttempts()
{
    auto parked = std::exchange (parkedAttempts, {});
    for (auto& attempt : parked)
        if (attempt.onCancel)
            attempt.onCancel();
    return ! parked.empty();
}

void ConnectivityService::stopRelayPool()
{
    // A running credential request is cancelled and ends within the transport's next slice; it is
    // waited for, never killed.
    relayStopping->store (true);
    if (relayPool != nullptr)
    {
        // Each wait lasts up to 1000 ms and is repeated until the pool is empty; the exchange lets
        // the message through on the first round only.
        bool logged = false;
        while (! relayPool->removeAllJobs (true, relayStopWaitMs))
            if (! std::exchange (logged, true))
                logDiagnostic ("SHUTDOWN: worker 'Pool' still finishing a relay credential request - waiting for it");
        relayPool.reset();
    }
    // Lowered only after the pool is gone, so no running job sees the stop withdrawn, and a later
    // fetch is not cancelled at birth.
    relayStopping->store (false);
}
} // namespace gantrook::rewrite
