// The editor's window sizes and the rectangles of its regions, without a window.
#include <ui/editor/EditorGeometry.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::editor;

namespace
{
// One row gives a saved size, a scale and the window size expected from them. A saved side is used
// as it stands, not multiplied by the scale: 640 at 0.75 stays 640. A side of zero or less counts
// as not saved and takes the scaled default, so -5 at 0.75 gives 1056 * 0.75 = 792.
struct OpeningCase
{
    int savedWidth, savedHeight;
    double scale;
    int width, height;
};

TEST (EditorGeometry, TheWindowOpensAtTheSavedSizeWithinItsLimitsOrTheDefaultAtTheScale)
{
    const OpeningCase cases[] = {
        { 0, 0, 1.0, 1056, 984 },      // nothing saved
        { 0, 0, 1.25, 1320, 1230 },
        { 0, 0, 1.5, 1584, 1476 },
        { 300, 300, 1.0, 480, 600 },   // below the minimum
        { 9000, 9000, 1.0, 8192, 8192 },
        { 700, 0, 1.0, 700, 984 },     // each side on its own
        { -5, 640, 0.75, 792, 640 },
        { 300, 300, 0.75, 360, 450 },
        { 0, 0, 1.75, 1848, 1722 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.savedWidth) + " x " + juce::String (c.savedHeight) + " at " + juce::String (c.scale));
        const auto size = openingWindowSize (c.savedWidth, c.savedHeight, c.scale);
        EXPECT_EQ (size.width, c.width);
        EXPECT_EQ (size.height, c.height);
    }
}

TEST (EditorGeometry, MinimumSizeFollowsTheScaleAndHalvesRoundToEven)
{
    EXPECT_EQ (minimumWindowSize (1.0), (WindowSize { 480, 600 }));
    EXPECT_EQ (minimumWindowSize (0.75), (WindowSize { 360, 450 }));
    EXPECT_EQ (minimumWindowSize (1.75), (WindowSize { 840, 1050 }));
    // The minimum sizes above all come out whole, so ties are checked here directly: 844.5 and
    // 845.5 both go to their even neighbour.
    EXPECT_EQ (roundHalfEven (844.5), 844);
    EXPECT_EQ (roundHalfEven (845.5), 846);
    EXPECT_EQ (roundHalfEven (-0.5), 0);
    EXPECT_EQ (logicalSize (1056, 984, 1.25), (juce::Point<int> { 845, 787 })); // 844.8 and 787.2
}

TEST (EditorGeometry, OnlyAScaleOfOneLeavesTheRootUntransformed)
{
    EXPECT_TRUE (isUnitScale (1.0));
    // 1.0e-17 is below what a double can resolve next to 1, so this sum is exactly 1.0, while
    // 1.0e-9 survives the addition and must count as a different scale.
    EXPECT_TRUE (isUnitScale (1.0 + 1.0e-17));
    EXPECT_FALSE (isUnitScale (1.0 + 1.0e-9));
    EXPECT_FALSE (isUnitScale (0.75));
    EXPECT_FALSE (isUnitScale (std::numeric_limits<double>::quiet_NaN()));
}

struct LayoutCase
{
    const char* name;
    int width, height;
    juce::Rectangle<int> header, footer, strip, body, inset;
};

// Height is handed out in the order header 52, footer 28, strip 44, and the body gets the rest:
// 984 - 52 - 28 - 44 = 860. At 60 px the header takes 52, the footer the last 8, and strip and
// body are left with none. The inset trims the body by 24 at the left, top and right and 20 at the
// bottom, so 860 becomes 816 and a body of 30 ends at 0.
TEST (EditorGeometry, RegionsShareTheHeightFromTheTopAndNeverGoNegative)
{
    const LayoutCase cases[] = {
        { "default window", 1056, 984, { 0, 0, 1056, 52 }, { 0, 956, 1056, 28 }, { 0, 912, 1056, 44 }, { 0, 52, 1056, 860 },
          { 24, 76, 1008, 816 } },
        { "at 1.25, logical", 845, 787, { 0, 0, 845, 52 }, { 0, 759, 845, 28 }, { 0, 715, 845, 44 }, { 0, 52, 845, 663 },
          { 24, 76, 797, 619 } },
        { "60 px high", 1056, 60, { 0, 0, 1056, 52 }, { 0, 52, 1056, 8 }, { 0, 52, 1056, 0 }, { 0, 52, 1056, 0 },
          { 24, 52, 1008, 0 } },
        { "body of 30 px", 600, 154, { 0, 0, 600, 52 }, { 0, 126, 600, 28 }, { 0, 82, 600, 44 }, { 0, 52, 600, 30 },
          { 24, 76, 552, 0 } },
        { "40 px wide", 40, 200, { 0, 0, 40, 52 }, { 0, 172, 40, 28 }, { 0, 128, 40, 44 }, { 0, 52, 40, 76 },
          { 24, 76, 0, 32 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = layoutEditor (c.width, c.height);
        EXPECT_EQ (layout.root, juce::Rectangle<int> (0, 0, c.width, c.height));
        EXPECT_EQ (layout.overlay, layout.root);
        EXPECT_EQ (layout.header, c.header);
        EXPECT_EQ (layout.footer, c.footer);
        EXPECT_EQ (layout.statusStrip, c.strip);
        EXPECT_EQ (layout.body, c.body);
        EXPECT_EQ (layout.inset, c.inset);
    }
    EXPECT_TRUE (layoutEditor (0, 500).root.isEmpty()) << "an empty window lays nothing out";
}
} // namespace
