#include <base/JobPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using gantrook::rewrite::makeJobPool;

// The framework's pool waits five seconds for a running job and half a second for each thread
// before it kills them; a pool of ours outlasts both and every job it took finishes.
TEST (JobPool, EndingWaitsForEveryThreadAndAJobThatIgnoresTheStopPastTheFrameworksGrace)
{
    constexpr auto pastTheGrace = std::chrono::milliseconds (5800);
    std::atomic<int> finished { 0 };
    std::atomic<int> started { 0 };
    auto pool = makeJobPool (3);
    pool->addJob ([&] {
        started.fetch_add (1);
        std::this_thread::sleep_for (pastTheGrace);
        finished.fetch_add (1);
    });
    for (int i = 0; i < 20; ++i)
        pool->addJob ([&] {
            started.fetch_add (1);
            finished.fetch_add (1);
        });
    while (started.load() == 0)
        std::this_thread::yield();

    pool.reset();

    EXPECT_EQ (finished.load(), started.load());
    EXPECT_GE (finished.load(), 1);
}
