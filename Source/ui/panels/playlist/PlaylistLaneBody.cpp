// The body of a playlist lane: background band, bar grid, stretches still being received, silent
// stretches and the clips with their waveforms or note bars.
#include "PlaylistLane.h"

#include <ui/widgets/Fonts.h>

#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
// Must equal the top used in clipBounds(), or outlines and silent stretches would not line up with
// the clips.
constexpr float clipTop = 7.0f;
constexpr float corner = 5.0f;
// Stretches up to 2 px outside the body are still drawn, so an edge or outline there is not
// dropped early; the clip region trims the rest.
constexpr float slack = 2.0f;

juce::Rectangle<int> roundedArea (float x, float y, float w, float h)
{
    // Position and size are rounded separately, so the right edge can be a pixel off: x 10.4 with
    // width 20.4 ends at 30, not 31.
    return { juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (w), juce::roundToInt (h) };
}

juce::Rectangle<float> outlineOf (float x, float w, float clipHeight)
{
    // Moves the line in by half a pixel so that a 1 px stroke fills whole pixels: x 100 and width
    // 50 give a line from 100.5 to 149.5, covering 100 to 150. Sizes stop at 0 for tiny stretches.
    return { x + 0.5f, clipTop + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (clipHeight - 1.0f, 0.0f) };
}
} // namespace

void PlaylistLane::paintBody (juce::Graphics& g)
{
    using namespace tokens::colour;
    const auto& p = *palette;
    const auto w = headerW;
    const auto bodyWidth = juce::jmax (0, getWidth() - w);
    const auto h = getHeight();

    // Rows 3, 7, 11 and so on get the darker band, the others a slightly lighter one.
    g.setColour (row % 4 == 3 ? p[windowBackground].darker (0.1f) : p[windowBackground].interpolatedWith (p[surface], 0.22f));
    g.fillRect (w, 0, bodyWidth, h);
    // The painters called below use the timeline unchecked and depend on this return.
    if (timeline == nullptr)
        return;

    const auto ppb = timeline->pixelsPerBeat();
    const auto first = timeline->firstBeat;
    const auto bodyRight = (float) (w + bodyWidth);
    // A bar is four beats. Below 3 px per beat the lines would be closer than 12 px, so the grid
    // is left out, which also bounds the number of passes through the loop.
    if (4.0f * ppb >= 12.0f)
    {
        const auto strong = p[borderStrong].withAlpha (0.7f);
        const auto weak = p[border].withAlpha (0.5f);
        // Starts at the bar containing the first visible beat and ends at the body's right edge.
        // With first beat 10 that is bar 2, at beat 8, which lies behind the header and is
        // skipped; bar 3 at beat 12 is the first one drawn.
        for (auto bar = juce::jmax (0, (int) std::floor (first * 0.25f));; ++bar)
        {
            const auto x = (4.0f * (float) bar - first) * ppb + (float) w;
            if (x > bodyRight)
                break;
            if (x < (float) w)
                continue;
            g.setColour (bar % 4 == 0 ? strong : weak);
            g.fillRect (x, 0.0f, 1.0f, (float) h);
        }
    }

    juce::Graphics::ScopedSaveState saved (g);
    // Keeps clips that begin left of the visible range from painting over the header, which is
    // already drawn.
    g.reduceClipRegion (w, 0, bodyWidth, h);
    if (laneSpec.offline)
        g.beginTransparencyLayer (0.55f);

    // The same height as in clipBounds().
    const auto clipHeight = (float) (h - 15);
    paintReceiving (g, bodyRight, clipHeight);
    paintSilentRanges (g, bodyRight, clipHeight);
    // Clips go over receiving and silent stretches, and a later clip over an earlier one.
    for (int i = 0; i < (int) clipList.size(); ++i)
        paintClip (g, i, bodyRight, clipHeight);

    if (laneSpec.offline)
        g.endTransparencyLayer();
}

void PlaylistLane::paintReceiving (juce::Graphics& g, float bodyRight, float clipHeight)
{
    using namespace tokens::colour;
    const auto& p = *palette;
    const auto ppb = timeline->pixelsPerBeat();
    const auto first = timeline->firstBeat;
    const auto left = (float) headerW;
    for (const auto& range : receiving)
    {
        // These ranges are in beats already and only need the lane offset. With offset 2, first
        // beat 0, 20 px per beat and a 248 px header, the range 4 to 6 runs from x 368 to 408.
        const auto x1 = ((float) offsetBeats + range.first - first) * ppb + left;
        const auto x2 = ((float) offsetBeats + range.second - first) * ppb + left;
        if (x2 < left - slack || x1 > bodyRight + slack)
            continue;
        const auto width = juce::jmax (x2 - x1, 2.0f);

        juce::Path outline;
        outline.addRoundedRectangle (outlineOf (x1, width, clipHeight), corner);
        juce::Path dashed;
        const float dashes[] = { 4.0f, 3.0f };
        // Dashes of 4 px with gaps of 3; the final 2 is the length of that array. The result is an
        // outline of the dashes, so it is filled, not stroked.
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (p[borderStrong]);
        g.fillPath (dashed);

        if (width > 64.0f)
        {
            g.setColour (p[textMuted]);
            g.setFont (widgets::sansFont (11.2f));
            g.drawText ("receiving", roundedArea (x1, clipTop, width, clipHeight), juce::Justification::centred, true);
        }
    }
}

void PlaylistLane::paintSilentRanges (juce::Graphics& g, float bodyRight, float clipHeight)
{
    using namespace tokens::colour;
    if (lanePeaks == nullptr)
        return;
    const auto& p = *palette;
    const auto ppb = timeline->pixelsPerBeat();
    const auto first = timeline->firstBeat;
    const auto left = (float) headerW;
    // The middle of a clip: 7 + (h - 15) / 2 equals (h - 1) / 2, which is 39.5 for a lane 80 px
    // high. paintWaveform() uses the same line.
    const auto centreY = (float) (getHeight() - 1) / 2.0f;
    for (const auto& range : lanePeaks->silentRanges)
    {
        // Silent ranges are in ticks, unlike the receiving ones, hence the division.
        const auto x1 = ((float) range.start / 960.0f + (float) offsetBeats - first) * ppb + left;
        const auto x2 = ((float) range.end / 960.0f + (float) offsetBeats - first) * ppb + left;
        if (x2 < left - slack || x1 > bodyRight + slack)
            continue;
        const auto width = juce::jmax (x2 - x1, 2.0f);

        g.setColour (p[surface].withAlpha ((juce::uint8) 89));
        g.fillRoundedRectangle (x1, clipTop, width, clipHeight, corner);
        g.setColour (p[borderStrong].withAlpha ((juce::uint8) 140));
        g.drawRoundedRectangle (outlineOf (x1, width, clipHeight), corner, 1.0f);
        g.setColour (laneColourWithAlpha (76));
        // Inset by 1 px at each end to stay inside the outline; the minimum width of 2 keeps this
        // from going negative.
        g.fillRect (x1 + 1.0f, centreY - 0.5f, width - 2.0f, 1.0f);

        const auto caption = silentCaption (width, laneSpec.peer == 0);
        if (caption.isNotEmpty())
        {
            g.setColour (p[textMuted]);
            g.setFont (widgets::sansFont (11.2f));
            // Placed in the lower half so the text stays clear of the centre line.
            g.drawText (caption, roundedArea (x1, clipTop + clipHeight / 2.0f, width, clipHeight / 2.0f), juce::Justification::centred, true);
        }
    }
}

void PlaylistLane::paintClip (juce::Graphics& g, int index, float bodyRight, float clipHeight)
{
    using namespace tokens::colour;
    const auto& p = *palette;
    const auto& clip = clipList[(size_t) index];
    const auto isSelected = index == selected;
    const auto bounds = clipBounds (clip, isSelected);
    const auto x = bounds.getX();
    const auto width = bounds.getWidth();
    if (x + width < (float) headerW - slack || x > bodyRight + slack)
        return;

    g.setColour (p[surface]);
    g.fillRoundedRectangle (bounds, corner);

    // The shift includes lane offset and any pending drag, so the waveform travels with the bounds
    // computed above. It is drawn before the outline, which therefore stays visible on top.
    paintWaveform (g, clip, bounds, clipOffsetTicks (clip, isSelected) / 960.0, bodyRight);

    if (isSelected)
    {
        g.setColour (p[accent]);
        g.drawRoundedRectangle (outlineOf (x, width, clipHeight), corner, 2.0f);
    }
    else
    {
        g.setColour (p[borderStrong]);
        g.drawRoundedRectangle (outlineOf (x, width, clipHeight), corner, 1.0f);
    }

    // Clips of 30 px or less get no mark, and the word needs more than 64 px. The size test covers
    // a flag list shorter than the clip list.
    if (index < (int) pinned.size() && pinned[(size_t) index] != 0 && width > 30.0f)
    {
        const auto cx = x + width - 8.0f;
        const auto cy = 14.0f;
        juce::Path diamond;
        diamond.startNewSubPath (cx, cy - 2.6f);
        diamond.lineTo (cx + 2.6f, cy);
        diamond.lineTo (cx, cy + 2.6f);
        diamond.lineTo (cx - 2.6f, cy);
        diamond.closeSubPath();
        g.setColour (p[warning]);
        g.fillPath (diamond);
        if (width > 64.0f)
        {
            g.setFont (widgets::sansFont (11.2f));
            // The word ends 12 px from the clip's right edge, just left of the diamond, whose tip
            // is 10.6 px from it. Both are centred on y 14.
            g.drawText ("pinned", roundedArea (x + width - 50.0f, 9.0f, 38.0f, 10.0f), juce::Justification::centredRight, true);
        }
    }
}

void PlaylistLane::paintWaveform (juce::Graphics& g, const Clip& clip, juce::Rectangle<float> bounds, double shiftBeats, float bodyRight)
{
    // The zoom picks one of four resolutions and is limited to a valid index. Both lanePeaks and
    // timeline must be set here.
    const auto& level = lanePeaks->levels[(size_t) juce::jlimit (0, 3, (int) timeline->zoom)];
    const auto k = (double) level.bucketsPerBeat;
    const auto n = (double) level.firstBucket;
    // Leaves before k is used as a divisor in the bucket positions.
    if (level.bucketsPerBeat <= 0 || level.maxs.empty())
        return;

    const auto left = (double) headerW;
    const auto ppb = (double) timeline->pixelsPerBeat();
    const auto first = (double) timeline->firstBeat;
    const auto x = (double) bounds.getX();
    const auto w = (double) bounds.getWidth();
    // The shorter of the two arrays sets the limit, so neither is read past its end.
    const auto count = (double) juce::jmin (level.maxs.size(), level.mins.size());
    // The latest of the clip's start, the start of the data and the first visible bucket. Buckets
    // are counted from the level's first one: with 16 per beat and firstBucket 32, tick 3840 is
    // beat 4, bucket 64, index 32.
    const auto start = (int) juce::jmax (std::floor ((double) clip.tickStart / 960.0 * k) - n, 0.0,
                                         std::floor (((juce::jmax (left, x) - left) / ppb + first - shiftBeats) * k) - n);
    // The exclusive counterpart, taking the earliest limit. In the same example tick 4800 gives 80
    // - 32 = 48. The extra 2 covers the bucket cut by the right edge and one beyond it, so the
    // shape does not stop short there.
    const auto end = (int) juce::jmin (std::ceil ((double) clip.tickEnd / 960.0 * k) - n, count,
                                       std::floor (((juce::jmin ((double) bodyRight, x + w) - left) / ppb + first - shiftBeats) * k) - n + 2.0);
    if (start >= end)
        return;

    // Turns an index back into the x of its bucket's left edge. With 20 px per beat, first beat 4,
    // no shift and a 248 px header, index 32 lands at 248 and index 48 at 268.
    const auto bucketX = [&] (int j) { return (float) ((((double) j + n) / k + shiftBeats - first) * ppb + left); };
    const auto clipHeight = bounds.getHeight();
    const auto centreY = (float) (getHeight() - 1) / 2.0f;
    // Leaves 2 px above and below full scale: at a clip height of 65 the swing is 30.5 px.
    const auto halfAmplitude = clipHeight / 2.0f - 2.0f;

    juce::Graphics::ScopedSaveState saved (g);
    // Cuts off the extra buckets and anything else that reaches past the clip.
    g.reduceClipRegion (roundedArea (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight()));

    // One closed shape: along the maxima from left to right here, then back along the minima in
    // the second loop.
    juce::Path outline;
    outline.preallocateSpace (6 * (end - start + 2));
    juce::RectangleList<float> caps;
    caps.ensureStorageAllocated (2 * (end - start));
    auto audible = false;
    for (int j = start; j <= end; ++j)
    {
        // The pass at j == end repeats the last bucket's value, which carries the shape to that
        // bucket's right edge.
        const auto i = (size_t) juce::jmin (j, end - 1);
        // Maxima are kept at or above zero and minima at or below it, so the shape always touches
        // the centre line: a maximum of -0.2 is drawn at 0.
        const auto v = juce::jlimit (0.0f, 1.0f, level.maxs[i]);
        audible = audible || v > 0.0f || level.mins[i] < 0.0f;
        const auto y = centreY - v * halfAmplitude;
        if (j == start)
            outline.startNewSubPath (bucketX (j), y);
        else
            outline.lineTo (bucketX (j), y);
        if (j < end && bucketX (j + 1) - bucketX (j) > 0.0f)
            caps.addWithoutMerging ({ bucketX (j), y, bucketX (j + 1) - bucketX (j), 1.0f });
    }
    for (int j = end; j >= start; --j)
    {
        const auto i = (size_t) juce::jmin (j, end - 1);
        const auto v = juce::jlimit (-1.0f, 0.0f, level.mins[i]);
        const auto y = centreY - v * halfAmplitude;
        outline.lineTo (bucketX (j), y);
        // Raised by 1 px so the lower cap lies inside the shape, as the upper one does.
        if (j < end && bucketX (j + 1) - bucketX (j) > 0.0f)
            caps.addWithoutMerging ({ bucketX (j), y - 1.0f, bucketX (j + 1) - bucketX (j), 1.0f });
    }
    outline.closeSubPath();
    // For pure silence the shape is flat and the caps would draw a line along the centre, so
    // nothing is painted.
    if (audible)
    {
        g.setColour (laneColourWithAlpha (140));
        g.fillPath (outline);
        g.setColour (laneColourWithAlpha (191));
        g.fillRectList (caps);
    }

    // Note bars are drawn only if there is a complete set of bands for each bucket; levels without
    // note data end here.
    if (level.noteRows.size() != level.maxs.size() * (size_t) engine::WaveformPeakCache::noteBands)
        return;
    const auto bandHeight = clipHeight / 8.0f;
    const auto barHeight = juce::jmax (0.6f * bandHeight, 1.0f);
    const auto bucketWidth = (float) (ppb / k);
    // Leaves half a pixel between neighbouring bars but never goes below 1 px: at 20 px per beat
    // and 16 buckets a bucket is 1.25 px wide, so the bar gets 1.
    const auto barWidth = juce::jmax (bucketWidth - 0.5f, 1.0f);
    const auto h = (float) getHeight();
    for (int j = start; j < end; ++j)
    {
        const auto bx = bucketX (j);
        if (bx + bucketWidth < (float) x || bx > (float) (x + w))
            continue;
        for (int band = 0; band < 8; ++band)
        {
            // Stored bucket by bucket with eight bands each: bucket 3, band 2 is entry 26.
            const auto v = level.noteRows[(size_t) j * 8 + (size_t) band];
            if (v <= 0.0f)
                continue;
            // The value sets the opacity, with 1 and above fully opaque: 0.2 gives alpha 51.
            g.setColour (laneColourWithAlpha ((juce::uint8) juce::roundToInt (juce::jmin (v, 1.0f) * 255.0f)));
            // Band 0 is at the bottom, counted up from the clip's lower edge at h - 8, with each
            // bar centred in its band. In a lane 80 px high a band is 8.125 px and a bar 4.875 px,
            // so band 0 starts at y 65.5.
            g.fillRoundedRectangle (bx, h - 8.0f - (float) (band + 1) * bandHeight + (bandHeight - barHeight) / 2.0f, barWidth, barHeight, 1.0f);
        }
    }
}

} // namespace gantrook::rewrite::shell
