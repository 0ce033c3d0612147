// Watching the cache root while the instance runs: is it there, can it be written, and is it
// still the folder this computer marked as its cache. Checks run one at a time on the file-job
// thread; only the newest queued check reports, and what it found reaches the editor on the
// message thread.
#include "PluginProcessor.h"

#include <base/DiagnosticsLog.h>
#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>

namespace gantrook::rewrite
{
namespace
{
constexpr int64_t checkThrottleMs = 5000;
// Once a root works again without being the cache this computer had, the timer probes it at
// most this often.
constexpr int64_t latchedProbeIntervalMs = 599999;
} // namespace

void PluginProcessor::checkCacheRootHealth (bool force, bool probe)
{
    const auto now = wallClock();

    if (! force)
    {
        if (now - cacheLastCheckMs.load() < checkThrottleMs)
            return;
        if (cacheCheckInFlight.exchange (true))
            return;
    }

    cacheCheckInFlight = true;

    const auto root = cacheRootFolder();
    const bool wasMarked = cacheRootWasMarked (readSetting (appSettings(), settings::cacheRootMarkedPath), root);
    const int generation = ++cacheCheckGeneration;

    const bool queued = fileJobs.enqueue ([this, root, wasMarked, probe, generation, now] {
        const auto found = engine::cacheHealthOf (engine::inspectCacheRoot (root, wasMarked, probe));
        settleCacheHealthCheck (found, probe, generation, now);
    });

    // The file-job thread is draining: this instance is going away and nobody reads the result.
    if (! queued)
        cacheCheckInFlight = false;
}

void PluginProcessor::settleCacheHealthCheck (CacheHealth found, bool probed, int generation, int64_t nowMs)
{
    // A newer check is queued; it reports, and clears the in-flight flag.
    if (cacheCheckGeneration.load() != generation)
        return;

    const auto previous = cacheHealthValue.load();
    const auto settled = engine::settleCacheHealth (found, previous, cacheMarkerLost.load(), probed);
    cacheMarkerLost = settled.markerLost;
    cacheLatchedButUsable = settled.latchedButUsable;

    cacheHealthValue = settled.health;
    cacheLastCheckMs = nowMs;
    if (probed)
        cacheLastProbeMs = nowMs;
    cacheCheckInFlight = false;

    if (settled.health == previous)
        return;

    const bool healed = previous != CacheHealth::ok && settled.health == CacheHealth::ok;
    if (previous == CacheHealth::ok)
        cacheWentBadNotice = true;

    postToMessageThread ([this, healed] {
        if (healed)
            cacheRootHealed();
        if (onCacheHealthChanged != nullptr)
            onCacheHealthChanged();
    });
}

void PluginProcessor::cacheRootHealed()
{
    if (putOffWhileOnLoan ([this] { cacheRootHealed(); }))
        return;

    // Takes whose writes were dropped while the root was unusable are still in memory: they are
    // written now that it works again.
    logDiagnostic ("PROC[" + logTag() + "] cache root usable again: writing the takes it missed");
    joinCacheLoader();
    ownDiskStore.repersistDropped (ownStore);
    for (const auto& slot : occupiedSlots())
        if (auto& disk = slotDiskStores[(size_t) slot->slot - 1]; disk != nullptr)
            disk->repersistDropped (slot->store);
}

void PluginProcessor::clearCacheRootLatch()
{
    cacheMarkerLost = false;
    cacheLatchedButUsable = false;
}

void PluginProcessor::checkCacheRootOnTimer()
{
    const bool latched = cacheLatchedButUsable.load();
    const bool probe = (cacheHealthValue.load() != CacheHealth::ok && ! latched)
                    || (latched && wallClock() - cacheLastProbeMs.load() > latchedProbeIntervalMs);
    checkCacheRootHealth (false, probe);
}
} // namespace gantrook::rewrite
