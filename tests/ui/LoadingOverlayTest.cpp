/*
 * Drives the loading overlay with chosen millisecond times, so the pulse and the fade are checked
 * at exact instants without waiting. The curves are first pinned as plain functions, then an
 * overlay is ticked, rendered and sampled at one background pixel and one logo pixel. The overlay
 * counts its pulse from its first tick and its fade from the time given to beginFadeOut, so the
 * order of those calls decides the expected values. The last tests cover clicks passing through
 * and the SVG text and bounds of the brand drawings.
 */
#include "GuiFixture.h"
#include "PixelMatch.h"

#include <ui/panels/chrome/LoadingOverlay.h>
#include <ui/shell/BrandArt.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using shell::LoadingOverlay;

namespace
{
juce::Colour backgroundOf (tokens::ThemeId theme) { return tokens::paletteFor (theme)[tokens::colour::windowBackground]; }

/** A point inside the mark's top-left clip (logo units 64..120 by 8..40), wherever the overlay
    fits the logo. */
juce::Point<int> pointOnTheLogo (const LoadingOverlay& overlay)
{
    const auto logo = shell::createBrandLogo();
    const auto fit = juce::RectanglePlacement (juce::RectanglePlacement::centred).getTransformToFit (logo->getDrawableBounds(), overlay.logoBox());
    // This is the centre of the clip, (64 + 120) / 2 by (8 + 40) / 2, so rounding to a whole pixel
    // stays well inside it.
    return juce::Point<float> (92.0f, 24.0f).transformedBy (fit).roundToInt();
}
} // namespace

TEST (LoadingOverlay, PulseAndFadeFollowTheirCurves)
{
    // The values follow 0.775 + 0.225 x sin (2 pi x ms / 1400), which swings between 0.55 and 1.
    // At 110 ms the sine is about 0.474, giving 0.8816.
    const std::pair<juce::uint32, float> pulses[] = { { 0, 0.775f }, { 350, 1.0f }, { 700, 0.775f }, { 1050, 0.55f }, { 1400, 0.775f }, { 110, 0.8816f } };
    for (const auto& [ms, pulse] : pulses)
        EXPECT_NEAR (shell::loadingPulse (ms), pulse, 0.001f) << ms;
    // The fade is linear, 1 - ms / 220, so 44 ms leaves 0.8.
    const std::pair<juce::uint32, float> fades[] = { { 0, 1.0f }, { 44, 0.8f }, { 110, 0.5f }, { 219, 0.0045f }, { 220, 0.0f } };
    for (const auto& [ms, fade] : fades)
        EXPECT_NEAR (shell::loadingFade (ms), fade, 0.001f) << ms;
    // Long after the end the result stays at exactly 0 instead of following the line below zero.
    EXPECT_EQ (shell::loadingFade (5000), 0.0f);
}

TEST (LoadingOverlay, PulsesOnTheUiClockAndFadesTheBackgroundAndLogoTogether)
{
    gui_test::HeldUiClock clock (1000);
    LoadingOverlay overlay;
    overlay.setBounds (0, 0, 400, 300);
    ASSERT_TRUE (overlay.hasLogo()) << "the embedded logo parses";
    EXPECT_TRUE (overlay.isOpaque());

    // This first tick sets the start of the pulse at 1000; the fade starts later, at 1240.
    EXPECT_TRUE (overlay.tick (shell::sharedUiClockMs()));
    EXPECT_NEAR (overlay.pulse(), 0.775f, 0.001f) << "starts mid-range";
    clock.advance (240);
    overlay.beginFadeOut (shell::sharedUiClockMs());
    EXPECT_FALSE (overlay.isOpaque()) << "what lies beneath shows through the fade";
    // The clock now reads 1350, which is 350 ms into the pulse and 110 ms into the fade.
    clock.advance (110);
    EXPECT_TRUE (overlay.tick (shell::sharedUiClockMs()));
    EXPECT_NEAR (overlay.pulse(), 1.0f, 0.001f) << "a quarter period in";
    EXPECT_NEAR (overlay.fade(), 0.5f, 0.001f);

    const auto image = gui_test::render (overlay);
    const auto background = backgroundOf (tokens::ThemeId::vantrope);
    EXPECT_TRUE (gui_test::coloursNear (image.getPixelAt (3, 3), background.withAlpha ((juce::uint8) 128)));
    // The logo at half opacity over the half-faded background: 0.5 + 0.5 x 0.5 of full alpha.
    EXPECT_NEAR (image.getPixelAt (pointOnTheLogo (overlay).x, pointOnTheLogo (overlay).y).getAlpha(), 191, 3);

    clock.advance (700);
    EXPECT_FALSE (overlay.tick (shell::sharedUiClockMs())) << "done 220 ms after the fade began";
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_TRUE (overlay.isFinished());
    // Neither a new fade nor being made visible again may restart an overlay that has finished.
    overlay.beginFadeOut (shell::sharedUiClockMs());
    overlay.setVisible (true);
    EXPECT_FALSE (overlay.tick (shell::sharedUiClockMs() + 10)) << "a finished overlay never animates again";
}

TEST (LoadingOverlay, SurvivesTheCounterWrapAndPaintsItsThemeBeforeAnyPalette)
{
    LoadingOverlay overlay;
    overlay.setBounds (0, 0, 200, 120);
    // This lies 256 ms before the 32-bit counter returns to zero, so the unsigned difference to 94
    // is still 256 + 94 = 350.
    const juce::uint32 beforeWrap = 0xffffff00u;
    overlay.tick (beforeWrap);
    overlay.tick (beforeWrap + 256u + 94u); // wraps to 94
    EXPECT_NEAR (overlay.pulse(), 1.0f, 0.001f) << "350 ms across the wrap";

    const auto logoPoint = pointOnTheLogo (overlay);
    EXPECT_EQ (gui_test::render (overlay).getPixelAt (2, 2), backgroundOf (tokens::ThemeId::vantrope)) << "theme 8 before any is set";
    // No tick follows, so the pulse stays at its peak and this pixel can be compared exactly with
    // the one drawn under another theme.
    const auto litLogo = gui_test::render (overlay).getPixelAt (logoPoint.x, logoPoint.y);
    EXPECT_NE (litLogo, backgroundOf (tokens::ThemeId::vantrope));
    overlay.setThemeId ((int) tokens::ThemeId::daylight);
    EXPECT_EQ (gui_test::render (overlay).getPixelAt (2, 2), backgroundOf (tokens::ThemeId::daylight));
    EXPECT_EQ (gui_test::render (overlay).getPixelAt (logoPoint.x, logoPoint.y), litLogo) << "the logo keeps its own colours";
    overlay.setThemeId (9);
    EXPECT_EQ (gui_test::render (overlay).getPixelAt (2, 2), backgroundOf (tokens::ThemeId::vantrope)) << "an unknown theme is theme 8";
}

TEST (LoadingOverlay, ClicksReachWhatLiesBeneath)
{
    // The parent counts the presses that its child, the overlay, lets through, including one on
    // the centre of the logo.
    struct Below : juce::Component
    {
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
        int presses = 0;
    } below;
    LoadingOverlay overlay;
    below.addAndMakeVisible (overlay);
    overlay.setBounds (0, 0, 300, 200);
    gui_test::TestWindow window (below, { 0, 0, 300, 200 });
    for (const auto& at : { juce::Point<float> (1.0f, 1.0f), overlay.logoBox().getCentre(), juce::Point<float> (299.0f, 199.0f) })
        window.click (at);
    EXPECT_EQ (below.presses, 3);
}

TEST (BrandArt, TheLogoAndTheMarkAreOurOwnPixelArtOnTheirViewBoxes)
{
    const auto logo = shell::brandLogoSvg();
    const auto mark = shell::brandMarkSvg();
    EXPECT_TRUE (logo.contains ("viewBox=\"0 0 872 224\""));
    EXPECT_TRUE (logo.contains ("shape-rendering=\"crispEdges\""));
    EXPECT_TRUE (mark.contains ("viewBox=\"0 0 25 26\""));
    for (const auto& svg : { logo, mark })
    {
        juce::StringArray fills;
        // The value begins 6 characters after the match, just past the opening quote; searching
        // again from at + 1 keeps the loop from finding the same attribute forever.
        for (auto at = svg.indexOf ("fill=\""); at >= 0; at = svg.indexOf (at + 1, "fill=\""))
            fills.addIfNotAlreadyThere (svg.substring (at + 6, svg.indexOf (at + 6, "\"")));
        EXPECT_EQ (fills.size(), 2) << "two colours: " << fills.joinIntoString (" ");
    }
    const auto drawnMark = shell::createBrandMark();
    ASSERT_NE (drawnMark, nullptr);
    EXPECT_EQ (drawnMark->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 25.0f, 26.0f));
    const auto drawnLogo = shell::createBrandLogo();
    ASSERT_NE (drawnLogo, nullptr);
    // The artwork ends at 27 rows of 8 px, short of the 224 px height of the view box.
    EXPECT_EQ (drawnLogo->getDrawableBounds().getBottom(), 216.0f) << "whole 8 px cells";
}
