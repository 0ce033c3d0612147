// The clocks of the status tick on readings the tests choose, across the 32-bit counter's wrap.
#include <ui/editor/StatusSchedule.h>

#include <gtest/gtest.h>

#include <vector>

using namespace gantrook::rewrite::editor;

namespace
{
constexpr juce::uint32 nearWrap = 0xffffffffu - 120; // 121 ms before the counter wraps to 0

/** The readings at which a gate of the period fires, ticking every 50 ms from the first reading. */
std::vector<juce::uint32> firings (juce::uint32 first, juce::uint32 period, int ticks)
{
    Gate gate;
    std::vector<juce::uint32> fired;
    for (int i = 0; i < ticks; ++i)
        if (const auto now = first + (juce::uint32) (i * 50); gate.pass (now, period))
            fired.push_back (now);
    return fired;
}

TEST (StatusSchedule, GatesFireOnTheFirstTickThenOncePerPeriodAcrossTheWrap)
{
    struct Case
    {
        const char* name;
        juce::uint32 first, period;
        int ticks;
        std::vector<juce::uint32> fired;
    };
    const Case cases[] = {
        { "250 ms gate", 100000, 250, 12, { 100000, 100250, 100500 } },
        { "1000 ms gate", 5000, 1000, 81, { 5000, 6000, 7000, 8000, 9000 } },
        { "40 ms gate fires every tick", 70007, 40, 3, { 70007, 70057, 70107 } },
        // Across the wrap: 0xffffff87 + 250 is 0x81 after the counter went round.
        { "250 ms gate over the wrap", nearWrap, 250, 12, { nearWrap, nearWrap + 250, nearWrap + 500 } },
        { "3000 ms gate over the wrap", nearWrap - 2000, 3000, 121, { nearWrap - 2000, nearWrap + 1000, nearWrap + 4000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (firings (c.first, c.period, c.ticks), c.fired);
    }

    // A gate starts as if it fired at reading 0: a counter that reads less than the period (the
    // first moments after the machine started) waits until the period has passed.
    Gate early;
    EXPECT_FALSE (early.pass (100, 250)) << "the counter read 100 ms after it started";
    EXPECT_TRUE (early.pass (250, 250));
}

TEST (StatusSchedule, TheSettleWaitEndsWhenTheProjectSettlesOrFifteenSecondsAfterItBegan)
{
    SettleWait settles;
    EXPECT_EQ (settles.step (nearWrap, false), SettleWait::Step::waiting);
    EXPECT_EQ (settles.step (nearWrap + 14999, false), SettleWait::Step::waiting) << "the wrap does not end it early";
    EXPECT_EQ (settles.step (nearWrap + 15000, true), SettleWait::Step::settled);
    EXPECT_EQ (settles.step (nearWrap + 15050, true), SettleWait::Step::over);
    EXPECT_FALSE (settles.isActive());

    for (const juce::uint32 first : { 100000u, nearWrap, 0xffffffffu, 0u })
    {
        SCOPED_TRACE (first);
        SettleWait neverSettles;
        EXPECT_EQ (neverSettles.step (first, false), SettleWait::Step::waiting);
        EXPECT_EQ (neverSettles.step (first + 14999, false), SettleWait::Step::waiting);
        EXPECT_EQ (neverSettles.step (first + 15000, false), SettleWait::Step::gaveUp);
        EXPECT_EQ (neverSettles.step (first + 15050, true), SettleWait::Step::over) << "settling later changes nothing";
    }
}

TEST (StatusSchedule, TheWindowSizeIsSavedHalfASecondAfterTheLastChangeAndOnlyWhenNew)
{
    WindowSizeDebounce debounce ({ 1056, 984 });
    EXPECT_FALSE (debounce.due (nearWrap, { 1056, 984 })) << "nothing pending";

    debounce.resized ({ 1100, 984 }, nearWrap);
    debounce.resized ({ 1200, 990 }, nearWrap + 300); // still dragging: the wait starts again
    EXPECT_FALSE (debounce.due (nearWrap + 799, { 1200, 990 }));
    EXPECT_EQ (debounce.due (nearWrap + 800, { 1200, 990 }), (WindowSize { 1200, 990 }));
    EXPECT_FALSE (debounce.isPending());
    EXPECT_EQ (debounce.savedSize(), (WindowSize { 1200, 990 }));

    // Back to the saved size within the wait: the wait runs out and nothing is saved.
    debounce.resized ({ 900, 700 }, 5000);
    debounce.resized ({ 1200, 990 }, 5200);
    EXPECT_TRUE (debounce.isPending()) << "a resize back to the saved size leaves the wait armed";
    EXPECT_FALSE (debounce.due (5499, { 1200, 990 }));
    EXPECT_FALSE (debounce.due (5500, { 1200, 990 }));
    EXPECT_FALSE (debounce.isPending());

    // A collapsed window is never saved.
    debounce.resized ({ 0, 700 }, 9000);
    EXPECT_FALSE (debounce.due (9500, { 0, 700 }));
    EXPECT_EQ (debounce.savedSize(), (WindowSize { 1200, 990 }));

    // A resize at the counter's reading 0 is still a pending change.
    debounce.resized ({ 640, 640 }, 0);
    EXPECT_EQ (debounce.due (500, { 640, 640 }), (WindowSize { 640, 640 }));
}

TEST (StatusSchedule, TheSplashRevealsAfterTheAttachOrByTheFailSafe)
{
    SplashSchedule attached;
    attached.scheduleReveal (nearWrap);
    EXPECT_FALSE (attached.tick (nearWrap + 50).reveal);
    EXPECT_FALSE (attached.tick (nearWrap + 549).reveal);
    const auto shown = attached.tick (nearWrap + 550);
    EXPECT_TRUE (shown.reveal);
    EXPECT_FALSE (shown.failSafe);
    EXPECT_FALSE (attached.tick (nearWrap + 600).reveal) << "revealed once";

    SplashSchedule neverAttached;
    EXPECT_FALSE (neverAttached.tick (nearWrap).reveal);
    EXPECT_FALSE (neverAttached.tick (nearWrap + 3999).reveal);
    const auto forced = neverAttached.tick (nearWrap + 4000);
    EXPECT_TRUE (forced.failSafe);
    EXPECT_TRUE (forced.reveal);
    EXPECT_FALSE (neverAttached.tick (nearWrap + 4050).failSafe);

    // A reveal scheduled far ahead (a stuck clock) is overtaken by the fail-safe.
    SplashSchedule late;
    late.tick (1000);
    late.scheduleReveal (4990);
    const auto overtaken = late.tick (5000);
    EXPECT_TRUE (overtaken.failSafe);
    EXPECT_TRUE (overtaken.reveal);
}
} // namespace
