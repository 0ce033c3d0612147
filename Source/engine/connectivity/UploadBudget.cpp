/*
 * Limits the upload rate with a balance, in thousandths of a byte, that grows with time up to a
 * burst and shrinks with each charge. A charge may take it below zero; allowsMore then says no
 * until time has paid the debt.
 */
#include "UploadBudget.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace gantrook::rewrite::engine
{
namespace
{
int64_t monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

constexpr int64_t milliBytes = 1000;
} // namespace

UploadBudget::UploadBudget (Clock clockToUse)
    : clock (clockToUse ? std::move (clockToUse) : Clock (monotonicMs))
{
}

void UploadBudget::setLimitKBps (int32_t kbps)
{
    const std::lock_guard lock (mutex);
    limit.store (std::max (kbps, 0));
    // Neither credit nor debt from the old limit carries over.
    balance = 0;
    lastRefillMs = clock();
}

int64_t UploadBudget::bytesAllowed (int32_t kbps, int64_t ms) noexcept
{
    if (kbps < 1 || ms < 1)
        return 0;
    return static_cast<int64_t> (kbps) * bytesPerKB * ms / 1000;
}

void UploadBudget::refillLocked (int32_t kbps)
{
    const auto now = clock();
    const auto elapsed = now - lastRefillMs;
    if (elapsed <= 0)
        return; // a clock that stands still or steps back refills nothing
    lastRefillMs = now;

    const auto perMs = static_cast<int64_t> (kbps) * bytesPerKB; // thousandths of a byte per ms
    // With perMs 10, full 100 and balance 35 the threshold is 65 / 10 + 1 = 7 ms: 6 ms gives 95,
    // while 7 would give 105 and is capped. Callers pass a kbps of at least 1, so perMs is not
    // zero.
    const auto full = perMs * burstMs;
    // Compared before multiplying: a long quiet spell would overflow elapsed * perMs.
    if (elapsed >= (full - balance) / perMs + 1)
        balance = full;
    else
        balance += elapsed * perMs;
}

bool UploadBudget::allowsMore()
{
    if (limit.load() < 1)
        return true;

    const std::lock_guard lock (mutex);
    const auto kbps = limit.load(); // only changed under the mutex
    if (kbps < 1)
        return true;
    refillLocked (kbps);
    return balance > 0;
}

void UploadBudget::charge (size_t bytes)
{
    if (limit.load() < 1)
        return;

    const std::lock_guard lock (mutex);
    const auto kbps = limit.load();
    if (kbps < 1)
        return;
    // Refilling first applies the burst cap to the time before this charge.
    refillLocked (kbps);
    balance -= static_cast<int64_t> (bytes) * milliBytes;
}
} // namespace gantrook::rewrite::engine
