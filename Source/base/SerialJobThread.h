#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace gantrook::rewrite
{
/** One worker thread that runs queued jobs one at a time, in the order they were queued.

    Unlike a juce::ThreadPool, whose destructor stops a thread by force after a short wait,
    drain() lets every queued job finish and then stops the thread through stopWorkerThread,
    which never kills it. Jobs must not wait for the message thread. */
class SerialJobThread : private juce::Thread
{
public:
    explicit SerialJobThread (const juce::String& threadName = "Pool", int stopLogAfterMs = 5000);
    ~SerialJobThread() override;

    /** Queues the job, starting the thread on first use; false once draining has begun. */
    bool enqueue (std::function<void()> job);

    /** Refuses new jobs, waits for the queued and running ones and stops the thread. Call it
        from a thread that is not this worker; a second call does nothing. */
    void drain();

    bool isDraining() const;

private:
    void run() override;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool draining = false;
    const int stopLogAfterMs;
};
} // namespace gantrook::rewrite
