#include "WakeSignal.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace gantrook::rewrite::platform
{
WakeSignal::WakeSignal() noexcept
{
    sem_init (&semaphore, 0, 0);
}

WakeSignal::~WakeSignal()
{
    sem_destroy (&semaphore);
}

void WakeSignal::signal() noexcept
{
    if (! pending.exchange (true))
        sem_post (&semaphore);
}

bool WakeSignal::wait (int timeoutMs) noexcept
{
    constexpr long nanosPerSecond = 1000000000L;
    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    const auto nanos = deadline.tv_nsec + (long) (std::max (timeoutMs, 0) % 1000) * 1000000L;
    deadline.tv_sec += std::max (timeoutMs, 0) / 1000 + nanos / nanosPerSecond;
    deadline.tv_nsec = nanos % nanosPerSecond;

    int result = 0;
    do
        result = sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline);
    while (result != 0 && errno == EINTR);

    // Taken before the waiter looks at what it was woken for: a signal given from here on posts
    // again, so none is lost.
    pending.store (false);
    return result == 0;
}
} // namespace gantrook::rewrite::platform
