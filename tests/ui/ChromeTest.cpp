/*
 * Checks how a scroll bar fades and is drawn, how an edge glow frames its parent without catching
 * clicks, and how a colour picker maps points to choices, paints itself and opens in a call-out
 * box. The fade tests call the timer callback by hand, so they count ticks instead of waiting.
 * Looks are checked by reading pixels of images drawn off screen, against colours worked out from
 * the palette. Clicks and hovering go through a TestWindow built around the component. The
 * call-out test pumps the message loop until the box appears or disappears.
 */
#include "GuiFixture.h"
#include "PixelMatch.h"

#include <ui/shell/ColorPickerPopover.h>
#include <ui/shell/EdgeGlow.h>
#include <ui/shell/SlimScrollBar.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace gantrook::rewrite;
using shell::ColorPickerPopover;
using shell::SlimScrollBar;

namespace
{
using gui_test::vantrope;

/** The bar's look drawn alone into a 100 by 12 image with the thumb over x 20..60. */
juce::Image drawnBar (const tokens::Palette* palette, bool active)
{
    SlimScrollBar bar;
    SlimScrollBar::SlimLnf lnf;
    lnf.palette = palette;
    // The image starts cleared, so a pixel that nothing draws on keeps alpha 0, which the inset
    // checks rely on.
    juce::Image image (juce::Image::ARGB, 100, 12, true);
    juce::Graphics g (image);
    // The first false means horizontal. The thumb starts at 20 and is 40 long, so x 40 lies on it
    // and x 80 shows the track alone. The active flag goes in as mouse-over, while mouse-down
    // stays false.
    lnf.drawScrollbar (g, bar, 0, 0, 100, 12, false, 20, 40, active, false);
    return image;
}
} // namespace

TEST (SlimScrollBar, ShowsBrieflyHoldsEightyTicksThenFadesBackAndStops)
{
    SlimScrollBar bar;
    EXPECT_FLOAT_EQ (bar.currentAlpha(), 0.35f);
    // JUCE keeps a component's alpha in 8 bits: 0.35 becomes 89 of 255 and reads back as about
    // 0.349, hence the tolerance.
    EXPECT_NEAR (bar.getAlpha(), 0.35f, 0.003f);
    EXPECT_FALSE (bar.fadeTimer().isTimerRunning());

    bar.showBriefly();
    ASSERT_TRUE (bar.fadeTimer().isTimerRunning());
    int ticks = 0;
    // The limit of 100 ends the loop even if the bar never becomes opaque.
    while (bar.currentAlpha() < 1.0f && ticks < 100)
    {
        bar.fadeTimer().timerCallback();
        ++ticks;
    }
    EXPECT_EQ (bar.currentAlpha(), 1.0f);
    EXPECT_LT (ticks, 30);
    // The count carries on from the rise, so the hold is measured from showBriefly and not from
    // full opacity. With a hold of 80, a rise of 10 ticks would leave 70 to check here.
    for (; ticks < SlimScrollBar::holdTicks; ++ticks)
    {
        bar.fadeTimer().timerCallback();
        ASSERT_EQ (bar.currentAlpha(), 1.0f) << "held at tick " << ticks;
    }
    bar.fadeTimer().timerCallback();
    EXPECT_LT (bar.currentAlpha(), 1.0f) << "fades after the hold";
    // The 500 bounds the wait. The exact comparison with 0.35 below needs the fade to land on its
    // resting value, not just come near it.
    const auto fadeTicks = gui_test::tickUntilStopped (bar.fadeTimer(), 500);
    EXPECT_LT (fadeTicks, 60);
    EXPECT_EQ (bar.currentAlpha(), 0.35f);
    EXPECT_NEAR (bar.getAlpha(), 0.35f, 0.003f);
}

TEST (SlimScrollBar, StaysOpaqueWhilePointedAtAndJumpsWithReducedMotion)
{
    SlimScrollBar bar;
    bar.setRangeLimits (0.0, 100.0);
    // The second number is a size, so the visible range is 20 to 50 of 0 to 100. A JUCE scroll bar
    // that auto-hides would disappear if everything were in view.
    bar.setCurrentRange (20.0, 30.0);
    gui_test::TestWindow window (bar, { 0, 0, 300, 12 });
    window.moveTo ({ 150.0f, 6.0f });
    ASSERT_TRUE (bar.fadeTimer().isTimerRunning());
    // 200 ticks go far beyond the hold, so it is the pointer that keeps the bar opaque here.
    for (int i = 0; i < 200; ++i)
        bar.fadeTimer().timerCallback();
    EXPECT_EQ (bar.currentAlpha(), 1.0f);
    EXPECT_TRUE (bar.fadeTimer().isTimerRunning());

    window.leave();
    gui_test::tickUntilStopped (bar.fadeTimer(), 500);
    EXPECT_FALSE (bar.fadeTimer().isTimerRunning());
    EXPECT_EQ (bar.currentAlpha(), 0.35f);

    // With reduced motion the bar must be opaque as soon as showBriefly returns, without a tick
    // and without starting the timer.
    bar.setReduceMotion (true);
    bar.showBriefly();
    EXPECT_EQ (bar.currentAlpha(), 1.0f);
    EXPECT_EQ (bar.getAlpha(), 1.0f);
    EXPECT_FALSE (bar.fadeTimer().isTimerRunning());
}

TEST (SlimScrollBar, DrawsThinAndFaintAtRestThickerAndStrongerWhenActive)
{
    const auto& p = vantrope();
    const auto idle = drawnBar (&p, false);
    const auto active = drawnBar (&p, true);
    // Idle inset is 0.32 of 12 px: rows 0..3 stay empty; active inset is 1 px.
    EXPECT_EQ (idle.getPixelAt (40, 2).getAlpha(), 0);
    EXPECT_NE (active.getPixelAt (40, 2).getAlpha(), 0);
    // The thumb lies over the track.
    const auto idleThumb = p[tokens::colour::border].withAlpha (0.22f).overlaidWith (p[tokens::colour::borderStrong].withAlpha (0.8f));
    const auto activeThumb = p[tokens::colour::border].withAlpha (0.4f).overlaidWith (p[tokens::colour::textFaint].withAlpha (0.98f));
    EXPECT_TRUE (gui_test::coloursNear (idle.getPixelAt (40, 6), idleThumb, 3));
    EXPECT_TRUE (gui_test::coloursNear (active.getPixelAt (40, 6), activeThumb, 3));
    // Thumb over track gives a combined alpha of 1 - 0.78 * 0.2 = 0.844 at rest and 1 - 0.6 * 0.02
    // = 0.988 when active.
    EXPECT_GT (active.getPixelAt (40, 6).getAlpha(), idle.getPixelAt (40, 6).getAlpha());
    EXPECT_LT (idle.getPixelAt (80, 6).getAlpha(), active.getPixelAt (80, 6).getAlpha()) << "the track too";

    // Without a palette the bar still draws, in fixed colours; the glow and the picker draw
    // nothing in that case.
    const auto plain = drawnBar (nullptr, false);
    const auto fallbackThumb = juce::Colour (0xff20272e).withAlpha (0.22f).overlaidWith (juce::Colour (0xff2c353d).withAlpha (0.8f));
    EXPECT_TRUE (gui_test::coloursNear (plain.getPixelAt (40, 6), fallbackThumb, 3)) << "fallback colours";
}

TEST (EdgeGlow, DrawsAnAccentFrameWhenOnAndNeverTakesAClick)
{
    const auto& p = vantrope();
    // Parent of the glow that counts the presses reaching it.
    struct Below : juce::Component
    {
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
        int presses = 0;
    } below;
    shell::EdgeGlow glow;
    below.addAndMakeVisible (glow);
    // The glow covers its whole parent, so a glow that took clicks would leave the count at 0.
    glow.setBounds (0, 0, 200, 100);
    gui_test::TestWindow window (below, { 0, 0, 200, 100 });
    for (const auto& at : { juce::Point<float> (0.0f, 0.0f), juce::Point<float> (100.0f, 50.0f), juce::Point<float> (199.0f, 99.0f) })
        window.click (at);
    EXPECT_EQ (below.presses, 3) << "clicks on the frame and inside reach what lies below";

    EXPECT_EQ (gui_test::render (glow).getPixelAt (0, 50).getAlpha(), 0) << "no palette";
    glow.setPalette (&p);
    // The glow is on from the start, as setOn has not been called yet. Alpha 102 of 255 is 0.4.
    EXPECT_TRUE (gui_test::coloursNear (gui_test::render (glow).getPixelAt (0, 50), p[tokens::colour::accent].withAlpha ((juce::uint8) 102)));
    EXPECT_EQ (gui_test::render (glow).getPixelAt (100, 50).getAlpha(), 0);
    glow.setOn (false);
    EXPECT_FALSE (glow.isOn());
    EXPECT_EQ (gui_test::render (glow).getPixelAt (0, 50).getAlpha(), 0);
}

TEST (ColorPickerPopover, ChoicesByPointTakenSwatchesAndTheCurrentOne)
{
    ColorPickerPopover picker;
    picker.taken = { 0, 3 };
    picker.current = 3;
    struct Case
    {
        juce::Point<int> at;
        // Empty means the point chooses nothing, which differs from -1, the automatic choice.
        std::optional<int> choice;
    };
    // The automatic row includes x 8 and 187 but not 188. Swatches follow in rows of six counted
    // from 0, so { 180, 75 }, sixth in the second row, is 6 + 5 = 11. The points at y 35 and 101
    // fall between and below the rows.
    const Case cases[] = {
        { { 100, 20 }, -1 },         { { 8, 8 }, -1 },          { { 187, 31 }, -1 },           { { 188, 20 }, std::nullopt },
        { { 10, 45 }, std::nullopt }, // 0 is taken by another lane
        { { 100, 45 }, 3 },          // taken, but it is the current choice
        { { 40, 45 }, 1 },           { { 180, 75 }, 11 },       { { 190, 75 }, std::nullopt }, { { 100, 35 }, std::nullopt },
        { { 100, 101 }, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (picker.choiceAt (c.at), c.choice) << c.at.toString();

    std::vector<int> picks;
    picker.onPick = [&] (int choice) { picks.push_back (choice); };
    gui_test::TestWindow window (picker, picker.getLocalBounds());
    for (const auto& at : { juce::Point<float> (100.0f, 20.0f), juce::Point<float> (10.0f, 45.0f), juce::Point<float> (180.0f, 75.0f),
                            juce::Point<float> (190.0f, 75.0f), juce::Point<float> (100.0f, 45.0f) })
        window.click (at);
    // Five clicks give three picks: swatch 0 is taken and x 190 is beyond the last swatch. Swatch
    // 3 is taken too but still reports, being the current choice.
    EXPECT_EQ (picks, (std::vector<int> { -1, 11, 3 }));
    EXPECT_EQ (picker.current, 3) << "the owner changes the choice, not the picker";
}

TEST (ColorPickerPopover, PaintsSwatchesInLaneColoursStrikesTakenOnesAndRingsTheCurrent)
{
    const auto& p = vantrope();
    ColorPickerPopover picker;
    EXPECT_EQ (picker.getBounds(), juce::Rectangle<int> (0, 0, 196, 108));
    EXPECT_EQ (gui_test::render (picker).getPixelAt (50, 50).getAlpha(), 0) << "no palette";
    picker.palette = &p;
    picker.taken = { 1 };
    picker.current = 7;
    const auto image = gui_test::render (picker);
    EXPECT_EQ (image.getPixelAt (15, 47), p.lane (0));
    EXPECT_EQ (image.getPixelAt (57, 77), p.lane (7));
    // A taken swatch is its lane colour at 56 of 255, about 0.22, over the surface. This pixel
    // lies beside the strike line and { 53, 53 } lies on it.
    const auto struck = image.getPixelAt (45, 47);
    EXPECT_TRUE (gui_test::coloursNear (struck, p[tokens::colour::surface].overlaidWith (p.lane (1).withAlpha ((juce::uint8) 56))));
    EXPECT_NE (image.getPixelAt (53, 53), struck) << "the strike line";
    EXPECT_EQ (image.getPixelAt (39, 85), p[tokens::colour::textPrimary]) << "the ring around the current swatch";
    EXPECT_EQ (image.getPixelAt (12, 20), p[tokens::colour::surfaceHover]) << "automatic is not chosen";
}

TEST (ColorPickerPopover, LaunchesInACallOutBoxPointingAtTheAskedPlace)
{
    juce::Component anchor;
    gui_test::TestWindow window (anchor, { 0, 0, 300, 200 });
    std::vector<int> picks;
    auto picker = std::make_unique<ColorPickerPopover>();
    picker->palette = &vantrope();
    picker->onPick = [&] (int choice) { picks.push_back (choice); };
    // Kept before the move empties the unique_ptr; use it only while the box is open, since launch
    // takes over ownership.
    auto* shown = picker.get();
    ColorPickerPopover::launch (std::move (picker), anchor, { 100, 50 });

    // Searches the desktop's top-level components and gives null when no box is open, so it serves
    // to wait for both opening and closing.
    const auto findBox = [] () -> juce::CallOutBox* {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
                return box;
        return nullptr;
    };
    // This has to be an ASSERT, because the box is dereferenced right after.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return findBox() != nullptr; }, std::chrono::seconds (20)));
    auto* box = findBox();
    EXPECT_TRUE (box->isParentOf (shown));
    const auto target = anchor.localAreaToGlobal (juce::Rectangle<int> (100, 50, 16, 16));
    // The box sits beside its target, not on it, so the area is grown by 24 on each side: 100..116
    // by 50..66 becomes 76..140 by 26..90 in anchor coordinates.
    EXPECT_TRUE (box->getScreenBounds().intersects (target.expanded (24))) << "the box points at the asked place";

    // JUCE dismisses the box through a posted message, so it goes away once messages are pumped.
    // Closing this way must not report a pick.
    box->dismiss();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return findBox() == nullptr; }, std::chrono::seconds (20)));
    EXPECT_TRUE (picks.empty());
}
