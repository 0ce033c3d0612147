#include <engine/connectivity/UploadBudget.h>

#include <gtest/gtest.h>

#include <limits>

using gantrook::rewrite::engine::UploadBudget;

namespace
{
struct BudgetRig
{
    int64_t now = 5000;
    UploadBudget budget { [this] { return now; } };
};

/** Sends records of recordBytes whenever the budget allows, checking every millisecond from
    now until durationMs later; returns the bytes sent. */
int64_t sendGreedily (BudgetRig& rig, int64_t recordBytes, int64_t durationMs)
{
    int64_t sent = 0;
    for (const auto end = rig.now + durationMs; rig.now <= end; ++rig.now)
    {
        while (rig.budget.allowsMore())
        {
            rig.budget.charge ((size_t) recordBytes);
            sent += recordBytes;
        }
    }
    return sent;
}
} // namespace

TEST (UploadBudget, WithoutALimitEverythingGoes)
{
    BudgetRig rig;
    for (const int32_t kbps : { 0, -3 })
    {
        rig.budget.setLimitKBps (kbps);
        EXPECT_EQ (rig.budget.limitKBps(), 0);
        rig.budget.charge (1u << 30);
        EXPECT_TRUE (rig.budget.allowsMore());
    }
}

TEST (UploadBudget, BytesAllowedCountKilobytesOf1024BytesPerSecond)
{
    struct Case
    {
        int32_t kbps;
        int64_t ms;
        int64_t bytes;
    };
    const Case cases[] = {
        { 1, 100, 102 },       // 102.4 rounded down
        { 1, 1000, 1024 },
        { 100, 100, 10240 },
        { 1000, 1000, 1024000 },
        { 0, 100, 0 },
        { -5, 100, 0 },
        { 100, 0, 0 },
        { std::numeric_limits<int32_t>::max(), 100, int64_t { std::numeric_limits<int32_t>::max() } * 1024 / 10 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (UploadBudget::bytesAllowed (c.kbps, c.ms), c.bytes) << c.kbps << " KB/s over " << c.ms << " ms";
}

TEST (UploadBudget, OverTimeTheBytesSentMatchTheLimitWithinOneRecord)
{
    struct Case
    {
        int32_t kbps;
        int64_t recordBytes;
    };
    // Records smaller and far larger than one millisecond's or one burst's allowance.
    const Case cases[] = { { 1, 100 }, { 1, 48233 }, { 100, 48233 }, { 1024, 48233 }, { 1024, 262144 }, { 20000, 1500 } };
    for (const auto& c : cases)
    {
        BudgetRig rig;
        rig.budget.setLimitKBps (c.kbps);
        constexpr int64_t durationMs = 60000;
        const auto sent = sendGreedily (rig, c.recordBytes, durationMs);
        const auto allowed = UploadBudget::bytesAllowed (c.kbps, durationMs);
        EXPECT_LE (sent, allowed + c.recordBytes) << c.kbps << " KB/s, records of " << c.recordBytes;
        EXPECT_GE (sent, allowed - c.recordBytes) << c.kbps << " KB/s, records of " << c.recordBytes;
    }
}

TEST (UploadBudget, AQuietSpellSavesUpAtMostTheBurst)
{
    BudgetRig rig;
    rig.budget.setLimitKBps (100);
    rig.now += 3'600'000; // an hour without sending

    int64_t sent = 0;
    while (rig.budget.allowsMore())
    {
        rig.budget.charge (100);
        sent += 100;
    }
    const auto burst = UploadBudget::bytesAllowed (100, UploadBudget::burstMs);
    EXPECT_GE (sent, burst);
    EXPECT_LT (sent, burst + 100);
}

TEST (UploadBudget, ANewLimitStartsEmptyAndAClockThatStepsBackRefillsNothing)
{
    BudgetRig rig;
    rig.budget.setLimitKBps (10);
    EXPECT_FALSE (rig.budget.allowsMore());

    rig.now += 1; // 10.24 bytes
    EXPECT_TRUE (rig.budget.allowsMore());
    rig.budget.charge (11);
    EXPECT_FALSE (rig.budget.allowsMore());

    rig.now -= 1000;
    EXPECT_FALSE (rig.budget.allowsMore());
    rig.now += 1000; // back where it was: still nothing new
    EXPECT_FALSE (rig.budget.allowsMore());
    rig.now += 1;
    EXPECT_TRUE (rig.budget.allowsMore());
}

TEST (UploadBudget, TheLargestLimitAfterTheLongestWaitDoesNotOverflow)
{
    BudgetRig rig;
    rig.budget.setLimitKBps (std::numeric_limits<int32_t>::max());
    rig.now = std::numeric_limits<int64_t>::max() / 2;
    EXPECT_TRUE (rig.budget.allowsMore());
    rig.budget.charge (std::numeric_limits<uint32_t>::max());
    EXPECT_TRUE (rig.budget.allowsMore()); // 4 GiB is well within a burst of this limit
}
