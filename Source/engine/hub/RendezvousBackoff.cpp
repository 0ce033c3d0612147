/*
 * Grants retries at growing intervals, with its schedule guarded by one mutex.
 */
#include "RendezvousBackoff.h"

namespace gantrook::rewrite::engine
{
bool RendezvousBackoff::retryDue (int64_t nowMs)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (nextRetryMs != 0 && nowMs < nextRetryMs)
        return false;

    // The delay runs from this call, and once the last step is reached it repeats.
    nextRetryMs = nowMs + delaysMs[step];
    if (step + 1 < delaysMs.size())
        ++step;
    return true;
}

void RendezvousBackoff::reset()
{
    const std::lock_guard<std::mutex> lock (mutex);
    nextRetryMs = 0;
    step = 0;
}
} // namespace gantrook::rewrite::engine
