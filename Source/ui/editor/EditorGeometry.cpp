/*
 * Turns window sizes and the UI scale into logical sizes and cuts the logical area into the
 * editor's regions. Scaled sizes go through one rounding function, so both directions treat halves
 * alike, and window sides are capped at the same largest value. The layout takes whole logical
 * pixels and hands out the height from what is left at each step.
 */
#include "EditorGeometry.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace gantrook::rewrite::editor
{
int roundHalfEven (double value) noexcept
{
    // nearbyint rounds in the current mode, which is to nearest-even unless someone changed it.
    const auto mode = std::fegetround();
    std::fesetround (FE_TONEAREST);
    const auto rounded = std::nearbyint (value);
    std::fesetround (mode);
    // Limited before the cast, because converting a double outside the range of int is undefined.
    // Halves go to even: 2.5 gives 2 and 3.5 gives 4.
    return (int) juce::jlimit (-2.0e9, 2.0e9, rounded);
}

bool isUnitScale (double scale) noexcept
{
    if (! std::isfinite (scale))
        return false;
    const auto difference = std::abs (scale - 1.0);
    return difference <= std::numeric_limits<double>::min()
        || difference <= std::numeric_limits<double>::epsilon() * juce::jmax (std::abs (scale), 1.0);
}

juce::Point<int> logicalSize (int width, int height, double scale) noexcept
{
    return { roundHalfEven (width / scale), roundHalfEven (height / scale) };
}

WindowSize minimumWindowSize (double scale) noexcept
{
    return { juce::jlimit (0, largestWindowSide, roundHalfEven (scale * minimumWidth)),
             juce::jlimit (0, largestWindowSide, roundHalfEven (scale * minimumHeight)) };
}

WindowSize openingWindowSize (int savedWidth, int savedHeight, double scale) noexcept
{
    // At scale 2 an unsaved width opens at 2112, and a saved width of 500 is raised to the minimum
    // of 960. The minimum is itself capped, so that the lower limit never passes the upper one at
    // large scales.
    const auto side = [scale] (int saved, int fallback, int minimum) {
        if (saved < 1)
            return juce::jmin (roundHalfEven (scale * fallback), largestWindowSide);
        return juce::jlimit (juce::jmin (roundHalfEven (scale * minimum), largestWindowSide), largestWindowSide, saved);
    };
    return { side (savedWidth, defaultWidth, minimumWidth), side (savedHeight, defaultHeight, minimumHeight) };
}

EditorLayout layoutEditor (int width, int height) noexcept
{
    EditorLayout layout;
    if (width <= 0 || height <= 0)
        return layout;

    // Each region takes at most what the ones before it left: a height of 100 gives header 52,
    // footer 28, strip 20 and body 0.
    const int header = juce::jmin (height, headerHeight);
    const int footer = juce::jmin (height - header, footerHeight);
    int rest = height - header - footer;
    const int strip = juce::jmin (rest, statusStripHeight);
    rest -= strip;

    layout.root = { 0, 0, width, height };
    layout.overlay = layout.root;
    layout.header = { 0, 0, width, header };
    layout.footer = { 0, height - footer, width, footer };
    // At height 984 the body gets 860, so the strip starts at 912 and ends at 956, where the
    // footer begins.
    layout.statusStrip = { 0, header + rest, width, strip };
    layout.body = { 0, header, width, rest };

    const int left = juce::jmin (width, 24);
    const int top = juce::jmin (rest, 24);
    // The right margin is cut to what the left one leaves: at width 30 the margins are 24 and 6,
    // and the inset is 0 wide.
    const int insetWidth = width - left - juce::jmin (width - left, 24);
    const int insetHeight = rest - top - juce::jmin (rest - top, 20);
    layout.inset = { left, header + top, insetWidth, insetHeight };
    return layout;
}

} // namespace gantrook::rewrite::editor
