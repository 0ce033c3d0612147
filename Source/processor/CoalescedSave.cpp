/*
 * Restarts one timer on each change and saves when it fires or on flush.
 */
#include "CoalescedSave.h"

#include <utility>

namespace gantrook::rewrite
{
CoalescedSave::CoalescedSave (std::function<void()> saveFunction, int quiet, int longestWait)
    : save (std::move (saveFunction)), quietMs (quiet), longestWaitMs (longestWait)
{
}

CoalescedSave::~CoalescedSave()
{
    stopTimer();
}

void CoalescedSave::changed()
{
    const auto now = juce::Time::getMillisecondCounter();
    if (! pending)
    {
        pending = true;
        firstChangeMs = now;
    }
    const auto waited = (int) (now - firstChangeMs);
    // With quiet 500 and longest 2000, a change 1800 ms after the first gets 200 ms, not 500.
    startTimer (juce::jlimit (1, quietMs, longestWaitMs - waited));
}

void CoalescedSave::flush()
{
    stopTimer();
    // Cleared first, so a change made during the save counts anew.
    if (std::exchange (pending, false))
        save();
}
} // namespace gantrook::rewrite
