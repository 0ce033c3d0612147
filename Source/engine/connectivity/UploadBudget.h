#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace gantrook::rewrite::engine
{
/** The user's upload limit: an allowance of bytes that refills at the limit's rate.

    The limit is in KB/s of 1024 bytes; below 1 there is no limit. A sender asks before each
    record whether the allowance is above zero and charges the record once it went out, so a
    record larger than what one moment allows still goes and the overdraft is paid back by
    waiting: over any stretch of time the bytes charged stay within the rate plus one record.
    At most burstMs of unused allowance is kept, so a quiet link saves up no large burst.

    Any thread. Its mutex is taken alone, so callers may hold their own locks. */
class UploadBudget
{
public:
    /** Milliseconds of a monotonic clock. */
    using Clock = std::function<int64_t()>;

    static constexpr int64_t bytesPerKB = 1024;
    static constexpr int64_t burstMs = 200;

    /** clock: empty for a monotonic clock. */
    explicit UploadBudget (Clock clock = {});

    UploadBudget (const UploadBudget&) = delete;
    UploadBudget& operator= (const UploadBudget&) = delete;

    /** Values below 1 remove the limit. A new limit starts with an empty allowance. */
    void setLimitKBps (int32_t kbps);
    int32_t limitKBps() const noexcept { return limit.load(); }

    /** True without a limit, or while the allowance is above zero. */
    bool allowsMore();

    /** Counts bytes that went out; may overdraw the allowance. Ignored without a limit. */
    void charge (size_t bytes);

    /** The bytes a limit of kbps allows in ms milliseconds, rounded down; 0 for no limit. */
    static int64_t bytesAllowed (int32_t kbps, int64_t ms) noexcept;

private:
    void refillLocked (int32_t kbps);

    const Clock clock;
    std::atomic<int32_t> limit { 0 };

    std::mutex mutex;
    // In thousandths of a byte: a rate in bytes per second refills that many per millisecond.
    int64_t balance = 0;
    int64_t lastRefillMs = 0;
};
} // namespace gantrook::rewrite::engine
