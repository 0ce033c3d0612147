// The wake-up a worker sleeps on and the audio thread gives: a signal given before the wait or
// during it wakes it, signals given together wake it once, and no signal is lost to a waiter
// that is just waking.
#include <platform/WakeSignal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using gantrook::rewrite::platform::WakeSignal;

namespace
{
// Long enough that a wait which ran out instead of being woken fails the test, not slows it a little.
constexpr int wakeLimitMs = 60000;
} // namespace

TEST (WakeSignal, SignalsGivenBeforeTheWaitWakeItOnce)
{
    WakeSignal wake;
    EXPECT_FALSE (wake.wait (0)) << "nothing signalled yet";

    wake.signal();
    wake.signal();
    EXPECT_TRUE (wake.wait (wakeLimitMs));
    EXPECT_FALSE (wake.wait (1)) << "two signals while one was pending come as one wake-up";
}

TEST (WakeSignal, ASleepingThreadWakesAtEverySignalAnotherThreadGives)
{
    WakeSignal wake;
    std::atomic<int> given { 0 };
    std::atomic<int> seen { 0 };
    std::atomic<bool> failed { false };

    // Each round the signaller gives one signal and waits until the waiter has seen it: a signal
    // lost would leave the waiter asleep until its wait ran out. A wake-up left over from a signal
    // the waiter saw without waiting is taken by its next wait, which then waits on.
    constexpr int rounds = 200;
    std::thread waiter ([&] {
        for (int round = 0; round < rounds; ++round)
        {
            while (seen.load() == given.load())
            {
                if (! wake.wait (wakeLimitMs))
                {
                    failed = true;
                    return;
                }
            }
            seen = given.load();
        }
    });

    for (int round = 1; round <= rounds; ++round)
    {
        given = round;
        wake.signal();
        while (seen.load() < round && ! failed.load())
            std::this_thread::yield();
    }

    waiter.join();
    EXPECT_FALSE (failed.load());
    EXPECT_EQ (seen.load(), rounds);
}
