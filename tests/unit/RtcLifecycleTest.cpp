/*
 * Checks that a reference count starts a shared layer on its first acquire and stops it on its
 * last release. The hooks given to RtcLifecycle write into a Recorder instead of touching the real
 * library, so starts, stops and log lines land in one list whose order can be compared. Each test
 * builds its own recorder and lifecycle, which keeps the counts independent.
 */
#include <engine/connectivity/RtcLifecycle.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
// These lines are compared whole, so a change to the wording of the log has to be made here as
// well.
const std::string preloadBegin = "RTC-LIFECYCLE: refcount 0->1, rtc::Preload() begin";
const std::string preloadDone = "RTC-LIFECYCLE: refcount 0->1, rtc::Preload() done";
const std::string cleanupBegin = "RTC-LIFECYCLE: refcount 1->0, rtc::Cleanup() begin (joining global threads)";
const std::string cleanupDone = "RTC-LIFECYCLE: refcount 1->0, rtc::Cleanup() done (global threads joined)";
const std::string cleanupSkipped = "RTC-LIFECYCLE: refcount 1->0 during process shutdown -> skipping rtc::Cleanup() "
                                   "(threads already terminated; OS reclaims)";

/** Records the layer's starts and stops and the log between them, as one sequence. */
struct Recorder
{
    std::vector<std::string> events;
    bool shuttingDown = false;

    // The hooks capture this, so the recorder must outlive the lifecycle and stay at its address.
    // The tests declare it first, which means it is destroyed last.
    RtcLifecycleHooks hooks()
    {
        return { [this] { events.push_back ("preload"); },
                 [this] { events.push_back ("cleanup"); },
                 [this] { return shuttingDown; },
                 [this] (const juce::String& line) { events.push_back (line.toStdString()); } };
    }
};
} // namespace

TEST (RtcLifecycle, TwoOwnersInEveryOrderStartTheLayerOnceWhileTheyOverlap)
{
    // 'a'/'b' take a reference, 'A'/'B' give it back; each owner takes before it gives back.
    struct OrderCase
    {
        const char* order;
        int starts;
    };
    // In "abAB" the count runs 1, 2, 1, 0, which gives one start. In "aAbB" it runs 1, 0, 1, 0, so
    // the layer starts twice.
    const OrderCase cases[] = {
        { "abAB", 1 }, { "abBA", 1 }, { "aAbB", 2 }, { "baAB", 1 }, { "baBA", 1 }, { "bBaA", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.order);
        Recorder recorder;
        RtcLifecycle lifecycle (recorder.hooks());

        std::vector<std::string> expected;
        int64_t held = 0;
        for (const char* step = c.order; *step != 0; ++step)
        {
            const bool acquiring = *step == 'a' || *step == 'b';
            if (acquiring)
                lifecycle.acquire();
            else
                lifecycle.release();

            // The short circuit keeps held unchanged on a release. The old value is tested here,
            // so the block runs on the step from 0 to 1; the release branch below tests the new
            // value for the step from 1 to 0.
            if (acquiring && held++ == 0)
                expected.insert (expected.end(), { preloadBegin, "preload", preloadDone });
            if (! acquiring && --held == 0)
                expected.insert (expected.end(), { cleanupBegin, "cleanup", cleanupDone });
            EXPECT_EQ (lifecycle.references(), held);
        }
        EXPECT_EQ (recorder.events, expected);
        EXPECT_EQ (std::count (recorder.events.begin(), recorder.events.end(), "preload"), c.starts);
        EXPECT_EQ (std::count (recorder.events.begin(), recorder.events.end(), "cleanup"), c.starts);
    }
}

TEST (RtcLifecycle, AReleaseWithoutAReferenceDoesNothing)
{
    Recorder recorder;
    RtcLifecycle lifecycle (recorder.hooks());

    // Surplus releases are tried both before the first acquire and after the last reference is
    // gone.
    lifecycle.release();
    lifecycle.acquire();
    lifecycle.release();
    lifecycle.release();

    EXPECT_EQ (recorder.events, (std::vector<std::string> { preloadBegin, "preload", preloadDone,
                                                            cleanupBegin, "cleanup", cleanupDone }));
    EXPECT_EQ (lifecycle.references(), 0);

    // The count did not go below zero: one acquire starts the layer again.
    recorder.events.clear();
    lifecycle.acquire();
    EXPECT_EQ (recorder.events, (std::vector<std::string> { preloadBegin, "preload", preloadDone }));
}

TEST (RtcLifecycle, TheLastReleaseDuringProcessExitSkipsTheStop)
{
    Recorder recorder;
    RtcLifecycle lifecycle (recorder.hooks());
    lifecycle.acquire();
    recorder.events.clear();

    // The flag changes after the lifecycle was built, which works because the hook reads it at the
    // time of the call.
    recorder.shuttingDown = true;
    lifecycle.release();

    EXPECT_EQ (recorder.events, std::vector<std::string> { cleanupSkipped });
    EXPECT_EQ (lifecycle.references(), 0);
}
