/*
 * Holds the timing decisions of the editor's tick as small state machines that are handed the
 * clock reading and do no waiting themselves. Their results depend on being ticked regularly, and
 * a deadline is noticed on the first tick at or after it.
 */
#include "StatusSchedule.h"

namespace gantrook::rewrite::editor
{
SettleWait::Step SettleWait::step (juce::uint32 now, bool projectSettledOrHasContent) noexcept
{
    if (! active)
        return Step::over;

    // Tested before the limit, so a project that settles on a late tick still counts as settled.
    // With waiting begun at 1000, an unsettled tick at 16000 gives up.
    if (projectSettledOrHasContent)
    {
        active = false;
        return Step::settled;
    }

    // Measured from the first waiting tick, never compared as an absolute deadline, so a counter
    // that wraps meanwhile neither ends the wait early nor stretches it.
    if (! startedMs)
    {
        startedMs = now;
        return Step::waiting;
    }

    if (elapsedMs (now, *startedMs) >= limitMs)
    {
        active = false;
        return Step::gaveUp;
    }
    return Step::waiting;
}

void WindowSizeDebounce::resized (WindowSize now, juce::uint32 clockMs) noexcept
{
    if (now != saved)
        pendingSinceMs = clockMs;
}

std::optional<WindowSize> WindowSizeDebounce::due (juce::uint32 now, WindowSize current) noexcept
{
    if (! pendingSinceMs || elapsedMs (now, *pendingSinceMs) < quietMs)
        return std::nullopt;

    // Cleared before the size is judged, so an unchanged or empty size ends the wait instead of
    // being tested again on the next tick.
    pendingSinceMs.reset();
    if (current == saved || current.width <= 0 || current.height <= 0)
        return std::nullopt;

    // Remembered as saved here, so the caller gets this size once and must store it then.
    saved = current;
    return current;
}

void SplashSchedule::scheduleReveal (juce::uint32 now) noexcept
{
    scheduledAtMs = now;
    delayMs = revealDelayMs;
}

bool SplashSchedule::revealDue (juce::uint32 now) const noexcept
{
    return scheduledAtMs && elapsedMs (now, *scheduledAtMs) >= delayMs;
}

SplashSchedule::Step SplashSchedule::tick (juce::uint32 now) noexcept
{
    Step step;
    if (revealed)
        return step;

    if (! firstTickMs)
        firstTickMs = now;

    // Also cuts short a reveal scheduled late: with the first tick at 0 and scheduling at 3800,
    // the reveal comes at 4000 and not at 4350. The zero delay makes revealDue() true within this
    // same tick.
    if (elapsedMs (now, *firstTickMs) >= failSafeMs && ! revealDue (now))
    {
        step.failSafe = true;
        scheduledAtMs = now;
        delayMs = 0;
    }

    if (revealDue (now))
    {
        revealed = true;
        step.reveal = true;
    }
    return step;
}

Heartbeat& Heartbeat::shared() noexcept
{
    static Heartbeat heartbeat;
    return heartbeat;
}

} // namespace gantrook::rewrite::editor
