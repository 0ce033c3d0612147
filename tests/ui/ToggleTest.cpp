/*
 * Checks the small GK widgets by driving them the way a user or host would, then reading back
 * state, callbacks and painted pixels. Animation is stepped by calling timer callbacks or moving a
 * manual clock, so the expected positions come from arithmetic and not from real time. Clicks and
 * keys go through a test window wrapped around the widget, and colours are read from a rendered
 * image against the palette. A theme that runs through the tests is that a setter changes state
 * silently, while a user's press changes it and reports.
 */
#include "GuiFixture.h"

#include <ui/tokens/Palette.h>
#include <ui/widgets/Fonts.h>
#include <ui/widgets/GKMixBadge.h>
#include <ui/widgets/GKPill.h>
#include <ui/widgets/GKSegmented.h>
#include <ui/widgets/GKToggle.h>
#include <ui/widgets/GKToggleChip.h>
#include <ui/widgets/ReduceMotion.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::widgets;

namespace
{
using gui_test::vantrope;

float easedKnob (float start, float target, int ticks)
{
    // The clamp holds the curve at the target from tick 9 on. Without it, tick 10 would give t =
    // 10/9 and run slightly past the target.
    const auto t = std::min ((float) ticks / 60.0f / 0.15f, 1.0f);
    return start + (target - start) * (1.0f - std::pow (1.0f - t, 3.0f));
}
} // namespace

TEST (GKToggle, AnimatesTheKnobWithAnEaseOutOverNineFixedTicks)
{
    GKToggle toggle;
    // A new toggle is on with its knob at 1, so the swing below must go to off to count as a
    // change.
    ASSERT_TRUE (toggle.isOn());
    ASSERT_FLOAT_EQ (toggle.getKnobPosition(), 1.0f);

    toggle.setOn (false, true);
    ASSERT_TRUE (toggle.isTimerRunning());
    for (int tick = 1; tick <= 3; ++tick)
    {
        // Calling the callback by hand makes one call equal one tick, whatever the real timer
        // does.
        toggle.timerCallback();
        EXPECT_NEAR (toggle.getKnobPosition(), easedKnob (1.0f, 0.0f, tick), 1e-5f) << tick;
    }
    // Three ticks by hand plus these six make the nine of the full swing. The end position is
    // compared exactly, so the last tick has to land on 0 and not merely close to it.
    EXPECT_EQ (gui_test::tickUntilStopped (toggle), 6);
    EXPECT_EQ (toggle.getKnobPosition(), 0.0f);

    // Reversing half-way starts the new swing from where the knob is.
    toggle.setOn (true, true);
    // Two ticks of the upward swing put the knob at 1 - (7/9)^3, about 0.53. The reversed swing
    // then starts at tick 1 of a full nine, giving about 0.53 * 0.702 = 0.37, with no jump back to
    // 1.
    gui_test::tickUntilStopped (toggle, 2);
    const auto midway = toggle.getKnobPosition();
    toggle.setOn (false, true);
    toggle.timerCallback();
    EXPECT_NEAR (toggle.getKnobPosition(), easedKnob (midway, 0.0f, 1), 1e-5f);
    gui_test::tickUntilStopped (toggle);
    EXPECT_EQ (toggle.getKnobPosition(), 0.0f);
}

TEST (GKToggle, SettingTheStateItAlreadyHasDoesNothingAndNeverReports)
{
    GKToggle toggle;
    int reports = 0;
    toggle.setOnChange ([&] (bool) { ++reports; });
    // Asks for an animated change to the state the toggle is already in, which must not start the
    // timer.
    toggle.setOn (true, true);
    EXPECT_FALSE (toggle.isTimerRunning());
    // This call does change the state, but without animation: the knob jumps to 0 and no timer
    // starts. The report count stays at zero because setOn is the owner's call, not the user's.
    toggle.setOn (false, false);
    EXPECT_FALSE (toggle.isTimerRunning());
    EXPECT_EQ (toggle.getKnobPosition(), 0.0f);
    EXPECT_EQ (reports, 0);
}

TEST (GKToggle, ReducedMotionSnapsTheKnobEvenHalfWayThrough)
{
    GKToggle snapping;
    snapping.setReduceMotion (true);
    snapping.setOn (false, true);
    EXPECT_FALSE (snapping.isTimerRunning());
    EXPECT_EQ (snapping.getKnobPosition(), 0.0f);

    GKToggle halfWay;
    halfWay.setOn (false, true);
    // After four of nine ticks the knob is at (5/9)^3, about 0.17, so the swing is clearly
    // unfinished.
    gui_test::tickUntilStopped (halfWay, 4);
    ASSERT_TRUE (halfWay.isTimerRunning());
    // Switching motion off during a swing must both stop the timer and move the knob to its
    // target. Only stopping the timer would leave it stranded between the two ends.
    halfWay.setReduceMotion (true);
    EXPECT_FALSE (halfWay.isTimerRunning());
    EXPECT_EQ (halfWay.getKnobPosition(), 0.0f);
}

TEST (GKToggle, ClicksAndKeysFlipAndReportButNotWhileDisabled)
{
    GKToggle toggle;
    toggle.setPalette (&vantrope());
    toggle.setLabels ("Send my mix", "Peers hear your master bus.");
    std::vector<bool> reports;
    toggle.setOnChange ([&] (bool on) { reports.push_back (on); });
    // The window is declared after the toggle and the report list, so it is destroyed first and
    // both outlive it.
    gui_test::TestWindow window (toggle, { 0, 0, 240, 40 });

    // The toggle starts on, so the first click turns it off and the callback receives the new
    // state, false.
    window.click ({ 15, 20 });
    EXPECT_EQ (reports, std::vector<bool> { false });
    EXPECT_TRUE (toggle.isTimerRunning());
    gui_test::tickUntilStopped (toggle);

    // Key presses go to the focused component, so the toggle needs focus before the space bar can
    // flip it.
    toggle.grabKeyboardFocus();
    window.key (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_EQ (reports, (std::vector<bool> { false, true }));

    toggle.setEnabled (false);
    EXPECT_EQ (toggle.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    window.click ({ 15, 20 });
    window.key (juce::KeyPress (juce::KeyPress::spaceKey));
    // Still two reports and still on: neither the click nor the key got through while the toggle
    // was disabled.
    EXPECT_EQ (reports.size(), 2u);
    EXPECT_TRUE (toggle.isOn());
}

TEST (GKToggle, TrackBlendsFromBorderToAccentWithTheKnob)
{
    GKToggle toggle;
    toggle.setPalette (&vantrope());
    // A size is needed before rendering. The states below are set without animation, because a
    // knob part-way across would give a blended track colour that equals neither palette entry.
    toggle.setSize (200, 30);
    // (27, 8): inside the track's right end, clear of the knob when the knob is left.
    toggle.setOn (false, false);
    EXPECT_EQ (gui_test::render (toggle).getPixelAt (27, 15), vantrope()[tokens::colour::border]);
    toggle.setOn (true, false);
    // With the knob at the right, x = 4 shows bare track in the accent colour, while x = 22 lands
    // on the white knob.
    EXPECT_EQ (gui_test::render (toggle).getPixelAt (4, 15), vantrope()[tokens::colour::accent]);
    EXPECT_EQ (gui_test::render (toggle).getPixelAt (22, 15), juce::Colours::white);
}

TEST (SetReduceMotion, ReachesEveryToggleInATreeButNotATogglesChildren)
{
    juce::Component root, panel;
    GKToggle direct, nested, insideToggle;
    // addChildComponent leaves the children invisible, so this also shows that the walk does not
    // depend on visibility.
    root.addChildComponent (direct);
    root.addChildComponent (panel);
    panel.addChildComponent (nested);
    direct.addChildComponent (insideToggle);

    // The walk passes through the plain panel to reach the nested toggle but does not go below a
    // toggle. That is why the one inside still animates afterwards.
    setReduceMotion (root, true);
    for (auto* toggle : { &direct, &nested })
    {
        toggle->setOn (false, true);
        EXPECT_FALSE (toggle->isTimerRunning());
    }
    insideToggle.setOn (false, true);
    EXPECT_TRUE (insideToggle.isTimerRunning());
    // Ends the swing that the check above needed to be running.
    insideToggle.stopTimer();
}

TEST (GKToggleChip, PressesFlipAndReportOrWhenDisabledCallOnDisabledClick)
{
    GKToggleChip chip;
    chip.setPalette (&vantrope());
    chip.setText ("MIDI");
    std::vector<bool> toggles;
    int disabledClicks = 0;
    chip.onToggle = [&] (bool on) { toggles.push_back (on); };
    chip.onDisabledClick = [&] { ++disabledClicks; };
    gui_test::TestWindow window (chip, { 0, 0, chip.getIdealWidth(), 28 });

    // The chip starts off, so two clicks report true and then false.
    window.click ({ 20, 14 });
    window.click ({ 20, 14 });
    EXPECT_EQ (toggles, (std::vector<bool> { true, false }));

    // Turning the chip on from code adds no report, and it makes the return key below flip it off,
    // which is the third entry.
    chip.setOn (true);
    EXPECT_EQ (toggles.size(), 2u);

    chip.grabKeyboardFocus();
    window.key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (toggles, (std::vector<bool> { true, false, false }));
    // Back on before disabling, so that a press wrongly getting through would show as a change to
    // off.
    chip.setOn (true);

    chip.setEnabled (false);
    window.click ({ 20, 14 });
    EXPECT_EQ (disabledClicks, 1);
    EXPECT_TRUE (chip.isOn());
}

TEST (GKToggleChip, DotColoursFollowStateAndOwnerOverrides)
{
    GKToggleChip chip;
    chip.setPalette (&vantrope());
    chip.setText ("Audio");
    chip.setSize (chip.getIdealWidth(), 28);
    // Half of the 28 px height, and 13 px in from the left, where the dot is painted.
    const juce::Point<int> dotCentre { 13, 14 };

    EXPECT_EQ (gui_test::render (chip).getPixelAt (dotCentre.x, dotCentre.y), vantrope()[tokens::colour::textFaint]);
    chip.setOn (true);
    EXPECT_EQ (gui_test::render (chip).getPixelAt (dotCentre.x, dotCentre.y), vantrope()[tokens::colour::success]);
    // The owner's colour wins over the success colour that an enabled, switched-on chip would
    // otherwise show.
    chip.onDotColour = juce::Colour (0xff3366ff);
    EXPECT_EQ (gui_test::render (chip).getPixelAt (dotCentre.x, dotCentre.y), juce::Colour (0xff3366ff));

    // The width is the text width rounded up plus 35 px for everything around it. With dotOnly
    // set, the text no longer counts and the width is a fixed 26.
    EXPECT_EQ (chip.getIdealWidth(), (int) std::ceil (bodyFont().getStringWidthFloat ("Audio")) + 35);
    chip.dotOnly = true;
    EXPECT_EQ (chip.getIdealWidth(), 26);
}

TEST (GKSegmented, SelectionIsClampedIntoTheItems)
{
    GKSegmented control;
    struct Case
    {
        int items;
        int requested;
        int selected;
    };
    // With three items, requests are held to 0..2. With none, the upper limit is -1, below the
    // lower one, so the result depends on the side: 2 is above the upper limit and gives -1, while
    // -1 is below the lower limit and gives 0.
    const Case cases[] = { { 3, -5, 0 }, { 3, 9, 2 }, { 3, 1, 1 }, { 0, 2, -1 }, { 0, -1, 0 } };
    for (const auto& c : cases)
    {
        juce::StringArray items;
        for (int i = 0; i < c.items; ++i)
            items.add ("Item " + juce::String (i));
        control.setItems (items);
        control.setSelectedIndex (c.requested);
        EXPECT_EQ (control.getSelectedIndex(), c.selected) << c.items << " items, asked " << c.requested;
    }
}

TEST (GKSegmented, PressesPickTheSegmentUnderThePointerInBothStyles)
{
    struct Case
    {
        bool cards;
        float x;
        int index;
    };
    // Compact: three segments of 100. Cards: 12 px insets and hit zones of (300 - 24) / 3 = 92.
    const Case cases[] = { { false, 99, 0 }, { false, 100, 1 }, { false, 299, 2 }, { false, 0, 0 },
                           { true, 103, 0 }, { true, 104, 1 }, { true, 5, 0 }, { true, 295, 2 } };
    for (const auto& c : cases)
    {
        GKSegmented control;
        control.setPalette (&vantrope());
        control.setItems ({ "Bars", "Beats", "Time" });
        if (c.cards)
            control.useCardStyle();
        // Starts on a different segment from the expected one, since pressing the selected segment
        // would report nothing. It runs before the callback is attached, so only the press can
        // fill the list.
        control.setSelectedIndex (c.index == 0 ? 2 : 0);
        std::vector<int> changes;
        control.setOnChange ([&] (int index) { changes.push_back (index); });
        gui_test::TestWindow window (control, { 0, 0, 300, 40 });

        window.click ({ c.x, 20 });
        EXPECT_EQ (control.getSelectedIndex(), c.index) << (c.cards ? "cards" : "compact") << " x " << c.x;
        EXPECT_EQ (changes, std::vector<int> { c.index }) << (c.cards ? "cards" : "compact") << " x " << c.x;

        // Pressing the selected segment again changes nothing.
        window.click ({ c.x, 20 });
        EXPECT_EQ (changes.size(), 1u);
    }
}

TEST (GKSegmented, DisabledPressesReportAndArrowKeysMoveTheSelection)
{
    GKSegmented control;
    control.setPalette (&vantrope());
    control.setItems ({ "Bars", "Beats", "Time" });
    std::vector<int> changes;
    int disabledClicks = 0;
    control.setOnChange ([&] (int index) { changes.push_back (index); });
    control.onDisabledClick = [&] { ++disabledClicks; };
    gui_test::TestWindow window (control, { 0, 0, 300, 30 });

    control.grabKeyboardFocus();
    // From segment 0 the keys go to 1, then 2, then stop at the end without wrapping or reporting,
    // and then back to 1. Four presses therefore give three reports.
    window.key (juce::KeyPress (juce::KeyPress::rightKey));
    window.key (juce::KeyPress (juce::KeyPress::rightKey));
    window.key (juce::KeyPress (juce::KeyPress::rightKey));
    window.key (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_EQ (changes, (std::vector<int> { 1, 2, 1 }));

    control.setEnabled (false);
    // x = 250 is over the third segment, so an unchanged index of 1 proves the press was not taken
    // as a selection.
    window.click ({ 250, 15 });
    EXPECT_EQ (disabledClicks, 1);
    EXPECT_EQ (control.getSelectedIndex(), 1);
}

TEST (GKSegmented, WithoutItemsItDrawsNothingAndIgnoresPresses)
{
    GKSegmented control;
    control.setPalette (&vantrope());
    int changes = 0, disabledClicks = 0;
    control.setOnChange ([&] (int) { ++changes; });
    control.onDisabledClick = [&] { ++disabledClicks; };
    control.setSelectedIndex (4);
    gui_test::TestWindow window (control, { 0, 0, 300, 30 });

    window.click ({ 150, 15 });
    control.setEnabled (false);
    window.click ({ 150, 15 });
    // Neither counter can go below zero, so a zero sum means that neither callback ran, whether
    // enabled or disabled.
    EXPECT_EQ (changes + disabledClicks, 0);
    EXPECT_EQ (control.indexAt (150), -1);
    EXPECT_EQ (gui_test::render (control).getPixelAt (150, 15).getAlpha(), 0);
}

TEST (GKPill, TonesPaintTheirColoursAndPressesAlwaysReport)
{
    const auto& p = vantrope();
    struct Case
    {
        int tone;
        juce::Colour fill, text, dot;
    };
    // For the named tones other than neutral, the fill is the dot colour at 14 % opacity; neutral
    // uses its text colour at 8 %. The last row, tone 9, matches no named tone and checks the
    // fallback.
    const Case cases[] = {
        { GKPill::neutral, p[7].withAlpha (0.08f), p[7], p[8] },
        { GKPill::accent, p[10].withAlpha (0.14f), p[11], p[10] },
        { GKPill::success, p[28].withAlpha (0.14f), p[13], p[28] },
        { GKPill::warning, p[29].withAlpha (0.14f), p[14], p[29] },
        { GKPill::danger, p[30].withAlpha (0.14f), p[15], p[30] },
        { 9, juce::Colours::transparentBlack, juce::Colours::white, juce::Colours::white },
    };
    for (const auto& c : cases)
    {
        const auto colours = GKPill::coloursFor (p, c.tone);
        EXPECT_EQ (colours.fill, c.fill) << c.tone;
        EXPECT_EQ (colours.text, c.text) << c.tone;
        EXPECT_EQ (colours.dot, c.dot) << c.tone;
    }

    GKPill pill;
    pill.setPalette (&p);
    pill.setState (GKPill::success, "Live", true);
    const auto withDot = pill.getIdealWidth();
    pill.setState (GKPill::success, "Live", false);
    EXPECT_EQ (withDot - pill.getIdealWidth(), 12);

    int clicks = 0;
    pill.onClick = [&] { ++clicks; };
    // Uses the wider of the two measured widths, so x = 20 is inside the pill whichever state it
    // shows.
    gui_test::TestWindow window (pill, { 0, 0, withDot, 24 });
    window.moveTo ({ 20, 12 });
    EXPECT_TRUE (pill.isHovered());
    window.press ({ 20, 12 });
    window.release ({ 20, 12 });
    // Unlike the toggle, a disabled pill still reports its click, so the count reaches 2. Its
    // hover state also still clears when the pointer leaves.
    pill.setEnabled (false);
    window.click ({ 20, 12 });
    EXPECT_EQ (clicks, 2);
    window.leave();
    EXPECT_FALSE (pill.isHovered());
}

TEST (GKMixBadge, TextFollowsPeersAndMixAndThePulseOnlyMovesWhileLive)
{
    GKMixBadge badge;
    struct Case
    {
        bool present, live;
        const char* text;
    };
    // Without peers the live flag makes no difference to the text. The middle dot is written as
    // UTF-8 bytes, so the comparison has to decode it with fromUTF8.
    const Case cases[] = {
        { false, true, "DRY \xc2\xb7 NO PEERS" },
        { false, false, "DRY \xc2\xb7 NO PEERS" },
        { true, true, "MIX LIVE" },
        { true, false, "DRY \xc2\xb7 MONITOR OFF" },
    };
    for (const auto& c : cases)
    {
        badge.setPeersPresent (c.present);
        badge.setPeerMixLive (c.live);
        EXPECT_EQ (badge.text(), juce::String::fromUTF8 (c.text));
        EXPECT_EQ (badge.getIdealWidth(), (int) std::ceil (GKMixBadge::badgeFont().getStringWidthFloat (badge.text())) + 40);
    }

    gui_test::ManualClock clock;
    badge.setPeersPresent (true);
    badge.setPeerMixLive (true);
    // The phases fit a cycle of 1800: 2700 is one and a half cycles, giving 0.5, and 3150 is one
    // and three quarters, giving 0.75.
    clock.set (2700);
    badge.setPulseTime (clock.now());
    EXPECT_FLOAT_EQ (badge.getPulsePhase(), 0.5f);

    badge.setPeerMixLive (false);
    clock.advance (450);
    badge.setPulseTime (clock.now());
    EXPECT_FLOAT_EQ (badge.getPulsePhase(), 0.5f);

    badge.setPeerMixLive (true);
    // Live again but with motion reduced, so the phase still holds at 0.5.
    badge.setReduceMotion (true);
    badge.setPulseTime (clock.now());
    EXPECT_FLOAT_EQ (badge.getPulsePhase(), 0.5f);
    badge.setReduceMotion (false);
    // The phase comes from the clock's absolute time, not from accumulated steps. Once released it
    // goes straight to 0.75 and does not resume from 0.5.
    badge.setPulseTime (clock.now());
    EXPECT_FLOAT_EQ (badge.getPulsePhase(), 0.75f);
}
