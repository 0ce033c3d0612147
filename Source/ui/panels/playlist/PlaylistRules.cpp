/*
 * Plain arithmetic and texts for the playlist, free of component state, so every result follows
 * from the arguments alone. Beats become pixels through the scale held by TimelineView, and the
 * functions that return a first visible beat keep it from going below zero. zoomedFirstBeat relies
 * on maximumFirstBeat for its upper limit.
 */
#include "PlaylistRules.h"

#include <cmath>

namespace gantrook::rewrite::shell
{
int playlistHeaderWidth (bool compact, int viewWidth) noexcept
{
    return compact || viewWidth < 700 ? narrowHeaderWidth : wideHeaderWidth;
}

int playlistLaneHeight (int viewportHeight, int laneCount) noexcept
{
    if (laneCount <= 0)
        return maximumLaneHeight;
    return juce::jlimit (minimumLaneHeight, maximumLaneHeight, viewportHeight / laneCount);
}

juce::String emptyPlaylistText (int cacheLoadState, bool workingAlone)
{
    if (cacheLoadState == 1)
        return juce::String::fromUTF8 ("Loading this session's cached audio\xe2\x80\xa6");
    if (cacheLoadState == 2)
        return juce::String::fromUTF8 ("This session's cached audio could not be read. Settings \xe2\x96\xb8 Cache \xe2\x96\xb8 Reset cache clears it, "
                                       "then press play to capture again.");
    if (workingAlone)
        return juce::String::fromUTF8 ("Working alone \xc2\xb7 start a session to capture");
    return "Press play in your DAW. Your audio appears here as it syncs.";
}

juce::String zoomReadoutText (int zoom)
{
    return juce::String (juce::roundToInt (TimelineView::pixelsPerBeatAt (zoom) * 100.0f * 0.125f)) + "%";
}

// The factor 4 is beats per bar. At 5 px per beat a bar is 20 px, so step 1 fails, step 2 gives
// exactly 40 and the loop stops. The scale must be above zero for the doubling to get there.
int rulerLabelStep (float pixelsPerBeat) noexcept
{
    auto step = 1;
    while ((float) step * pixelsPerBeat * 4.0f < 40.0f)
        step *= 2;
    return step;
}

juce::Rectangle<int> clipToolbarBounds (juce::Rectangle<int> clip, int toolbarWidth, int headerWidth, int viewWidth) noexcept
{
    auto x = clip.getX() + clip.getWidth() / 2 - toolbarWidth / 2;
    const auto minX = headerWidth + 2;
    const auto maxX = juce::jmax (headerWidth + 2, viewWidth - toolbarWidth - 2);
    // The left limit is tested first, so in a view too narrow for the toolbar it stays beside the
    // headers.
    x = x < minX ? minX : juce::jmin (x, maxX);
    return { x, juce::jmax (0, clip.getY() - 31), toolbarWidth, 26 };
}

float maximumFirstBeat (const TimelineView& timeline, float timelineWidth) noexcept
{
    return juce::jmax (0.0f, timeline.length - timelineWidth / timeline.pixelsPerBeat());
}

float zoomedFirstBeat (const TimelineView& timeline, int newZoom, float anchorX, float timelineWidth) noexcept
{
    // The beat under the anchor at the old scale, less the anchor's distance at the new one. With
    // first beat 5 and anchor 100, going from 10 to 20 px per beat gives 10 + 5 - 5 = 10.
    const auto beat = anchorX / timeline.pixelsPerBeat() + timeline.firstBeat - anchorX / TimelineView::pixelsPerBeatAt (newZoom);
    if (beat < 0.0f)
        return 0.0f;
    // The limit depends on the scale, so it is taken from a copy that already has the new zoom.
    auto zoomed = timeline;
    zoomed.zoom = newZoom;
    return juce::jmin (beat, maximumFirstBeat (zoomed, timelineWidth));
}

juce::Rectangle<int> revealFlashBounds (const TimelineView& timeline, int headerWidth, juce::Rectangle<int> row, float startBeat, float endBeat) noexcept
{
    const auto pps = timeline.pixelsPerBeat();
    const auto left = (int) std::floor ((startBeat - timeline.firstBeat) * pps);
    const auto right = (int) std::ceil ((endBeat - timeline.firstBeat) * pps);
    const juce::Rectangle<int> flash (headerWidth + left, row.getY() + 2, juce::jmax (4, right - left), row.getHeight() - 4);
    const juce::Rectangle<int> timelinePart (headerWidth, row.getY(), juce::jmax (0, row.getRight() - headerWidth), row.getHeight());
    return flash.getIntersection (timelinePart);
}

} // namespace gantrook::rewrite::shell
