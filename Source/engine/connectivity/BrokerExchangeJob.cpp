/*
 * Runs one stored exchange as a pool job and lends it a sleep that reports false once the pool
 * asks the job to exit.
 */
#include "BrokerExchangeJob.h"

#include <algorithm>

namespace gantrook::rewrite
{
BrokerExchangeJob::BrokerExchangeJob() : juce::ThreadPoolJob ("gantrook broker")
{
}

void BrokerExchangeJob::setWorkItem (WorkItem item)
{
    work = std::move (item);
}

juce::ThreadPoolJob::JobStatus BrokerExchangeJob::runJob()
{
    if (work)
        work ([this] (int ms) { return sleepUnlessAskedToExit (ms); });
    return jobHasFinished;
}

bool BrokerExchangeJob::sleepUnlessAskedToExit (int ms)
{
    for (int remaining = ms; remaining > 0;)
    {
        if (shouldExit())
            return false;
        // The last slice is just the remainder: 120 ms are slept as 50, 50 and 20.
        const auto slice = std::min (sleepSliceMs, remaining);
        juce::Thread::sleep (slice);
        remaining -= slice;
    }
    return ! shouldExit();
}
} // namespace gantrook::rewrite
