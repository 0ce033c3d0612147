/*
 * Checks the digest card, a header with a close cross above a list of change lines, first through
 * its plain layout functions and then through a live panel in a test window. Presses and hover go
 * through the same row arithmetic, so the edges tested at the start decide what the later clicks
 * hit. The panel reports a pressed line or the cross through callbacks and leaves its own
 * visibility alone; showAt and hide change that. The last test follows the slide through the
 * desktop's shared animator.
 */
#include "GuiFixture.h"
#include "PixelMatch.h"

#include <ui/panels/chrome/DigestPanel.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using shell::DigestPanel;
using shell::digest::DigestLine;

namespace
{
using gui_test::vantrope;

// The values are peer slot, colour index, text, and start and end beat. Beats count from 0 with
// four to a bar, so bars 9-12 run from 8 * 4 = 32 to 12 * 4 = 48. Colour index 15 is out of range
// on purpose, for the clamping check.
juce::Array<DigestLine> threeLines()
{
    juce::Array<DigestLine> lines;
    lines.add ({ 1, 0, "Ana re-recorded bars 9-12 (2 takes)", 32.0f, 48.0f });
    lines.add ({ 2, 3, "Ben added bars 17-24", 64.0f, 96.0f });
    lines.add ({ 3, 15, "Cleo replaced bar 5", 16.0f, 20.0f });
    return lines;
}
} // namespace

TEST (DigestPanel, RowsAreTwentySixPixelsBelowAThirtyPixelHeader)
{
    struct Case
    {
        juce::Point<int> at;
        int row;
    };
    // Row n starts at y = 30 + 26n, so three rows end before 108. Left and top edges belong to a
    // row, right and bottom edges do not, which is why x 319 hits and x 320 misses.
    const Case cases[] = {
        { { 10, 29 }, -1 },  // the header band
        { { 10, 30 }, 0 },   { { 10, 55 }, 0 }, // 1 px below the hover fill still belongs to the row
        { { 10, 56 }, 1 },   { { 10, 107 }, 2 }, { { 10, 108 }, -1 }, // below the last row
        { { -1, 40 }, -1 },  { { 319, 40 }, 0 }, { { 320, 40 }, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::digest::rowAt (c.at, 320, 3), c.row) << c.at.toString();
    EXPECT_EQ (shell::digest::rowAt ({ 10, 40 }, 320, 0), -1);
    EXPECT_EQ (shell::digest::rowBounds (2, 320), juce::Rectangle<int> (0, 82, 320, 26));
    EXPECT_EQ (shell::digest::preferredHeight (0), 40);
    // 30 px of header, 3 * 26 px of rows and 10 px below them make 118. With no lines the header
    // and the 10 px remain.
    EXPECT_EQ (shell::digest::preferredHeight (3), 118);
}

TEST (DigestPanel, APressOnARowAsksForItsRangeAndTheCrossClosesTheCard)
{
    DigestPanel panel;
    panel.setPalette (&vantrope());
    panel.setLines (threeLines());
    // The lines must be set first, because the preferred height is worked out from them.
    gui_test::TestWindow window (panel, { 0, 0, 320, panel.preferredHeight() });
    EXPECT_EQ (panel.closeButton().getBounds(), juce::Rectangle<int> (290, 2, 26, 26));

    juce::Array<DigestLine> asked;
    int closes = 0;
    panel.onLineClicked = [&] (const DigestLine& line) { asked.add (line); };
    panel.onClose = [&] { ++closes; };

    // y 81 is the last pixel of the second row, so a row that ended early would lose this press.
    window.click ({ 100.0f, 56.0f + 25.0f });
    window.click ({ 100.0f, 15.0f });
    ASSERT_EQ (asked.size(), 1) << "a press in the header band belongs to no row";
    EXPECT_EQ (asked[0].peerSlot, 2);
    EXPECT_EQ (asked[0].text, "Ben added bars 17-24");
    EXPECT_EQ (asked[0].startBeat, 64.0f);
    EXPECT_EQ (asked[0].endBeat, 96.0f);
    EXPECT_TRUE (panel.isVisible()) << "the panel neither hides nor changes itself";

    window.click (panel.closeButton().getBounds().getCentre().toFloat());
    EXPECT_EQ (closes, 1);
    EXPECT_EQ (asked.size(), 1);

    // The window keeps its size, so y 40 is still where the first row was, and the press shows
    // that the old lines are really gone.
    panel.setLines ({});
    window.click ({ 100.0f, 40.0f });
    EXPECT_EQ (asked.size(), 1) << "no lines: a press does nothing";
}

TEST (DigestPanel, HoverLightsARowAndTheDotTakesTheClampedLaneColour)
{
    const auto& p = vantrope();
    DigestPanel panel;
    panel.setPalette (&p);
    panel.setLines (threeLines());
    gui_test::TestWindow window (panel, { 0, 0, 320, panel.preferredHeight() });

    // y 95 is the middle of the third row, which covers 82 to 107.
    window.moveTo ({ 200.0f, 95.0f });
    EXPECT_EQ (panel.hoveredRow(), 2);
    EXPECT_EQ (panel.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    const auto image = gui_test::render (panel);
    EXPECT_EQ (image.getPixelAt (300, 95), p[tokens::colour::surfaceHover]) << "the hovered row's fill";
    EXPECT_EQ (image.getPixelAt (300, 69), p[tokens::colour::surface]) << "other rows stay plain";
    // The dot is sampled at its centre, x 18 and half the 26 px row height.
    EXPECT_TRUE (gui_test::coloursNear (image.getPixelAt (18, 82 + 13), p.lane (11))) << "colour index 15 draws as lane 11";
    EXPECT_TRUE (gui_test::coloursNear (image.getPixelAt (18, 56 + 13), p.lane (3)));

    window.moveTo ({ 200.0f, 10.0f });
    EXPECT_EQ (panel.hoveredRow(), -1);
    EXPECT_EQ (panel.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    window.moveTo ({ 200.0f, 40.0f });
    panel.setLines (threeLines());
    EXPECT_EQ (panel.hoveredRow(), -1) << "new lines, even the same ones, clear the hover";
    // setLines has just cleared the hover, so the pointer goes to a new point in the first row
    // before it leaves.
    window.moveTo ({ 200.0f, 40.0f + 1.0f });
    window.leave();
    EXPECT_EQ (panel.hoveredRow(), -1);
}

TEST (DigestPanel, ShowsAtOnceWithReducedMotionElseSlidesInFromTheRight)
{
    // One animator serves the whole desktop, so it is asked about this panel in particular.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    const juce::Rectangle<int> target (700, 88, 320, 118);

    DigestPanel panel;
    panel.setReduceMotion (true);
    panel.showAt (target);
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getBounds(), target);
    EXPECT_FALSE (animator.isAnimating (&panel));

    panel.hide();
    EXPECT_FALSE (panel.isVisible());
    panel.setReduceMotion (false);
    panel.showAt (target);
    EXPECT_TRUE (panel.isVisible());
    // Read straight after showAt, before the timer-driven animator has had a chance to move it.
    // The start is x 700 + 344 = 1044.
    EXPECT_EQ (panel.getBounds(), target.translated (320 + 24, 0)) << "starts its width and 24 px to the right";
    ASSERT_TRUE (animator.isAnimating (&panel));
    EXPECT_EQ (animator.getComponentDestination (&panel), target);

    // Hides in the middle of the slide. An animation left running would go on moving a hidden
    // panel.
    panel.hide();
    EXPECT_FALSE (animator.isAnimating (&panel)) << "hiding stops the slide";
    EXPECT_FALSE (panel.isVisible());
}
