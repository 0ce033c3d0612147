/*
 * Hands jobs from any number of callers to one worker through a queue. The mutex guards the queue
 * and the draining flag, and the condition variable wakes the worker when either changes.
 */
#include "SerialJobThread.h"

#include "WorkerStop.h"

namespace gantrook::rewrite
{
SerialJobThread::SerialJobThread (const juce::String& threadName, int stopLogAfter)
    : juce::Thread (threadName), stopLogAfterMs (stopLogAfter)
{
}

SerialJobThread::~SerialJobThread() { drain(); }

bool SerialJobThread::enqueue (std::function<void()> job)
{
    {
        const std::lock_guard lock (mutex);
        if (draining)
            return false;
        jobs.push_back (std::move (job));
        // Checked and started under the mutex, so two callers cannot both start the thread.
        if (! isThreadRunning())
            startThread();
    }
    wake.notify_one();
    return true;
}

void SerialJobThread::drain()
{
    {
        const std::lock_guard lock (mutex);
        if (draining)
            return;
        draining = true;
    }
    wake.notify_one();
    // The worker leaves its loop only once the queue is empty, so every job queued has run.
    stopWorkerThread (*this, stopLogAfterMs, getThreadName().toRawUTF8());
}

bool SerialJobThread::isDraining() const
{
    const std::lock_guard lock (mutex);
    return draining;
}

void SerialJobThread::run()
{
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock lock (mutex);
            wake.wait (lock, [this] { return ! jobs.empty() || draining; });
            // The wait also ends for draining, so an empty queue here means that no job can
            // follow.
            if (jobs.empty())
                return;
            job = std::move (jobs.front());
            jobs.pop_front();
        }
        // Runs without the lock, so callers can queue more jobs meanwhile, and so can the job
        // itself.
        job();
    }
}
} // namespace gantrook::rewrite
