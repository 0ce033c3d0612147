/*
 * Checks the text button and the icon button: when a press becomes a click, how hover, focus and
 * disabling change their look, and how wide a caption makes a button. Input tests host the widget
 * in a test window and send it pointer moves, presses and keys, while callbacks count the clicks,
 * so a press that acts at once can be told from one that waits for the release. Appearance tests
 * render the widget to an image and read pixels at chosen spots, or ask it for its colours.
 */
#include "GuiFixture.h"

#include <ui/tokens/Palette.h>
#include <ui/widgets/Fonts.h>
#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKIconButton.h>
#include <ui/widgets/Icons.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace gantrook::rewrite;
using widgets::GKButton;
using widgets::GKIconButton;

namespace
{
using gui_test::vantrope;

const juce::Rectangle<int> buttonArea { 0, 0, 140, 32 };
const juce::Point<float> inside { 70.0f, 16.0f };
const juce::Point<float> outside { 200.0f, 16.0f }; // beyond the button, inside nothing

struct ButtonRig
{
    explicit ButtonRig (int variant)
    {
        button.setPalette (&vantrope());
        button.setVariant (variant);
        button.setText ("Delete take");
        button.onClick = [this] { ++clicks; };
    }

    GKButton button;
    int clicks = 0;
};
} // namespace

TEST (GKButton, GhostSecondaryAndPrimaryActOnThePressDangerOnlyOnReleaseInside)
{
    for (const int variant : { (int) GKButton::ghost, (int) GKButton::secondary, (int) GKButton::primary })
    {
        // A new rig per variant starts the count at zero, so 1 after the press and still 1 after
        // the release shows that the release adds no second click.
        ButtonRig rig (variant);
        gui_test::TestWindow window (rig.button, buttonArea);
        window.moveTo (inside);
        window.press (inside);
        EXPECT_EQ (rig.clicks, 1) << "variant " << variant;
        window.release (inside);
        EXPECT_EQ (rig.clicks, 1) << "variant " << variant;
    }

    ButtonRig danger (GKButton::danger);
    gui_test::TestWindow window (danger.button, buttonArea);
    window.moveTo (inside);
    window.press (inside);
    EXPECT_EQ (danger.clicks, 0);
    window.release (inside);
    EXPECT_EQ (danger.clicks, 1);

    // Dragging off before letting go cancels the destructive action.
    window.press (inside);
    window.moveTo (outside);
    window.release (outside);
    EXPECT_EQ (danger.clicks, 1);

    // A release without a press on the button does nothing either.
    window.moveTo (inside);
    window.release (inside);
    EXPECT_EQ (danger.clicks, 1);
}

TEST (GKButton, HoverRaisesTheFillBrightensTheLabelAndClearsOnLeaving)
{
    ButtonRig rig (GKButton::ghost);
    rig.button.setIcon (widgets::icon::close);
    gui_test::TestWindow window (rig.button, buttonArea);
    const auto idleLabel = rig.button.labelColour();
    EXPECT_EQ (idleLabel, vantrope()[tokens::colour::textSecondary]);

    window.moveTo (inside);
    EXPECT_TRUE (rig.button.isHovered());
    EXPECT_EQ (rig.button.labelColour(), vantrope()[tokens::colour::textPrimary].brighter (0.1f));
    // The ghost's hovered fill is the surface colour; the left margin shows it.
    EXPECT_EQ (gui_test::render (rig.button).getPixelAt (4, 16), vantrope()[tokens::colour::surface]);

    window.leave();
    EXPECT_FALSE (rig.button.isHovered());
    EXPECT_EQ (rig.button.labelColour(), idleLabel);
    EXPECT_EQ (gui_test::render (rig.button).getPixelAt (4, 16).getAlpha(), 0);
}

TEST (GKButton, WhereverTheDisplaysPointerRestsOnlyTheTestsPointerHovers)
{
    ButtonRig rig (GKButton::ghost);
    gui_test::TestWindow window (rig.button, buttonArea);

    // Another client on the display moves its pointer over the button and leaves it there; the
    // window carries on as before.
    gui_test::moveDisplayPointerAsAnotherClient (rig.button.localPointToGlobal (inside.roundToInt()));
    // The message loop has to run here, since an enter event from the display would otherwise
    // still be waiting in the queue and the check would pass without testing anything.
    pumpMessagesFor (std::chrono::milliseconds (50));
    EXPECT_FALSE (rig.button.isHovered());

    window.moveTo (inside);
    EXPECT_TRUE (rig.button.isHovered());
    gui_test::moveDisplayPointerAsAnotherClient ({ 0, 0 });
    pumpMessagesFor (std::chrono::milliseconds (50));
    EXPECT_TRUE (rig.button.isHovered()) << "only the test moves the pointer off";

    window.leave();
    EXPECT_FALSE (rig.button.isHovered());
}

TEST (GKButton, ADisabledButtonFadesIgnoresPointerAndShowsTheArrow)
{
    ButtonRig rig (GKButton::secondary);
    gui_test::TestWindow window (rig.button, buttonArea);
    const auto enabledFill = gui_test::render (rig.button).getPixelAt (4, 16);
    EXPECT_EQ (enabledFill.getAlpha(), 0xff);
    EXPECT_EQ (rig.button.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    window.moveTo (inside);
    ASSERT_TRUE (rig.button.isHovered());
    // The pointer is still over the button, so disabling has to clear the hover itself instead of
    // waiting for the pointer to leave.
    rig.button.setEnabled (false);
    EXPECT_FALSE (rig.button.isHovered());
    EXPECT_EQ (rig.button.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    // The pointer leaves first so that the click arrives as a fresh entry onto a disabled button;
    // neither the entry nor the press may have an effect.
    window.leave();
    window.click (inside);
    EXPECT_EQ (rig.clicks, 0);
    EXPECT_FALSE (rig.button.isHovered());
    // The enabled fill was opaque, so the alpha read here is the fade alone: 0.45 x 255 = 114.75,
    // with a tolerance of 1 for rounding to whole levels.
    EXPECT_NEAR (gui_test::render (rig.button).getPixelAt (4, 16).getAlpha(), 0.45f * 255.0f, 1.0f);

    // A disabled parent disables the button just the same.
    rig.button.setEnabled (true);
    // The button's own flag is on again. JUCE counts a component as enabled only when its parents
    // are too, so the click is refused through the parent alone.
    rig.button.getParentComponent()->setEnabled (false);
    window.click (inside);
    EXPECT_EQ (rig.clicks, 0);
}

TEST (GKButton, SpaceOrReturnActivatesTheFocusedButtonButNotADisabledOne)
{
    ButtonRig rig (GKButton::danger);
    gui_test::TestWindow window (rig.button, buttonArea);
    // The same pixel is read before and after focus, so the ring cannot be confused with an accent
    // that was there already. x 70 is the middle of the top edge, away from the corners.
    EXPECT_NE (gui_test::render (rig.button).getPixelAt (70, 0), vantrope()[tokens::colour::accentBright]);
    rig.button.grabKeyboardFocus();
    ASSERT_TRUE (rig.button.hasKeyboardFocus (false));
    // Focus shows as a ring in the bright accent along the outline.
    EXPECT_EQ (gui_test::render (rig.button).getPixelAt (70, 0), vantrope()[tokens::colour::accentBright]);

    EXPECT_TRUE (window.key (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (window.key (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (rig.clicks, 2);
    window.key (juce::KeyPress ('x'));
    EXPECT_EQ (rig.clicks, 2);

    // A pointer click never takes the focus, so pointer use shows no focus ring.
    ButtonRig other (GKButton::primary);
    EXPECT_FALSE (other.button.getMouseClickGrabsKeyboardFocus());

    rig.button.setEnabled (false);
    window.key (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_EQ (rig.clicks, 2);
}

TEST (GKButton, PrimaryLabelsReadOnTheirAccent)
{
    struct Case
    {
        tokens::ThemeId theme;
        juce::uint32 label;
    };
    // The label's colour follows the perceived brightness of the accent: mint at 0.618 still gets
    // white and the tan one at 0.66 gets the dark label, so the switch lies between the two.
    // Changing an accent in a palette can therefore flip its label.
    const Case cases[] = {
        { tokens::ThemeId::vantrope, 0xff14100a }, // pale gold accent: near-black label
        { tokens::ThemeId::gantrook, 0xffffffff }, // violet accent: white label
        { tokens::ThemeId::studio, 0xff14100a }, // tan: perceived 0.66
        { tokens::ThemeId::mint, 0xffffffff },   // green: perceived 0.618, just below the line
        { tokens::ThemeId::daylight, 0xffffffff },
    };
    for (const auto& c : cases)
    {
        GKButton button;
        button.setPalette (&tokens::paletteFor (c.theme));
        button.setVariant (GKButton::primary);
        EXPECT_EQ (button.labelColour().getARGB(), c.label) << (int) c.theme;
    }
}

TEST (GKButton, IdealWidthAddsTheSizesMarginAndTheIconAllowance)
{
    GKButton button;
    button.setText ("Pair");
    // Measures the caption in the widget font at the given height and rounds up, since a width
    // rounded down could cut the last glyph. The expected widths add a margin of 20, 28 or 36 px
    // by size, plus 22 px for an icon at medium and 24 px at large.
    const auto captionAt = [] (float height) { return (int) std::ceil (widgets::sansFont (height).getStringWidthFloat ("Pair")); };

    button.setSizeVariant (GKButton::small);
    EXPECT_EQ (button.getIdealWidth(), 20 + captionAt (13.44f));
    button.setSizeVariant (GKButton::medium);
    EXPECT_EQ (button.getIdealWidth(), 28 + captionAt (14.56f));
    button.setIcon (widgets::icon::link);
    EXPECT_EQ (button.getIdealWidth(), 28 + captionAt (14.56f) + 22);
    button.setSizeVariant (GKButton::large);
    EXPECT_EQ (button.getIdealWidth(), 36 + captionAt (15.68f) + 24);
}

TEST (GKButton, WithoutAPaletteItPaintsNothingAndHasNoIcon)
{
    GKButton button;
    button.setIcon (widgets::icon::plus);
    button.setText ("Add");
    button.setSize (100, 30);
    EXPECT_FALSE (button.hasIconDrawable());
    const auto image = gui_test::render (button);
    // ASSERT ends the test at the first painted pixel; with EXPECT a filled button could report up
    // to 100 x 30 = 3000 failures.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);

    // The icon was set while there was no palette. Setting the palette has to create its drawable
    // afterwards, so setIcon need not come after setPalette.
    button.setPalette (&vantrope());
    EXPECT_TRUE (button.hasIconDrawable());

    // An unknown icon leaves no drawable but keeps the caption where an icon would push it.
    button.setIcon (18);
    EXPECT_FALSE (button.hasIconDrawable());
}

TEST (GKIconButton, PressesReportToOnClickOrWhenDisabledToOnDisabledClick)
{
    GKIconButton button;
    button.setPalette (&vantrope());
    button.setIcon (widgets::icon::settings);
    int clicks = 0, disabledClicks = 0;
    button.onClick = [&] { ++clicks; };
    button.onDisabledClick = [&] { ++disabledClicks; };
    gui_test::TestWindow window (button, { 0, 0, 32, 32 });

    window.moveTo ({ 16, 16 });
    EXPECT_TRUE (button.isHovered());
    EXPECT_EQ (button.iconColour(), vantrope()[tokens::colour::textPrimary]);
    window.press ({ 16, 16 });
    EXPECT_EQ (clicks, 1);
    window.release ({ 16, 16 });
    EXPECT_EQ (clicks, 1);

    // Disabling under the resting pointer clears the hover and puts the icon back to its secondary
    // colour. A click is then reported once through onDisabledClick, so the owner still hears of
    // it while the normal count stays at 1.
    button.setEnabled (false);
    EXPECT_FALSE (button.isHovered());
    EXPECT_EQ (button.iconColour(), vantrope()[tokens::colour::textSecondary]);
    window.leave();
    window.click ({ 16, 16 });
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (disabledClicks, 1);
    EXPECT_FALSE (button.isHovered());

    button.setEnabled (true);
    button.grabKeyboardFocus();
    window.key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (clicks, 2);
}

TEST (GKIconButton, VariantsPaintTheirTintedFillAndIconColour)
{
    struct Case
    {
        int variant;
        int iconSlot;
        int fillSlot;
        // The opacity expected of the fill: 51 / 255 = 0.2. It can be read straight from the
        // rendered pixel because nothing opaque is painted beneath the fill.
        juce::uint8 fillAlpha;
    };
    const Case cases[] = {
        { GKIconButton::danger, tokens::colour::danger, tokens::colour::danger, 51 },
        { GKIconButton::accent, tokens::colour::accentBright, tokens::colour::accent, 51 },
    };
    for (const auto& c : cases)
    {
        GKIconButton button;
        button.setPalette (&vantrope());
        button.setVariant (c.variant);
        button.setSize (32, 32);
        EXPECT_EQ (button.iconColour(), vantrope()[c.iconSlot]);
        const auto corner = gui_test::render (button).getPixelAt (3, 16); // fill, clear of border and icon
        EXPECT_NEAR (corner.getAlpha(), c.fillAlpha, 1);
    }
}
