#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace gantrook::rewrite::engine
{
/** When a module left on its own registry tries the rendezvous again: at once, then after 2, 5
    and 15 seconds, then once a minute, so a slot that stays broken costs nearly nothing. */
class RendezvousBackoff
{
public:
    static constexpr std::array<int64_t, 4> delaysMs { 2000, 5000, 15000, 60000 };

    /** True when a retry is due at nowMs; the next one is then scheduled. */
    bool retryDue (int64_t nowMs);
    /** The user asked to search again: the next retry comes at once. */
    void reset();

private:
    std::mutex mutex;
    int64_t nextRetryMs = 0;  // under mutex; 0 = at once
    size_t step = 0;          // under mutex
};
} // namespace gantrook::rewrite::engine
