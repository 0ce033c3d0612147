/*
 * Combines the engine switch and the user's pause into one send decision, and tells cloud sync
 * when a pause ends.
 */
#include "SyncGate.h"

namespace gantrook::rewrite::engine
{
bool isSendGateOpen (const SyncGate& gate) noexcept
{
    return gate.engineEnabled.load (std::memory_order_acquire) && ! gate.syncPaused.load (std::memory_order_acquire);
}

void setSyncPaused (SyncGate& gate, bool paused, CloudSyncSignals& cloudSync)
{
    const bool wasPaused = gate.syncPaused.exchange (paused, std::memory_order_acq_rel);

    // Repeating a resume, or pausing, signals nothing.
    if (wasPaused && ! paused)
    {
        cloudSync.markSyncDue();
        cloudSync.wake();
    }
}
} // namespace gantrook::rewrite::engine
