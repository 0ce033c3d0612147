/*
 * Checks that jobs handed to a SerialJobThread run singly and in order on a thread other than the
 * caller's, and that drain lets accepted work finish. The jobs record into locals that the tests
 * read after drain has returned. The second test holds its first job on a promise, which fixes the
 * order of events without sleeping.
 */
#include <base/SerialJobThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

using gantrook::rewrite::SerialJobThread;

TEST (SerialJobThread, RunsJobsOneAtATimeInOrderOnItsOwnThread)
{
    SerialJobThread pool;
    std::vector<int> order; // only the worker touches it until drain returns
    std::atomic<int> running { 0 }, overlapped { 0 };
    std::set<std::thread::id> threads;

    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE (pool.enqueue ([&, i] {
            // fetch_add returns the value before the addition, so anything but 0 means another job
            // is still inside.
            if (running.fetch_add (1) != 0)
                overlapped.fetch_add (1);
            order.push_back (i);
            threads.insert (std::this_thread::get_id());
            running.fetch_sub (1);
        }));
    pool.drain();

    ASSERT_EQ (order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (order[(size_t) i], i);
    EXPECT_EQ (overlapped.load(), 0);
    EXPECT_EQ (threads.size(), 1u);
    EXPECT_EQ (threads.count (std::this_thread::get_id()), 0u);
}

TEST (SerialJobThread, DrainWaitsForASlowJobAndTheQueueBehindItInsteadOfStoppingThem)
{
    SerialJobThread pool ("Pool", 10); // a drain time-out far shorter than the job
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> started { false };
    std::atomic<int> finished { 0 };

    ASSERT_TRUE (pool.enqueue ([&] {
        started = true;
        released.wait();
        finished.fetch_add (1);
    }));
    ASSERT_TRUE (pool.enqueue ([&] { finished.fetch_add (1); }));

    while (! started.load())
        std::this_thread::yield();

    std::thread releaser ([&] {
        // The job is freed only once draining has begun, so drain meets a blocked job with another
        // queued behind it.
        while (! pool.isDraining())
            std::this_thread::yield();
        release.set_value();
    });
    pool.drain();
    releaser.join();

    EXPECT_EQ (finished.load(), 2) << "both jobs ran to their end";
    EXPECT_FALSE (pool.enqueue ([] {})) << "a drained pool takes no more jobs";
    pool.drain();
}
