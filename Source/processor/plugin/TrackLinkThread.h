#pragma once

#include <base/WorkerStop.h>

#include <juce_core/juce_core.h>

#include <functional>

namespace gantrook::rewrite
{
/** Runs one session pass, then waits up to the interval or until woken, until asked to exit.
    Its owner stops it (never kills it) before anything the pass reads goes. */
class TrackLinkThread final : public juce::Thread
{
public:
    static constexpr int stopTimeoutMs = 1000;

    TrackLinkThread (std::function<void()> sessionPass, int intervalMs)
        : juce::Thread ("Gantrook TrackLink"), pass (std::move (sessionPass)), interval (intervalMs) {}

    ~TrackLinkThread() override { stopWorkerThread (*this, stopTimeoutMs, "trackLink"); }

    void run() override
    {
        while (! threadShouldExit())
        {
            pass();
            wait (interval);
        }
    }

private:
    const std::function<void()> pass;
    const int interval;
};
} // namespace gantrook::rewrite
