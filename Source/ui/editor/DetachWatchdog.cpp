/*
 * Runs a counted wait on its own thread and fires the stuck action unless the guarded call is
 * marked as returned first.
 */
#include "DetachWatchdog.h"

#include <chrono>

namespace gantrook::rewrite::editor
{
DetachWatchdog::DetachWatchdog (StuckAction whenStuck, int timeout)
{
    thread = std::thread ([this, whenStuck = std::move (whenStuck), timeout] {
        const auto waitOnePoll = [this] {
            std::unique_lock<std::mutex> lock (mutex);
            wake.wait_for (lock, std::chrono::milliseconds (pollMs), [this] { return done.load(); });
        };
        if (watch (done, timeout, pollMs, waitOnePoll) && whenStuck != nullptr)
            whenStuck();
    });
}

DetachWatchdog::~DetachWatchdog()
{
    // The join also waits for a stuck action that is still running.
    markDone();
    thread.join();
}

void DetachWatchdog::markDone()
{
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the waiter's
        // check and its sleep.
        const std::lock_guard<std::mutex> lock (mutex);
        done = true;
    }
    wake.notify_all();
}

bool DetachWatchdog::watch (const std::atomic<bool>& done, int timeout, int poll, const PollWait& waitOnePoll)
{
    for (int elapsed = 0;; elapsed += poll)
    {
        // Checked before the time-out, so a return during the last poll still counts; 4000 ms at
        // 25 ms allows 160 waits.
        if (done.load())
            return false;
        if (elapsed >= timeout)
            return true;
        waitOnePoll();
    }
}

} // namespace gantrook::rewrite::editor
