/*
 * Drives toast cards and the stack that holds them through their whole life: push, slide-in,
 * countdown, click or expiry, fade and removal. Time comes from a shared UI clock that the rig
 * holds still, so a test moves it by hand and then runs the stack's timer callback itself. With
 * motion on, a card has to settle before its final position can be clicked; with reduced motion it
 * is in place at once. A leaving card stops counting as live immediately but exists until a later
 * tick removes it, so a pointer from cardFor must not be used past that tick.
 */
#include "GuiFixture.h"

#include <ui/shell/SharedUiClock.h>
#include <ui/shell/ToastStack.h>
#include <ui/tokens/Palette.h>
#include <ui/widgets/GKToast.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace gantrook::rewrite;
using shell::ToastStack;
using widgets::GKToast;
using Cause = ToastStack::DismissCause;

namespace
{
using gui_test::vantrope;

// Expected positions are computed from this size: a card 360 wide sits 20 from the right edge, so
// its x is 800 - 380 = 420.
constexpr int stackWidth = 800;
constexpr int stackHeight = 700;

// Leaves the rest at its defaults, which gives a finite toast without buttons other than close.
ToastStack::Request titled (const juce::String& title, int kind = GKToast::info)
{
    ToastStack::Request request;
    request.kind = kind;
    request.title = title;
    return request;
}

// Sticky, so it has no countdown, and with both labels set, because the second button is shown
// only beside an action.
ToastStack::Request stickyQuestion (const juce::String& title)
{
    auto request = titled (title, GKToast::accent);
    request.sticky = true;
    request.actionLabel = "Accept";
    request.secondLabel = "Decline";
    return request;
}

// getBounds is relative to the parent, so for a button on a card the result is in the card's
// coordinates, as clickIn expects.
juce::Point<float> centreOf (const juce::Component& component)
{
    return component.getBounds().getCentre().toFloat();
}

/** A toast stack as large as an editor, in a real window, with the UI clock held. */
struct StackRig
{
    explicit StackRig (bool reduceMotion)
    {
        stack.setPalette (&vantrope());
        stack.setReduceMotion (reduceMotion);
    }

    /** One timer tick after ms of UI time. */
    void tick (juce::uint32 ms = 33)
    {
        // The clock moves first, so that the callback sees the new time. Calling it directly keeps
        // the tests independent of a message loop.
        clock.advance (ms);
        stack.timerCallback();
    }

    /** Ticks until every slide-in has ended, at most a second of UI time. */
    void settle()
    {
        // 30 ticks of 33 ms make 990 ms, which also comes off the countdown of a finite toast.
        for (int i = 0; i < 30; ++i)
            tick();
    }

    /** Clicks a point of a card, in the window's coordinates. */
    void clickIn (const GKToast& card, juce::Point<float> inCard) { window.click (card.getPosition().toFloat() + inCard); }
    void clickButton (const GKToast& card, const juce::Component& button) { clickIn (card, centreOf (button)); }

    // The member order matters: the clock is held before the stack exists and released after it is
    // gone, and the window, which shows the stack, is destroyed first.
    gui_test::HeldUiClock clock;
    ToastStack stack;
    gui_test::TestWindow window { stack, { 0, 0, stackWidth, stackHeight } };
};
} // namespace

TEST (SharedUiClock, FollowsTheFrameworkCounterUntilHeldAndMovesOnlyWhenAdvancedWhileHeld)
{
    const auto before = juce::Time::getMillisecondCounter();
    EXPECT_GE (shell::sharedUiClockMs(), before);
    {
        // The hold lasts as long as this object, so the inner block ends it and the checks below
        // read the running clock again.
        gui_test::HeldUiClock held (5000);
        EXPECT_EQ (shell::sharedUiClockMs(), 5000u);
        held.advance (33);
        EXPECT_EQ (shell::sharedUiClockMs(), 5033u);
    }
    shell::advanceSharedUiClock (1000000); // ignored by a running clock
    // Had the advance taken effect, this reading would be about 1000 seconds ahead of the
    // framework counter, and the upper bound would fail.
    const auto released = shell::sharedUiClockMs();
    EXPECT_GE (released, before);
    EXPECT_LE (released, juce::Time::getMillisecondCounter());
}

TEST (ToastStack, LifetimeFollowsKindStickinessAndAction)
{
    struct Case
    {
        int kind;
        bool sticky;
        const char* action;
        int lifetime;
    };
    // Stickiness wins over kind. Otherwise only an error with an action waits forever; a warning
    // keeps its 6000 ms with or without one. Kinds outside the known range, 7 and -1, live as long
    // as info.
    const Case cases[] = {
        { GKToast::info, false, "", 4000 },          { GKToast::success, false, "", 4000 },
        { GKToast::accent, false, "Open", 4000 },    { GKToast::warning, false, "", 6000 },
        { GKToast::warning, false, "Retry", 6000 },  { GKToast::error, false, "", 6000 },
        { GKToast::error, false, "Retry", ToastStack::never }, { 7, false, "", 4000 },
        { -1, false, "", 4000 },                     { GKToast::info, true, "", ToastStack::never },
        { GKToast::warning, true, "", ToastStack::never },
    };
    for (const auto& c : cases)
    {
        auto request = titled ("t", c.kind);
        request.sticky = c.sticky;
        request.actionLabel = c.action;
        EXPECT_EQ (ToastStack::lifetimeFor (request), c.lifetime) << c.kind << " " << c.sticky << " " << c.action;
    }
}

TEST (GKToast, HeightFollowsBodyLinesAndButtons)
{
    struct Case
    {
        int bodyCharacters;
        const char* action;
        int lines;
        int height;
    };
    // A body line holds 46 characters, so 47 need a second line, and lines stop at three however
    // long the text is. The first line brings the height from 48 to 57 and further ones add 15. A
    // button row adds 28 to a card without body and 36 to one with it: 57 + 36 = 93.
    const Case cases[] = {
        { 0, "", 0, 48 },    { 0, "Open", 0, 76 },  { 1, "", 1, 57 },    { 46, "", 1, 57 },  { 47, "", 2, 72 },
        { 92, "", 2, 72 },   { 93, "", 3, 87 },     { 500, "", 3, 87 }, { 10, "Open", 1, 93 },
    };
    for (const auto& c : cases)
    {
        GKToast card;
        // Code points, not bytes: a two-byte character counts once.
        card.setContent (0, "Title", juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), c.bodyCharacters), c.action, {}, -1, {});
        EXPECT_EQ (card.bodyLineCount(), c.lines) << c.bodyCharacters;
        EXPECT_EQ (card.preferredHeight(), c.height) << c.bodyCharacters << " " << c.action;
    }
}

TEST (GKToast, ShowsTheSecondButtonOnlyBesideAnActionAndLaysButtonsOut)
{
    GKToast card;
    // 93 is the preferred height for one body line plus a button row, so the buttons have their
    // real room.
    card.setSize (360, 93);
    // A second label without an action label shows no button at all.
    card.setContent (0, "T", "Body", {}, {}, -1, "Later");
    EXPECT_FALSE (card.actionButton().isVisible());
    EXPECT_FALSE (card.secondButton().isVisible());
    EXPECT_TRUE (card.closeButton().isVisible());
    EXPECT_EQ (card.closeButton().getBounds(), juce::Rectangle<int> (324, 12, 22, 22));

    card.setContent (0, "T", "Body", "Join", {}, -1, {});
    EXPECT_TRUE (card.actionButton().isVisible());
    EXPECT_FALSE (card.secondButton().isVisible());
    // The width comes from the label, so it is asked of the button. Vertically 53 + 28 = 81 leaves
    // 12 below the button on a card 93 high.
    EXPECT_EQ (card.actionButton().getBounds(), juce::Rectangle<int> (48, 53, card.actionButton().getIdealWidth(), 28));

    card.setContent (0, "T", "Body", "Join", {}, -1, "Later");
    ASSERT_TRUE (card.secondButton().isVisible());
    const auto actionBounds = card.actionButton().getBounds();
    // The action starts at 48 and a gap of 8 follows it, hence its width plus 56.
    EXPECT_EQ (card.secondButton().getX(), actionBounds.getWidth() + 56);
    EXPECT_EQ (card.secondButton().getText(), "Later");
}

TEST (GKToast, EachKindPaintsItsToneOnTheStripeAndNothingWithoutAPalette)
{
    const auto& p = vantrope();
    struct Case
    {
        int kind;
        juce::Colour tone;
    };
    // Kind 9 is unknown and must fall back to the same tone as kind 0.
    const Case cases[] = { { 0, p[tokens::colour::textSecondary] }, { 1, p[tokens::colour::success] }, { 2, p[tokens::colour::accent] },
                           { 3, p[tokens::colour::warning] },       { 4, p[tokens::colour::danger] },  { 9, p[tokens::colour::textSecondary] } };
    for (const auto& c : cases)
    {
        GKToast card;
        card.setSize (360, 57);
        card.setContent (c.kind, "Title", "Body", {}, {}, -1, {});
        // Pixel (1, 28) lies on the stripe at the left edge, halfway down. It stays fully
        // transparent until a palette is set.
        EXPECT_EQ (gui_test::render (card).getPixelAt (1, 28).getAlpha(), 0) << "no palette";
        card.setPalette (&p);
        // Kinds 1 to 4 tint the surface with 8 % of their tone, while info and unknown kinds keep
        // it plain.
        const auto background = c.kind >= 1 && c.kind <= 4 ? p[tokens::colour::surface].interpolatedWith (c.tone, 0.08f)
                                                            : p[tokens::colour::surface];
        // The stripe is the tone at alpha 191 of 255, about 75 %, over that background. The checks
        // below allow 2 steps per channel for rounding in the blending.
        const auto stripe = background.overlaidWith (c.tone.withAlpha ((juce::uint8) 191));
        const auto pixel = gui_test::render (card).getPixelAt (1, 28);
        EXPECT_NEAR (pixel.getRed(), stripe.getRed(), 2) << c.kind;
        EXPECT_NEAR (pixel.getGreen(), stripe.getGreen(), 2) << c.kind;
        EXPECT_NEAR (pixel.getBlue(), stripe.getBlue(), 2) << c.kind;
    }
}

TEST (ToastStack, StacksNewestAtTheBottomRightAndClosesUpWhenOneLeaves)
{
    // Reduced motion puts the cards at their final places on push, so the bounds can be read
    // without a tick.
    StackRig rig (true);
    const auto first = rig.stack.push (titled ("First"));
    auto withBody = titled ("Second");
    withBody.body = "A short body";
    const auto second = rig.stack.push (withBody);
    auto withAction = titled ("Third");
    withAction.body = "Body";
    withAction.actionLabel = "Open";
    const auto third = rig.stack.push (withAction);
    EXPECT_EQ (std::vector<int> ({ first, second, third }), std::vector<int> ({ 1, 2, 3 }));
    EXPECT_TRUE (rig.stack.isVisible());

    const auto x = stackWidth - 380;
    // The lowest card ends 64 above the stack's bottom, at 636, and cards are 12 apart. The tops
    // are therefore 636 - 93 = 543, then 543 - 12 - 57 = 474, then 474 - 12 - 48 = 414.
    EXPECT_EQ (rig.stack.cardFor (third)->getBounds(), juce::Rectangle<int> (x, stackHeight - 64 - 93, 360, 93));
    EXPECT_EQ (rig.stack.cardFor (second)->getBounds(), juce::Rectangle<int> (x, stackHeight - 64 - 93 - 12 - 57, 360, 57));
    EXPECT_EQ (rig.stack.cardFor (first)->getBounds(), juce::Rectangle<int> (x, stackHeight - 64 - 93 - 12 - 57 - 12 - 48, 360, 48));
    EXPECT_EQ (rig.stack.visibleTitles(), juce::StringArray ({ "First", "Second", "Third" }));

    // Taking out the lowest card must move the others down in the same call, as no tick follows.
    rig.stack.retract (third);
    EXPECT_EQ (rig.stack.cardFor (second)->getBottom(), stackHeight - 64);
    EXPECT_EQ (rig.stack.visibleTitles(), juce::StringArray ({ "First", "Second" }));
}

TEST (ToastStack, CountsDownWithTheUiClockPausesUnderThePointerAndSkipsStalls)
{
    StackRig rig (false);
    const auto id = rig.stack.push (titled ("Saved", GKToast::success));
    rig.settle(); // 30 ticks of 33 ms
    EXPECT_EQ (rig.stack.remainingMsOf (id), 4000 - 990);

    // A stalled message thread advances the countdown by a quarter of a second only.
    rig.tick (5000);
    // Only 250 of the 5000 ms count, which leaves 2760.
    EXPECT_EQ (rig.stack.remainingMsOf (id), 4000 - 990 - 250);

    auto* card = rig.stack.cardFor (id);
    rig.window.moveTo (card->getPosition().toFloat() + juce::Point<float> (100.0f, 20.0f));
    // Steps of 100 ms stay below the 250 ms limit, so a countdown that failed to pause would show
    // the full 200 ms.
    rig.tick (100);
    rig.tick (100);
    EXPECT_EQ (rig.stack.remainingMsOf (id), 4000 - 990 - 250) << "stands still under the pointer";
    rig.window.leave();
    rig.tick (100);
    rig.tick (100);
    EXPECT_EQ (rig.stack.remainingMsOf (id), 4000 - 990 - 250 - 200) << "resumes where it stopped";

    // About 26 ticks use up the remaining 2560 ms. The bound of 200 only keeps a toast that never
    // expires from hanging the test.
    for (int i = 0; i < 200 && rig.stack.liveCount() > 0; ++i)
        rig.tick (100);
    EXPECT_EQ (rig.stack.liveCount(), 0);
    EXPECT_TRUE (rig.stack.visibleTitles().isEmpty());
    // An expired toast is no longer live or listed, but its card remains for the fade and the
    // timer has to keep running to finish it. Once the card is gone, the timer stops and the stack
    // hides.
    ASSERT_NE (rig.stack.cardFor (id), nullptr) << "fading";
    EXPECT_TRUE (rig.stack.isTimerRunning());
    rig.tick (100);
    rig.tick (100);
    EXPECT_EQ (rig.stack.cardFor (id), nullptr);
    EXPECT_FALSE (rig.stack.isTimerRunning());
    EXPECT_FALSE (rig.stack.isVisible());
}

TEST (ToastStack, SlidesInStaggeredAndADismissMidSlideFadesFromWhereItIs)
{
    StackRig rig (false);
    const auto first = rig.stack.push (titled ("One"));
    const auto second = rig.stack.push (titled ("Two"));
    const auto finalX = stackWidth - 380;
    auto* one = rig.stack.cardFor (first);
    auto* two = rig.stack.cardFor (second);
    // Before the first tick a card waits 200 to the right of its place, fully transparent.
    EXPECT_EQ (one->getX(), finalX + 200);
    EXPECT_EQ (one->getAlpha(), 0.0f);

    // A slide takes 200 ms, and what is left of it is (1 - t) cubed. For the first card 0.5 cubed
    // is 0.125, so it is 25 off and its alpha is 0.875; for the second 0.7 cubed is 0.343, which
    // rounds to 69 off.
    rig.tick (100); // one: t = 0.5; two starts 40 ms later: t = 0.3
    EXPECT_EQ (one->getX(), finalX + juce::roundToInt (200 * 0.125f));
    EXPECT_NEAR (one->getAlpha(), 0.875f, 0.004f);
    EXPECT_EQ (two->getX(), finalX + juce::roundToInt (200 * 0.343f));

    rig.stack.dismiss (second);
    // The position snaps to its final place while the alpha stays at 1 - 0.343 = 0.657, so the
    // fade has to start partway down its curve.
    EXPECT_EQ (two->getX(), finalX);
    EXPECT_NEAR (two->getAlpha(), 0.657f, 0.004f) << "no jump when the fade starts";
    rig.tick (90);
    // The fade is cubic too and takes 180 ms, so 90 ms move it by 0.5. The cube root turns the
    // starting alpha back into its place on the curve: 0.869 - 0.5 = 0.369, cubed about 0.05.
    EXPECT_NEAR (two->getAlpha(), std::pow (std::cbrt (0.657f) - 0.5f, 3.0f), 0.006f);

    // The first card is now 290 ms into its 200 ms slide, and the second 190 ms into its 180 ms
    // fade, so it is removed.
    rig.tick (100);
    EXPECT_EQ (one->getX(), finalX);
    EXPECT_EQ (one->getAlpha(), 1.0f);
    EXPECT_EQ (rig.stack.cardFor (second), nullptr);
}

TEST (ToastStack, ASixthToastPushesOutTheOldestThatExpiresWithoutCallbacks)
{
    StackRig rig (true);
    int calls = 0;
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i)
    {
        // The sticky toast is the oldest of the five. The sixth must pass over it and push out
        // "Finite 1", the oldest that would expire by itself.
        auto request = i == 0 ? stickyQuestion ("Sticky") : titled ("Finite " + juce::String (i));
        request.onDismiss = [&] (Cause) { ++calls; };
        request.onAction = [&] { ++calls; };
        ids.push_back (rig.stack.push (request));
    }
    rig.stack.push (titled ("Sixth"));
    EXPECT_EQ (rig.stack.liveCount(), 5);
    EXPECT_EQ (rig.stack.visibleTitles(), juce::StringArray ({ "Sticky", "Finite 2", "Finite 3", "Finite 4", "Sixth" }));
    EXPECT_EQ (calls, 0);
    // An id that is not live gives the same value as a sticky toast, so this value alone does not
    // show that a toast is still there.
    EXPECT_EQ (rig.stack.remainingMsOf (ids[1]), ToastStack::never) << "no longer live";
}

TEST (ToastStack, AStickyToastPushedOutReportsThatItWasPushedOutNotClosed)
{
    StackRig rig (false);
    std::vector<Cause> causes;
    juce::StringArray titlesWhenCalled;
    // Five sticky toasts fill the stack with nothing finite to push out, so the next push has to
    // take the oldest sticky one and tell its owner why.
    for (int i = 0; i < 5; ++i)
    {
        auto request = stickyQuestion ("Join " + juce::String (i));
        request.onDismiss = [&, i] (Cause cause) {
            causes.push_back (cause);
            // Read inside the callback, to show that the stack has already dropped the card when
            // it reports the cause.
            titlesWhenCalled = rig.stack.visibleTitles();
            if (cause == Cause::pushedOut)
                EXPECT_EQ (i, 0) << "only the oldest is pushed out";
        };
        rig.stack.push (request);
    }
    rig.stack.push (titled ("Newer"));
    EXPECT_EQ (causes, std::vector<Cause> { Cause::pushedOut });
    EXPECT_FALSE (titlesWhenCalled.contains ("Join 0")) << "the callback runs after the card started to leave";

    // The pushed-out card answers nothing while it fades; the user's close is its own cause.
    auto* fading = rig.stack.cardFor (1);
    ASSERT_NE (fading, nullptr);
    // The handlers are emptied when the card starts to leave, so a late click on it cannot give a
    // second answer.
    EXPECT_FALSE (fading->onAction || fading->onSecond || fading->onClose);
    auto* join1 = rig.stack.cardFor (2);
    // Brings the remaining cards to their final places before the click. The fade ends during
    // these ticks, so the fading pointer is not used again.
    rig.settle();
    rig.clickButton (*join1, join1->closeButton());
    EXPECT_EQ (causes.back(), Cause::closedByUser);
    EXPECT_EQ (causes.size(), 2u);
}

namespace
{
enum class Button { action, second, close };
}

TEST (ToastStack, EveryButtonRunsItsOwnCallbackOnceThenTheCardLeavesWithAndWithoutMotion)
{
    for (const bool reduceMotion : { false, true })
        for (const auto button : { Button::action, Button::second, Button::close })
        {
            StackRig rig (reduceMotion);
            int actions = 0, seconds = 0;
            std::vector<Cause> dismissals;
            auto request = stickyQuestion ("Pair with Ana?");
            request.onAction = [&] { ++actions; };
            request.onSecond = [&] { ++seconds; };
            request.onDismiss = [&] (Cause cause) { dismissals.push_back (cause); };
            const auto id = rig.stack.push (request);
            rig.settle();
            auto* card = rig.stack.cardFor (id);
            // The buttons are cast to their common base, because the conditional operator needs
            // one type for its branches.
            auto& target = button == Button::action ? (juce::Component&) card->actionButton()
                         : button == Button::second ? (juce::Component&) card->secondButton()
                                                    : (juce::Component&) card->closeButton();
            const auto label = juce::String ("reduce motion ") + (reduceMotion ? "on" : "off") + " button " + juce::String ((int) button);

            rig.clickButton (*card, target);
            rig.clickButton (*card, target); // a second click while the card leaves does nothing
            // Action and second answer the toast without a dismissal; only close reports
            // closedByUser. The repeated click must leave these counts as they are.
            EXPECT_EQ (actions, button == Button::action ? 1 : 0) << label;
            EXPECT_EQ (seconds, button == Button::second ? 1 : 0) << label;
            EXPECT_EQ (dismissals, button == Button::close ? std::vector<Cause> { Cause::closedByUser } : std::vector<Cause> {}) << label;
            EXPECT_EQ (rig.stack.liveCount(), 0) << label;
            EXPECT_TRUE (rig.stack.visibleTitles().isEmpty()) << label;
            // The click still runs inside the card's own button, so deleting the card there would
            // destroy the object in use. Reduced motion only hides it, and the next tick removes
            // it.
            EXPECT_EQ (rig.stack.cardFor (id), card) << label << ": the card outlives its own click";
            EXPECT_EQ (card->isVisible(), ! reduceMotion) << label;

            // With reduced motion there is no fade to wait for, so a tick of 0 ms is enough;
            // otherwise 200 ms covers the 180 ms fade.
            rig.tick (reduceMotion ? 0 : 200);
            EXPECT_EQ (rig.stack.cardFor (id), nullptr) << label;
            EXPECT_FALSE (rig.stack.isTimerRunning()) << label;
        }
}

TEST (ToastStack, AnActionThatPushesAndRetractsFromItsOwnClickIsSafeWithReducedMotion)
{
    // Under AddressSanitizer: the running callback, its captures and its card must all survive
    // whatever the callback does to the stack.
    StackRig rig (true);
    std::vector<int> answered;
    // Four older toasts and the question make five, the most that stay live, so pushes from the
    // callback press against the limit.
    for (int i = 0; i < 4; ++i)
        rig.stack.push (stickyQuestion ("Older " + juce::String (i)));

    auto question = stickyQuestion ("Pair with Ana?");
    // Captured by reference: the id is known only after the push, and the action reads it when the
    // click runs.
    int ownId = -1;
    std::vector<Cause> ownDismissals;
    const auto captured = std::make_shared<std::string> ("state the action reads after pushing");
    // The shared pointer is copied into the callback itself. Reading it after the pushes would
    // touch freed memory if the stack had destroyed the running callback.
    question.onAction = [&, captured] {
        for (int i = 0; i < 6; ++i)
            rig.stack.push (titled ("Paired " + juce::String (i), GKToast::success));
        // By now the card is already answered, so taking it back or dismissing it again must
        // neither delete it nor call onDismiss.
        rig.stack.retract (ownId);
        rig.stack.dismiss (ownId);
        answered.push_back ((int) captured->size());
    };
    question.onDismiss = [&] (Cause cause) { ownDismissals.push_back (cause); };
    ownId = rig.stack.push (question);
    auto* card = rig.stack.cardFor (ownId);
    rig.clickButton (*card, card->actionButton());

    EXPECT_EQ (answered, std::vector<int> { (int) captured->size() });
    EXPECT_TRUE (ownDismissals.empty()) << "an answered question is neither closed nor pushed out";
    EXPECT_FALSE (rig.stack.visibleTitles().contains ("Pair with Ana?"));
    EXPECT_EQ (rig.stack.liveCount(), 5);
    rig.tick (0);
    EXPECT_EQ (rig.stack.cardFor (ownId), nullptr);
}

TEST (ToastStack, ACloseThatPushesOutOthersFromItsOwnClickIsSafeWithReducedMotion)
{
    StackRig rig (true);
    std::vector<Cause> causes;
    const auto recordCause = [&] (Cause cause) { causes.push_back (cause); };
    for (int i = 0; i < 4; ++i)
    {
        auto request = stickyQuestion ("Older " + juce::String (i));
        request.onDismiss = recordCause;
        rig.stack.push (request);
    }
    auto question = stickyQuestion ("Closing me");
    // The closing card no longer counts, so four are live. "Newer 0" makes five, and the next two
    // pushes take out "Older 0" and "Older 1", which gives one closedByUser followed by two
    // pushedOut.
    question.onDismiss = [&] (Cause cause) {
        causes.push_back (cause);
        for (int i = 0; i < 3; ++i)
            rig.stack.push (stickyQuestion ("Newer " + juce::String (i)));
    };
    const auto id = rig.stack.push (question);
    auto* card = rig.stack.cardFor (id);
    rig.clickButton (*card, card->closeButton());
    EXPECT_EQ (causes, (std::vector<Cause> { Cause::closedByUser, Cause::pushedOut, Cause::pushedOut }));
    EXPECT_EQ (rig.stack.visibleTitles(), juce::StringArray ({ "Older 2", "Older 3", "Newer 0", "Newer 1", "Newer 2" }));
}

TEST (ToastStack, RetractTakesAToastBackSilentlyAndIgnoresUnknownIds)
{
    StackRig rig (false);
    int calls = 0;
    auto request = stickyQuestion ("Pairing request");
    request.onAction = [&] { ++calls; };
    request.onDismiss = [&] (Cause) { ++calls; };
    const auto id = rig.stack.push (request);
    // Neither -1 nor id + 100 was ever handed out, so the live toast must stay.
    rig.stack.retract (-1);
    rig.stack.retract (id + 100);
    EXPECT_EQ (rig.stack.liveCount(), 1);
    rig.stack.retract (id);
    EXPECT_EQ (rig.stack.liveCount(), 0);
    rig.settle();
    // After settling the card is gone, and retracting its old id again must still do nothing.
    rig.stack.retract (id);
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (rig.stack.cardFor (id), nullptr);
    EXPECT_EQ (rig.stack.push (titled ("Next")), id + 1) << "ids are never reused";
}

TEST (ToastStack, TakesClicksOnlyOnVisibleCardsAndPassesTheRestThrough)
{
    StackRig rig (true);
    const auto id = rig.stack.push (titled ("Hello"));
    const auto cardBounds = rig.stack.cardFor (id)->getBounds();
    // The stack covers the whole editor, so a hit outside a card would block the controls beneath
    // it. The point one pixel left of the card checks that the edge is exact.
    EXPECT_TRUE (rig.stack.hitTest (cardBounds.getCentreX(), cardBounds.getCentreY()));
    EXPECT_FALSE (rig.stack.hitTest (10, 10));
    EXPECT_FALSE (rig.stack.hitTest (cardBounds.getX() - 1, cardBounds.getCentreY()));
    rig.stack.dismiss (id);
    EXPECT_FALSE (rig.stack.hitTest (cardBounds.getCentreX(), cardBounds.getCentreY())) << "gone at once with reduced motion";
}

TEST (ToastStack, CardsGetThePaletteWhetherSetBeforeOrAfterThePush)
{
    // Used without a window, since render draws a card directly; the size is still set because the
    // layout depends on it.
    ToastStack stack;
    stack.setReduceMotion (true);
    stack.setSize (stackWidth, stackHeight);
    const auto early = stack.push (titled ("Early"));
    EXPECT_EQ (gui_test::render (*stack.cardFor (early)).getPixelAt (180, 30).getAlpha(), 0);
    stack.setPalette (&vantrope());
    const auto late = stack.push (titled ("Late"));
    // The palette must reach the card pushed before it was set as well as the later one. The
    // sampled point lies right of the short titles, and info has no tint, so the colour is exactly
    // the surface.
    for (const auto id : { early, late })
        EXPECT_EQ (gui_test::render (*stack.cardFor (id)).getPixelAt (180, 30), vantrope()[tokens::colour::surface]) << id;
}
