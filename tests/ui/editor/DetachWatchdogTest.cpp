// The watchdog of the OpenGL detach: its time-out counted in polls, and what it does when the
// guarded call never returns, with the stuck action replaced so that the test runner lives on.
#include <ui/editor/DetachWatchdog.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using gantrook::rewrite::editor::DetachWatchdog;

namespace
{
/** Runs the watchdog's loop with polls that take no time; the call "returns" after some polls. */
struct CountedPolls
{
    explicit CountedPolls (int returnsAfterPolls) : returnsAfter (returnsAfterPolls) {}

    bool timedOut()
    {
        return DetachWatchdog::watch (done, DetachWatchdog::timeoutMs, DetachWatchdog::pollMs, [this] {
            if (++polls >= returnsAfter)
                done = true;
        });
    }

    int returnsAfter;
    int polls = 0;
    std::atomic<bool> done { false };
};

TEST (DetachWatchdog, TheTimeOutIsOneHundredSixtyPollsOfTwentyFiveMilliseconds)
{
    struct Case
    {
        const char* name;
        int returnsAfterPolls;
        bool stuck;
        int polls;
    };
    const Case cases[] = {
        { "returns at once", 0, false, 0 },
        { "blocks 3975 ms", 159, false, 159 },
        { "blocks 3990 ms: returns during the last poll", 160, false, 160 },
        { "blocks beyond 4000 ms", 161, true, 160 },
        { "never returns", 1000000, true, 160 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CountedPolls run (c.returnsAfterPolls);
        run.done = c.returnsAfterPolls == 0;
        EXPECT_EQ (run.timedOut(), c.stuck);
        EXPECT_EQ (run.polls, c.polls);
    }
}

TEST (DetachWatchdog, ACallThatReturnsEndsTheWatchAtOnceAndAStuckOneRunsTheStuckAction)
{
    std::promise<void> stuck;
    auto stuckReported = stuck.get_future();

    // Returns at once: the watchdog is joined without waiting for a poll to end, and never acts.
    const auto started = std::chrono::steady_clock::now();
    {
        DetachWatchdog watchdog ([&] { stuck.set_value(); });
    }
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2)) << "joined without its 4 s";
    EXPECT_EQ (stuckReported.wait_for (std::chrono::seconds (0)), std::future_status::timeout);

    // Never returns within a short time-out: the stuck action runs on the watchdog's thread, here
    // in place of ending the process.
    std::promise<std::thread::id> acted;
    auto actedOn = acted.get_future();
    {
        DetachWatchdog watchdog ([&] { acted.set_value (std::this_thread::get_id()); }, 100);
        ASSERT_EQ (actedOn.wait_for (std::chrono::seconds (30)), std::future_status::ready);
    }
    EXPECT_NE (actedOn.get(), std::this_thread::get_id());
}
} // namespace
