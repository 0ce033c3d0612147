#pragma once

#include <semaphore.h>

#include <atomic>

namespace gantrook::rewrite::platform
{
/** Wakes one sleeping thread from any other, the audio thread included: signal never blocks,
    allocates or takes a lock (one atomic exchange and, when no wake-up is pending yet, one
    semaphore post), so a real-time thread may call it every block. Signals given while one is
    still pending come as a single wake-up. */
class WakeSignal
{
public:
    WakeSignal() noexcept;
    ~WakeSignal();
    WakeSignal (const WakeSignal&) = delete;
    WakeSignal& operator= (const WakeSignal&) = delete;

    void signal() noexcept;

    /** The one waiting thread: sleeps until signalled or for timeoutMs (not below 0), and takes
        the pending wake-up if there is one; true when it was signalled. A signal given after it
        returns wakes the next wait. */
    bool wait (int timeoutMs) noexcept;

private:
    sem_t semaphore;
    std::atomic<bool> pending { false };
};
} // namespace gantrook::rewrite::platform
