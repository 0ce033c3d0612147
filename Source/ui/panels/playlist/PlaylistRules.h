#pragma once

// The playlist view's rules that need no window: header width, lane heights, texts, where the clip
// toolbar floats, the ruler's label step and the time axis's arithmetic.

#include "TimelineView.h"

#include <juce_graphics/juce_graphics.h>

namespace gantrook::rewrite::shell
{
inline constexpr int rulerHeight = 34;
inline constexpr int wideHeaderWidth = 248;
inline constexpr int narrowHeaderWidth = 156;
inline constexpr int minimumLaneHeight = 52;
inline constexpr int maximumLaneHeight = 96;

/** 156 px when compact or narrower than 700 px, else 248. */
int playlistHeaderWidth (bool compact, int viewWidth) noexcept;

/** Each lane's height: the viewport shared out, kept within 52..96 (96 without lanes). */
int playlistLaneHeight (int viewportHeight, int laneCount) noexcept;

/** The empty playlist's invitation, by cache state and whether a session runs. */
juce::String emptyPlaylistText (int cacheLoadState, bool workingAlone);

/** "25%", "50%", "100%" or "200%". */
juce::String zoomReadoutText (int zoom);

/** Every how many bars the ruler writes a number, so numbers stay 40 px apart. */
int rulerLabelStep (float pixelsPerBeat) noexcept;

/** The clip toolbar's place: centred 5 px above the clip, never over the headers or off the view. */
juce::Rectangle<int> clipToolbarBounds (juce::Rectangle<int> clipInView, int toolbarWidth, int headerWidth, int viewWidth) noexcept;

/** The first visible beat after a zoom from one index to another that keeps the beat under anchorX
    in place, within 0..the last first beat at the new zoom. */
float zoomedFirstBeat (const TimelineView& timeline, int newZoom, float anchorX, float timelineWidth) noexcept;

/** The last first visible beat at a zoom: the length less what the width shows, at least 0. */
float maximumFirstBeat (const TimelineView& timeline, float timelineWidth) noexcept;

/** The reveal flash over a range of a lane row, clipped to the row's timeline part; empty when
    nothing of it shows. */
juce::Rectangle<int> revealFlashBounds (const TimelineView& timeline, int headerWidth, juce::Rectangle<int> laneRow, float startBeat, float endBeat) noexcept;

} // namespace gantrook::rewrite::shell
