#pragma once

#include "StatusSchedule.h"

#include <juce_graphics/juce_graphics.h>

// Where the editor's regions sit and how large its window is. The window's physical pixels are
// divided by the UI scale into logical pixels; every rectangle here is logical, inside the root.
namespace gantrook::rewrite::editor
{
inline constexpr int largestWindowSide = 8192;
inline constexpr int defaultWidth = 1056, defaultHeight = 984;
inline constexpr int minimumWidth = 480, minimumHeight = 600;
inline constexpr int headerHeight = 52, footerHeight = 28, statusStripHeight = 44;

/** The nearest integer, a half going to the even neighbour (the way the window sizes round). */
int roundHalfEven (double value) noexcept;

/** True when the scale is 1 up to the precision of a double: the root then needs no transform. */
bool isUnitScale (double scale) noexcept;

/** The logical size of a window of w by h physical pixels at the scale. */
juce::Point<int> logicalSize (int width, int height, double scale) noexcept;

/** The smallest window the host may make at the scale. */
WindowSize minimumWindowSize (double scale) noexcept;

/** The window an editor opens with: the saved size kept within the limits, or the default size at
    the scale when nothing was saved (a saved side below 1). */
WindowSize openingWindowSize (int savedWidth, int savedHeight, double scale) noexcept;

struct EditorLayout
{
    juce::Rectangle<int> root;
    juce::Rectangle<int> header;
    juce::Rectangle<int> footer;
    juce::Rectangle<int> statusStrip; // the role switch, just above the footer
    juce::Rectangle<int> body;        // the session body
    juce::Rectangle<int> inset;       // the start screen and the track-role view
    juce::Rectangle<int> overlay;     // every full-size overlay and the edge glow
};

/** The regions of a logical width by height. Every size is cut so that nothing is negative: a
    window too low for everything gives the header its height first, then the footer, the strip
    and last the body. */
EditorLayout layoutEditor (int width, int height) noexcept;

} // namespace gantrook::rewrite::editor
