#pragma once

#include <cstdint>
#include <limits>

namespace gantrook::rewrite::engine
{
/** Admits at most `limit` events per window of `lengthMs`. A window restarts once more than
    its length has passed since it started. Not thread-safe: one caller at a time. */
class RateWindow
{
public:
    RateWindow (int64_t windowLengthMs, int32_t maxPerWindow) noexcept
        : lengthMs (windowLengthMs), limit (maxPerWindow) {}

    bool admit (int64_t nowMs) noexcept
    {
        if (startMs == never || nowMs - startMs > lengthMs)
        {
            startMs = nowMs;
            count = 0;
        }
        if (count >= limit)
            return false;
        ++count;
        return true;
    }

    void reset() noexcept
    {
        startMs = never;
        count = 0;
    }

private:
    static constexpr int64_t never = std::numeric_limits<int64_t>::min();

    int64_t lengthMs;
    int32_t limit;
    int64_t startMs = never;
    int32_t count = 0;
};
} // namespace gantrook::rewrite::engine
