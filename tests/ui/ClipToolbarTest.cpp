/*
 * Checks a toolbar of four buttons whose labels, enabled flags and colours follow a State handed
 * to setState. The helpers work out button positions from the widths the bar reports, so the tests
 * do not depend on font metrics. Clicks and hovering go through a TestWindow and are observed
 * through the callbacks and hoveredButton, while colours are read from rendered images. Buttons
 * are addressed by index: 0 Audition, 1 Restore, 2 Pin, 3 Delete.
 */
#include "Utf8Text.h"
#include "GuiFixture.h"
#include "PixelMatch.h"

#include <ui/panels/playlist/ClipToolbar.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using shell::ClipToolbar;

namespace
{
using gui_test::vantrope;

using test_text::utf8;

/** The middle of button i, in toolbar coordinates. */
juce::Point<float> centreOf (const ClipToolbar& bar, int index)
{
    // Starts after the 1 px left border, and each earlier button adds its width and a 1 px
    // separator. With widths 60 and 50, button 1 has its centre at 1 + 61 + 25 = 87. The index
    // must be a valid button.
    auto x = 1;
    for (int i = 0; i < index; ++i)
        x += bar.buttons()[(size_t) i].width + 1;
    return { (float) x + (float) bar.buttons()[(size_t) index].width / 2.0f, 13.0f };
}

/** Counts presses of each action. */
struct Presses
{
    // The callbacks capture this, so the object must stay in place and outlive any clicks on the
    // bar.
    explicit Presses (ClipToolbar& bar)
    {
        bar.onAudition = [this] { ++audition; };
        bar.onRestore = [this] { ++restore; };
        bar.onPin = [this] { ++pin; };
        bar.onDelete = [this] { ++remove; };
    }
    int audition = 0, restore = 0, pin = 0, remove = 0;
};

/** True when some pixel of the button's label area has the colour. */
bool labelDrawnIn (const juce::Image& image, const ClipToolbar& bar, int index, juce::Colour colour)
{
    const auto centre = centreOf (bar, index).toInt();
    // Stays 2 px inside each edge to keep separators out of the search: a width of 60 scans 28 px
    // either side of the centre.
    const auto half = bar.buttons()[(size_t) index].width / 2 - 2;
    for (int y = 6; y < 20; ++y)
        for (int x = centre.x - half; x < centre.x + half; ++x)
            if (gui_test::coloursNear (image.getPixelAt (x, y), colour, 12))
                return true;
    return false;
}
} // namespace

TEST (ClipToolbar, LabelsFollowTheStateAndTheWidthAddsSeparatorsAndBorder)
{
    ClipToolbar bar;
    const auto labels = [&]
    {
        std::vector<juce::String> texts;
        for (const auto& b : bar.buttons())
            texts.push_back (b.label);
        return texts;
    };
    // The space after each escape also ends it: without the space, the A of Audition or the D of
    // Delete would be read as another hex digit.
    EXPECT_EQ (labels(), (std::vector<juce::String> { utf8 ("\xe2\x96\xb8 Audition"), utf8 ("\xe2\x86\xa9 Restore"), utf8 ("\xe2\x97\x86 Pin"), utf8 ("\xe2\x9c\x95 Delete") }));
    for (const auto& b : bar.buttons())
        EXPECT_FALSE (b.enabled) << b.label;

    // No can flag is set here, so the new labels come from auditioning and pinned alone.
    ClipToolbar::State state;
    state.auditioning = true;
    state.pinned = true;
    bar.setState (state);
    EXPECT_EQ (labels(), (std::vector<juce::String> { utf8 ("\xe2\x96\xa0 Stop"), utf8 ("\xe2\x86\xa9 Restore"), utf8 ("\xe2\x97\x86 Unpin"), utf8 ("\xe2\x9c\x95 Delete") }));

    auto sum = 0;
    for (const auto& b : bar.buttons())
    {
        EXPECT_GT (b.width, 18) << b.label;
        sum += b.width;
    }
    // Three separators between four buttons, plus a border pixel at each end: widths adding up to
    // 200 give 205.
    EXPECT_EQ (bar.preferredWidth(), sum + 3 + 2);
}

TEST (ClipToolbar, OnlyEnabledButtonsActAndHoverAndSeparatorsInRealPointerInput)
{
    ClipToolbar bar;
    Presses presses (bar);
    bar.setPalette (&vantrope());
    // The bar gets its preferred width so that the buttons lie where centreOf expects them.
    bar.setSize (bar.preferredWidth(), ClipToolbar::height);
    gui_test::TestWindow window (bar, bar.getBounds());

    for (int i = 0; i < 4; ++i)
        window.click (centreOf (bar, i));
    EXPECT_EQ (presses.audition + presses.restore + presses.pin + presses.remove, 0) << "a default state acts on nothing";

    ClipToolbar::State state;
    // canRestore stays false, so the second of the four clicks must do nothing.
    state.canAudition = state.canPin = state.canDelete = true;
    bar.setState (state);
    for (int i = 0; i < 4; ++i)
        window.click (centreOf (bar, i));
    EXPECT_EQ (presses.audition, 1);
    EXPECT_EQ (presses.restore, 0) << "Restore is disabled";
    EXPECT_EQ (presses.pin, 1);
    EXPECT_EQ (presses.remove, 1);

    // The separator after the first button and the left border belong to no button.
    const auto separatorX = 1 + bar.buttons()[0].width;
    // The added 0.5 aims at the middle of the 1 px separator. The total of 3 carries over from the
    // clicks above, so neither of these may add to it.
    window.click ({ (float) separatorX + 0.5f, 13.0f });
    window.click ({ 0.5f, 13.0f });
    EXPECT_EQ (presses.audition + presses.restore + presses.pin + presses.remove, 3);

    window.moveTo (centreOf (bar, 0));
    EXPECT_EQ (bar.hoveredButton(), 0);
    window.moveTo ({ (float) separatorX + 0.5f, 13.0f });
    EXPECT_EQ (bar.hoveredButton(), -1) << "the separator clears the hover";

    // A hovered disabled button draws no hover fill; a hovered enabled one does.
    const auto& p = vantrope();
    window.moveTo (centreOf (bar, 1));
    EXPECT_EQ (bar.hoveredButton(), 1);
    // This pixel is near the top left corner of button 1, clear of its label, so it shows the
    // background. The hover index is still reported for a disabled button; just the fill is held
    // back.
    EXPECT_EQ (gui_test::render (bar).getPixelAt (separatorX + 3, 3), p[tokens::colour::raisedBackground]);
    window.moveTo (centreOf (bar, 0));
    EXPECT_EQ (gui_test::render (bar).getPixelAt (3, 3), p[tokens::colour::surface]);
    window.leave();
    EXPECT_EQ (bar.hoveredButton(), -1);
}

TEST (ClipToolbar, DeleteIsDrawnInTheDangerColourOnlyWhileEnabled)
{
    ClipToolbar bar;
    bar.setPalette (&vantrope());
    bar.setSize (bar.preferredWidth(), ClipToolbar::height);
    const auto& p = vantrope();

    auto image = gui_test::render (bar);
    EXPECT_TRUE (labelDrawnIn (image, bar, 3, p[tokens::colour::textFaint]));
    // Checked as well as the faint colour, since finding one colour in the label does not rule out
    // the other.
    EXPECT_FALSE (labelDrawnIn (image, bar, 3, p[tokens::colour::danger]));
    EXPECT_TRUE (labelDrawnIn (image, bar, 0, p[tokens::colour::textFaint]));

    ClipToolbar::State state;
    state.canDelete = state.canAudition = true;
    bar.setState (state);
    image = gui_test::render (bar);
    EXPECT_TRUE (labelDrawnIn (image, bar, 3, p[tokens::colour::danger]));
    // Audition is enabled by the same state but takes the ordinary text colour.
    EXPECT_TRUE (labelDrawnIn (image, bar, 0, p[tokens::colour::textSecondary]));

    // setPalette is not called on this one, so its image must stay transparent.
    ClipToolbar unpainted;
    unpainted.setSize (100, ClipToolbar::height);
    EXPECT_EQ (gui_test::render (unpainted).getPixelAt (50, 13).getAlpha(), 0) << "nothing without a palette";
}
