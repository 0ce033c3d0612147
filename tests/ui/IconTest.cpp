/*
 * Checks the icon set by pixels and by text. Each icon is rasterised twice from the same SVG text,
 * once through JUCE's drawable and once through the external rsvg-convert program, and the two
 * coverage maps are compared. That comparison reads alpha only, so a separate test draws two icons
 * in a non-black colour and reads the channels. The remaining tests look at the SVG text, the
 * geometry of the gear and ids that have no icon.
 */
#include "ScratchFolder.h"

#include <ui/widgets/Icons.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace gantrook::rewrite::widgets;

namespace
{
// The gear test's inset of 4 and radius of 44, and the ink floors of 150 and 100 pixels, hold for
// this size only.
constexpr int side = 96; // four times the icons' own 24 by 24

juce::Image renderWithFramework (int iconId)
{
    // The image starts fully transparent, so the alpha left after drawing is the icon's coverage.
    juce::Image image (juce::Image::ARGB, side, side, true);
    juce::Graphics g (image);
    // The dereference needs a known id, since iconDrawable returns null for an unknown one.
    drawIconWithin (g, *iconDrawable (iconId, juce::Colours::black), { 0.0f, 0.0f, (float) side, (float) side }, 1.0f);
    return image;
}

/** The same SVG text drawn by librsvg, an independent renderer. */
juce::Image renderWithRsvg (int iconId, const ScratchFolder& scratch)
{
    const auto svg = scratch.path().getChildFile ("icon" + juce::String (iconId) + ".svg");
    const auto png = svg.withFileExtension ("png");
    svg.replaceWithText (juce::String::fromUTF8 (iconSvg (iconId)));

    juce::ChildProcess rsvg;
    const juce::StringArray command { VANTROPE_RSVG_CONVERT, "-w", juce::String (side), "-h", juce::String (side),
                                      "-o", png.getFullPathName(), svg.getFullPathName() };
    // A program that does not start, runs past 30 seconds or exits with an error yields an invalid
    // image, which the caller turns into a failure naming the icon.
    if (! rsvg.start (command) || ! rsvg.waitForProcessToFinish (30000) || rsvg.getExitCode() != 0)
        return {};
    return juce::ImageFileFormat::loadFrom (png);
}

struct Difference
{
    double meanAlpha;       // mean absolute coverage difference, 0..255
    double largeShare;      // share of pixels whose coverage differs by more than half
    int inkedPixels;        // pixels the reference covers by more than half
};

Difference compare (const juce::Image& ours, const juce::Image& reference)
{
    Difference d { 0.0, 0.0, 0 };
    int large = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            // The subtraction is done in int, so alphas of 10 and 200 give -190 and a difference
            // of 190 rather than a wrapped byte.
            const auto a = ours.getPixelAt (x, y).getAlpha(), b = reference.getPixelAt (x, y).getAlpha();
            d.meanAlpha += std::abs (a - b);
            large += std::abs (a - b) > 128;
            d.inkedPixels += b > 128;
        }
    d.meanAlpha /= side * side;
    d.largeShare = (double) large / (side * side);
    return d;
}
} // namespace

TEST (Icons, EachIconDrawsWhatItsPathDataDescribes)
{
    ASSERT_TRUE (juce::File (VANTROPE_RSVG_CONVERT).existsAsFile()) << "rsvg-convert (librsvg2-bin) is needed";
    ScratchFolder scratch;

    for (int id = 0; id < iconCount; ++id)
    {
        const auto reference = renderWithRsvg (id, scratch);
        ASSERT_TRUE (reference.isValid()) << "icon " << id;
        ASSERT_EQ (reference.getWidth(), side);

        const auto difference = compare (renderWithFramework (id), reference);
        // Without a floor on the reference's ink, two blank images would agree perfectly and pass.
        EXPECT_GT (difference.inkedPixels, 150) << "icon " << id;
        EXPECT_LT (difference.meanAlpha, 2.0) << "icon " << id;
        // Of 9216 pixels this allows at most 46 to differ by more than half.
        EXPECT_LT (difference.largeShare, 0.005) << "icon " << id;
    }
}

TEST (Icons, EveryIconIsAComplete24By24Drawing)
{
    for (int id = 0; id < iconCount; ++id)
    {
        const juce::String svg (iconSvg (id));
        EXPECT_TRUE (svg.startsWith ("<svg") && svg.endsWith ("</svg>")) << id;
        EXPECT_TRUE (svg.contains ("viewBox=\"0 0 24 24\"")) << id;
    }
}

TEST (Icons, TheGearSpansTheWholeBoxWithEightTeeth)
{
    const auto image = renderWithFramework (icon::settings);
    // The outline reaches 1 px in from each edge (scaled by four).
    auto inkedAt = [&image] (int x, int y) { return image.getPixelAt (x, y).getAlpha() > 100; };
    EXPECT_TRUE (inkedAt (side / 2, 4));
    EXPECT_TRUE (inkedAt (side / 2, side - 5));
    EXPECT_TRUE (inkedAt (4, side / 2));
    EXPECT_TRUE (inkedAt (side - 5, side / 2));

    // Walking round at radius 11 meets the rounded tip of each of the eight teeth and nothing
    // between them.
    int tips = 0;
    bool inTooth = false;
    for (int step = 0; step < 360; ++step)
    {
        // The half-step offset starts the walk midway between two teeth; starting on a tooth would
        // count it at both ends of the circle and give 9.
        const auto angle = juce::degreesToRadians ((float) step + 22.5f);
        const auto x = juce::roundToInt (side / 2.0f + std::cos (angle) * 44.0f);
        const auto y = juce::roundToInt (side / 2.0f + std::sin (angle) * 44.0f);
        const auto inked = inkedAt (x, y);
        // Counts only the step from blank to inked, so a tooth several steps wide adds one.
        tips += inked && ! inTooth;
        inTooth = inked;
    }
    EXPECT_EQ (tips, 8);
}

TEST (Icons, UnknownIdsHaveNoTextAndNoDrawable)
{
    for (const int id : { -1, 18, 1000 })
    {
        EXPECT_STREQ (iconSvg (id), "") << id;
        EXPECT_EQ (iconDrawable (id, juce::Colours::red), nullptr) << id;
    }
}

TEST (Icons, TheColourReplacesBlackInStrokesAndFills)
{
    for (const int id : { (int) icon::check, (int) icon::play })
    {
        juce::Image image (juce::Image::ARGB, side, side, true);
        {
            juce::Graphics g (image);
            drawIconWithin (g, *iconDrawable (id, juce::Colour (0xff20c080)), { 0.0f, 0.0f, (float) side, (float) side }, 1.0f);
        }
        int inked = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                if (const auto pixel = image.getPixelAt (x, y); pixel.getAlpha() == 0xff)
                {
                    ++inked;
                    EXPECT_NEAR (pixel.getRed(), 0x20, 1) << id << " at " << x << "," << y;
                    EXPECT_NEAR (pixel.getGreen(), 0xc0, 1) << id << " at " << x << "," << y;
                    EXPECT_NEAR (pixel.getBlue(), 0x80, 1) << id << " at " << x << "," << y;
                }
        // Guards against the loop passing because no pixel was fully opaque.
        EXPECT_GT (inked, 100) << id;
    }
}
