#pragma once

#include "CloudSyncSignals.h"

#include <atomic>

namespace gantrook::rewrite::engine
{
/** Whether finished chunks may leave the instance. The chunk sender, the peer links
    and cloud sync read it before every send, without a lock; each flag has one writer. */
struct SyncGate
{
    std::atomic<bool> engineEnabled { true }; // nothing in this system clears it
    std::atomic<bool> syncPaused { false };   // the user's pause, from the editor; not saved
};

/** True when the engine is enabled and the user has not paused sync. */
bool isSendGateOpen (const SyncGate& gate) noexcept;

/** Pauses or resumes sync; resuming after a pause makes a cloud sync due and wakes it. */
void setSyncPaused (SyncGate& gate, bool paused, CloudSyncSignals& cloudSync);
} // namespace gantrook::rewrite::engine
