#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace gantrook::rewrite::editor
{
/** Watches a call that may never return, such as detaching an OpenGL context inside some graphics
    drivers, from a thread of its own. The time-out is counted in polls, not measured: a machine
    too loaded to poll on time gives the call more time, never less. When the call has not
    returned after the time-out, the watchdog runs its stuck action on its own thread. */
class DetachWatchdog
{
public:
    static constexpr int timeoutMs = 4000;
    static constexpr int pollMs = 25;

    using StuckAction = std::function<void()>;
    /** Waits one poll or until the guarded call returned, whichever is first. */
    using PollWait = std::function<void()>;

    /** Starts watching at once. */
    explicit DetachWatchdog (StuckAction whenStuck, int timeout = timeoutMs);
    /** Marks the call as returned and joins the thread. */
    ~DetachWatchdog();

    DetachWatchdog (const DetachWatchdog&) = delete;
    DetachWatchdog& operator= (const DetachWatchdog&) = delete;

    /** The guarded call has returned; the thread ends at its next poll at the latest. */
    void markDone();

    /** The watchdog's loop: true when the time-out passed before done was set. */
    static bool watch (const std::atomic<bool>& done, int timeout, int poll, const PollWait& waitOnePoll);

private:
    std::atomic<bool> done { false };
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
};

} // namespace gantrook::rewrite::editor
