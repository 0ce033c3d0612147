/*
 * Tests the header at three levels: free functions for layout, masking and tooltips with
 * hand-picked input, the component's response to width and state, and presses sent through a
 * window. The right side is placed from the edge inwards, so a change in one control's width moves
 * those to its left. The editor pushes state in through setters and hears the user through
 * callbacks. Masking, the reveal button and its timer share one state, and the tests walk through
 * it in order, so their steps depend on those before.
 */
#include "GuiFixture.h"

#include <ui/panels/chrome/HeaderRegion.h>
#include <ui/tokens/Palette.h>
#include <ui/widgets/Fonts.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using shell::HeaderRegion;

namespace
{
using gui_test::vantrope;

constexpr int headerHeight = 52;

// The bounds are relative to the header, which fills the test window, so they serve as window
// positions too.
juce::Point<float> centreOf (const juce::Component& c) { return c.getBounds().getCentre().toFloat(); }

// Built from its code point, which keeps the source plain ASCII.
const juce::String bullet = juce::String::charToString ((juce::juce_wchar) 0x2022);

juce::String bullets (int count) { return juce::String::repeatedString (bullet, count); }
} // namespace

TEST (HeaderLayout, PlacesTheRightSideFromTheEdgeAndTheChipRunBeforeAnnotate)
{
    shell::HeaderMeasures m;
    m.width = 1000;
    m.height = 52;
    m.wordmarkWidth = 100;
    m.statusTextWidth = 120;
    m.hasStatusName = true;
    m.showsRevealButton = true;
    m.inviteWidth = 60;
    m.joinWidth = 50;
    m.chipCaptionWidths = { 30, 50, 45 };
    const auto layout = shell::layoutHeader (m);

    EXPECT_FALSE (layout.dotOnlyChips);
    // The box starts 30 px after the wordmark and is its text plus 30 wide: 100 + 30 = 130 and 120
    // + 30 = 150.
    EXPECT_EQ (layout.statusBox, juce::Rectangle<int> (130, 13, 150, 26));
    // Six pixels after the box, which ends at 280. The square buttons are 34 high, so they start
    // at (52 - 34) / 2 = 9.
    EXPECT_EQ (layout.reveal, juce::Rectangle<int> (286, 9, 34, 34));
    // 1000 less a margin of 16 and the button's 34. The controls to the left follow with 6 px
    // between them: cloud at 950 - 6 - 34 = 910, and Invite ending at 904.
    EXPECT_EQ (layout.settings, juce::Rectangle<int> (950, 9, 34, 34));
    EXPECT_EQ (layout.cloud, juce::Rectangle<int> (910, 9, 34, 34));
    EXPECT_EQ (layout.invite, juce::Rectangle<int> (844, 13, 60, 26));
    EXPECT_EQ (layout.join, juce::Rectangle<int> (788, 13, 50, 26));
    EXPECT_EQ (layout.annotate, juce::Rectangle<int> (748, 9, 34, 34)); // m = 794
    EXPECT_EQ (layout.chips[2], juce::Rectangle<int> (650, 13, 80, 26)); // Freeze ends at m - 64
    // A full chip is its caption plus 35, so 50 gives 85. It ends 6 px before Freeze, at 644, and
    // so starts at 559.
    EXPECT_EQ (layout.chips[1], juce::Rectangle<int> (559, 13, 85, 26));
    EXPECT_EQ (layout.chips[0], juce::Rectangle<int> (488, 13, 65, 26));

    m.width = 700; // below both the chip and the annotate breakpoints
    const auto narrow = shell::layoutHeader (m);
    EXPECT_TRUE (narrow.dotOnlyChips);
    EXPECT_TRUE (narrow.annotate.isEmpty());
    // Join moves left with the edge to 488. With Annotate gone the chips end 18 px before Join
    // instead, at 470, and a chip that is just a dot is 26 wide.
    EXPECT_EQ (narrow.chips[2], juce::Rectangle<int> (444, 13, 26, 26)); // ends at m - 24 with m = 494
    // Two steps to the left, each a 26 px chip and a 6 px gap.
    EXPECT_EQ (narrow.chips[0].getX(), 444 - 2 * 32);

    // Without a name the reveal button goes as well, even though the measures still ask for it,
    // because it has no box to stand beside.
    m.hasStatusName = false;
    EXPECT_TRUE (shell::layoutHeader (m).statusBox.isEmpty()) << "an empty session name hides the box";
    EXPECT_TRUE (shell::layoutHeader (m).reveal.isEmpty());
}

TEST (HeaderRegion, BreakpointsShrinkTheChipsThenDropAnnotateThenTheStatusBox)
{
    struct Case
    {
        int width;
        bool fullChips, annotate, statusBox;
    };
    // Widths come in pairs on either side of a breakpoint: 940 for full chips, 780 for Annotate
    // and 620 for the status box. The breakpoint itself still counts as wide enough.
    const Case cases[] = {
        { 1056, true, true, true }, { 940, true, true, true },    { 939, false, true, true },   { 780, false, true, true },
        { 779, false, false, true }, { 620, false, false, true }, { 619, false, false, false },
    };
    HeaderRegion header;
    header.setPalette (&vantrope());
    header.setStatusTexts ("late-night-mix", {});
    for (const auto& c : cases)
    {
        header.setBounds (0, 0, c.width, headerHeight);
        // Adds the width to any failure message inside the loop, including those about the chips.
        SCOPED_TRACE (c.width);
        for (auto* chip : { &header.sendChip(), &header.receiveChip(), &header.freezeChip() })
        {
            EXPECT_EQ (chip->dotOnly, ! c.fullChips);
            // The chip's ideal width depends on whether it shows just its dot, so the header must
            // set that mode before it measures the chip.
            EXPECT_EQ (chip->getWidth(), chip->getIdealWidth());
        }
        EXPECT_EQ (header.freezeChip().getWidth() == 26, ! c.fullChips);
        EXPECT_EQ (header.annotateButton().isVisible(), c.annotate);
        EXPECT_EQ (! header.statusBoxBounds().isEmpty(), c.statusBox);

        // Right to left: settings, cloud, Invite, Join, annotate, then Freeze, Receive, Send.
        EXPECT_EQ (header.settingsButton().getX(), c.width - 50);
        EXPECT_EQ (header.cloudSyncButton().getX(), c.width - 90);
        // Cloud starts 90 px from the edge, and a 6 px gap lies between it and Invite.
        EXPECT_EQ (header.inviteButton().getRight(), c.width - 96);
        EXPECT_EQ (header.joinButton().getRight(), header.inviteButton().getX() - 6);
        // The gap before the chips stays 18 px; what changes is the control it is measured from,
        // Join taking over once Annotate is hidden.
        const auto runEnd = c.annotate ? header.annotateButton().getX() - 18 : header.joinButton().getX() - 18;
        EXPECT_EQ (header.freezeChip().getRight(), runEnd);
        EXPECT_EQ (header.receiveChip().getRight(), header.freezeChip().getX() - 6);
        EXPECT_EQ (header.sendChip().getRight(), header.receiveChip().getX() - 6);
        EXPECT_EQ (header.sendChip().getY(), headerHeight / 2 - 13);
    }
}

TEST (HeaderRegion, StreamerModeMasksEveryCharacterButHyphensAndSpacesAndRevealsForFiveSeconds)
{
    struct Case
    {
        const char* text;
        bool masked;
        juce::String shown;
    };
    // Hyphens and spaces stay readable, so the shape of a name survives while its letters do not:
    // "amber-otter 42" becomes groups of five, five and two bullets.
    const Case cases[] = {
        { "amber-otter 42", true, bullets (5) + "-" + bullets (5) + " " + bullets (2) },
        { "caf\xc3\xa9-\xc3\xbc", true, bullets (4) + "-" + bullet }, // one bullet per character, not per byte
        { "amber-otter 42", false, "amber-otter 42" },
        { "", true, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::maskedText (juce::String::fromUTF8 (c.text), c.masked), c.shown) << c.text;

    HeaderRegion header;
    header.setPalette (&vantrope());
    gui_test::TestWindow window (header, { 0, 0, 1056, headerHeight });
    header.setStatusTexts ("late-night-mix", "amber-otter-42");
    EXPECT_FALSE (header.revealButton().isVisible()) << "nothing to reveal while nothing is masked";

    header.setStreamerMasking (true);
    ASSERT_TRUE (header.revealButton().isVisible());
    EXPECT_EQ (header.revealButton().getX(), header.statusBoxBounds().getRight() + 6);
    EXPECT_EQ (header.shownStatusName(), bullets (4) + "-" + bullets (5) + "-" + bullets (3));
    EXPECT_EQ (header.shownStatusCode(), shell::maskedText ("amber-otter-42", true));
    // Bullets and letters differ in width, so the box has to be measured again whenever the text
    // is masked or revealed. The 30 px are the same padding as in the layout test.
    EXPECT_EQ (header.statusBoxBounds().getWidth(),
               widgets::textWidth (HeaderRegion::statusFont(), header.shownStatusName() + juce::String::fromUTF8 (" \xc2\xb7 ") + header.shownStatusCode()) + 30)
        << "the box is measured with what it shows";

    window.click (centreOf (header.revealButton()));
    EXPECT_TRUE (header.isRevealed());
    EXPECT_EQ (header.shownStatusName(), "late-night-mix");
    EXPECT_EQ (header.shownStatusCode(), "amber-otter-42");
    EXPECT_EQ (header.revealButton().getTooltip(), "Hide code");
    ASSERT_TRUE (header.revealTimer().isTimerRunning());
    EXPECT_EQ (header.revealTimer().getTimerInterval(), HeaderRegion::revealMs);

    // The helper returns how many ticks it took. One means the timer stops itself on its first
    // tick and does not go on repeating.
    EXPECT_EQ (gui_test::tickUntilStopped (header.revealTimer()), 1) << "one tick of 5000 ms ends the reveal";
    EXPECT_FALSE (header.isRevealed());
    // The first character is enough to tell the masked name from the plain one.
    EXPECT_EQ (header.shownStatusName().substring (0, 1), bullet);
    EXPECT_EQ (header.revealButton().getTooltip(), "Show code briefly");

    // The first click reveals and the second hides. Hiding by hand must also stop the timer, as no
    // reveal is left for it to end.
    window.click (centreOf (header.revealButton()));
    window.click (centreOf (header.revealButton()));
    EXPECT_FALSE (header.isRevealed()) << "a second click hides at once";
    EXPECT_FALSE (header.revealTimer().isTimerRunning());

    window.click (centreOf (header.revealButton()));
    ASSERT_TRUE (header.isRevealed());
    // Masking is switched off in the middle of a reveal. The reveal flag, the timer and the
    // tooltip must all be reset, or the next masking would start out already revealed.
    header.setStreamerMasking (false);
    EXPECT_FALSE (header.isRevealed()) << "leaving streamer mode ends the reveal";
    EXPECT_FALSE (header.revealTimer().isTimerRunning());
    EXPECT_EQ (header.revealButton().getTooltip(), "Show code briefly");
    EXPECT_FALSE (header.revealButton().isVisible());
    EXPECT_EQ (header.shownStatusName(), "late-night-mix");

    header.setStatusTexts ("late-night-mix", {});
    EXPECT_FALSE (header.revealButton().isVisible()) << "the editor passes no code: nothing to reveal";
    header.setStatusTexts ({}, {});
    EXPECT_TRUE (header.statusBoxBounds().isEmpty());
}

TEST (HeaderRegion, CloudAndAnnotateTooltipsAndLooksFollowTheirState)
{
    struct Case
    {
        bool enabled, on;
        const char* status;
        const char* tooltip;
    };
    // While the button is enabled the text follows on or off and ignores the status. While it is
    // disabled the status gives the reason, "unavailable" stands in for an empty one, and the on
    // flag no longer counts.
    const Case cases[] = {
        { true, true, "", "Cloud sync - on" },
        { true, false, "", "Cloud sync - off" },
        { true, true, "Not syncing", "Cloud sync - on" },
        { false, true, "no cloud origin", "Cloud sync - no cloud origin" },
        { false, false, "", "Cloud sync - unavailable" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::cloudSyncTooltipText (c.enabled, c.on, c.status), c.tooltip);

    const auto& p = vantrope();
    HeaderRegion header;
    header.setPalette (&p);
    header.setBounds (0, 0, 1056, headerHeight);
    // Before any state arrives the button counts as enabled but off.
    EXPECT_EQ (header.cloudSyncButton().getTooltip(), "Cloud sync - off");

    header.setCloudSync (true, true);
    EXPECT_EQ (header.cloudSyncButton().getTooltip(), "Cloud sync - on");
    EXPECT_EQ (header.cloudSyncButton().iconColour(), p[tokens::colour::accentBright]) << "accent while on";
    // The status is stored even while it is not shown. Disabling the button two steps later brings
    // it out without it being set again.
    header.setCloudSyncStatus ("no cloud origin");
    EXPECT_EQ (header.cloudSyncButton().getTooltip(), "Cloud sync - on") << "an enabled button ignores the status";
    header.setCloudSync (false, true);
    EXPECT_FALSE (header.cloudSyncButton().isEnabled());
    EXPECT_EQ (header.cloudSyncButton().getTooltip(), "Cloud sync - no cloud origin");
    // The on flag is still true here, so the icon colour has to depend on both flags and not on
    // that one alone.
    EXPECT_EQ (header.cloudSyncButton().iconColour(), p[tokens::colour::textSecondary]) << "not accent while unavailable";
    header.setCloudSyncStatus ({});
    EXPECT_EQ (header.cloudSyncButton().getTooltip(), "Cloud sync - unavailable");
    header.setCloudSync (true, true);
    // JUCE reports a component as disabled when its parent is, so the tooltip must be worked out
    // when it is asked for and not just when the cloud state is set.
    header.setEnabled (false);
    EXPECT_EQ (header.cloudSyncTooltip(), "Cloud sync - unavailable") << "a disabled parent disables the button too";
    header.setEnabled (true);

    EXPECT_EQ (header.annotateButton().getTooltip(), "Annotate - draw on the playlist");
    // Being unavailable changes the tooltip as well as the button, so that the user learns what to
    // wait for.
    header.setAnnotateAvailable (false);
    EXPECT_FALSE (header.annotateButton().isEnabled());
    EXPECT_EQ (header.annotateButton().getTooltip(), "Annotate - available once the playlist is on screen");
    header.setAnnotateAvailable (true);
    EXPECT_EQ (header.annotateButton().getTooltip(), "Annotate - draw on the playlist");
    header.setAnnotateActive (true);
    EXPECT_EQ (header.annotateButton().iconColour(), p[tokens::colour::accentBright]);
    header.setAnnotateActive (false);
    EXPECT_EQ (header.annotateButton().iconColour(), p[tokens::colour::textSecondary]);

    // The three chips differ in the colour of their dot when on, and Freeze also colours its text,
    // which makes it stand out as the one to notice.
    EXPECT_EQ (header.sendChip().onDotColour, p[tokens::colour::accent]);
    EXPECT_EQ (header.receiveChip().onDotColour, p[tokens::colour::info]);
    EXPECT_EQ (header.freezeChip().onDotColour, p[tokens::colour::danger]);
    EXPECT_EQ (header.freezeChip().onTextColour, p[tokens::colour::danger]);
    EXPECT_EQ (header.receiveChip().getTooltip(), "Take in what the session shares");
    EXPECT_EQ (header.freezeChip().getTooltip(), "Keep playback stable while new audio caches behind it");
}

TEST (HeaderRegion, PressesReachTheirCallbacksAndTheEditorsSendStateWinsBack)
{
    HeaderRegion header;
    header.setPalette (&vantrope());
    gui_test::TestWindow window (header, { 0, 0, 1056, headerHeight });

    juce::StringArray heard;
    // The callbacks receive the chip's new state after the press, not the old one.
    header.setOnSendToggled ([&] (bool on) { heard.add (on ? "send on" : "send off"); });
    header.setOnReceiveToggled ([&] (bool on) { heard.add (on ? "receive on" : "receive off"); });
    header.setOnFreezeToggled ([&] (bool on) { heard.add (on ? "freeze on" : "freeze off"); });
    header.setOnAnnotate ([&] { heard.add ("annotate"); });
    header.setOnInvite ([&] { heard.add ("invite"); });
    header.setOnJoin ([&] { heard.add ("join"); });
    header.setOnCloudSync ([&] { heard.add ("cloud"); });
    header.setOnSettings ([&] { heard.add ("settings"); });

    // The element type is spelled out because chips and buttons are different classes, from which
    // the compiler could not deduce a common pointer type.
    for (auto* target : std::initializer_list<juce::Component*> { &header.sendChip(), &header.receiveChip(), &header.freezeChip(),
                                                                   &header.annotateButton(), &header.inviteButton(), &header.joinButton(),
                                                                   &header.cloudSyncButton(), &header.settingsButton() })
    {
        window.moveTo (centreOf (*target));
        window.press (centreOf (*target));
        window.release (centreOf (*target));
    }
    // Receive answers with "off" because it starts switched on, unlike Send and Freeze. The order
    // also proves that each press reached its own callback and no other.
    EXPECT_EQ (heard.joinIntoString (", "), "send on, receive off, freeze on, annotate, invite, join, cloud, settings");

    heard.clear();
    header.setCloudSync (false, false);
    header.setAnnotateAvailable (false);
    window.click (centreOf (header.cloudSyncButton()));
    window.click (centreOf (header.annotateButton()));
    EXPECT_TRUE (heard.isEmpty()) << "disabled buttons report nothing";

    header.setSendState (true, "Share your captures with the session");
    EXPECT_TRUE (header.sendChip().isOn());
    EXPECT_EQ (header.sendChip().getTooltip(), "Share your captures with the session");
    // The chip flips by itself on a click, before the editor has agreed to the change.
    window.click (centreOf (header.sendChip()));
    EXPECT_FALSE (header.sendChip().isOn());
    // The arguments equal those of the previous call. A setter that returned early on an unchanged
    // state would leave the chip showing the user's flip instead of the editor's answer.
    header.setSendState (true, "Share your captures with the session");
    EXPECT_TRUE (header.sendChip().isOn()) << "the same state again still corrects a chip the user flipped";
    // Disabled here by hand, so that the next call has something to undo: setting the send state
    // enables the chip even when the state is off.
    header.sendChip().setEnabled (false);
    header.setSendState (false, "Share your captures with the session");
    EXPECT_TRUE (header.sendChip().isEnabled()) << "the editor keeps Send usable";
}
