// The playlist view's time axis: zoom, horizontal scrolling by buttons, wheel, ruler drag and the
// scroll bar, the ruler itself, the playhead that can follow playback and the reveal flash.
#include "PlaylistView.h"

#include "PlaylistRules.h"

#include <ui/shell/SharedUiClock.h>
#include <ui/widgets/Fonts.h>

#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
// Share of the visible width left in front of the playhead or a revealed range when the view jumps
// to it.
constexpr float followLead = 0.15f;
constexpr juce::uint32 reducedMotionIntervalMs = 500;
constexpr float reducedMotionJumpBeats = 4.0f;
constexpr int markHitDistance = 7;
constexpr int markHitHeight = 16;
const juce::Rectangle<int> compactToggle { 8, 6, 24, 22 };
} // namespace

int PlaylistView::headerWidth() const noexcept
{
    return playlistHeaderWidth (compact, getWidth());
}

// The content is narrower than the view when the lanes need a vertical scroll bar, so its width is
// preferred. Before the first layout it has no width and the view's own stands in.
int PlaylistView::timelineWidth() const noexcept
{
    const auto width = content.getWidth() > 0 ? content.getWidth() : getWidth();
    return juce::jmax (0, width - headerWidth());
}

float PlaylistView::maximumFirstBeatNow() const noexcept
{
    return maximumFirstBeat (view, (float) timelineWidth());
}

juce::Rectangle<int> PlaylistView::zoomOutButton() const noexcept
{
    return headerWidth() == wideHeaderWidth ? juce::Rectangle<int> (150, 7, 22, 20) : juce::Rectangle<int> (58, 7, 22, 20);
}

juce::Rectangle<int> PlaylistView::zoomReadout() const noexcept
{
    return headerWidth() == wideHeaderWidth ? juce::Rectangle<int> (172, 0, 44, 34) : juce::Rectangle<int> (80, 0, 44, 34);
}

juce::Rectangle<int> PlaylistView::zoomInButton() const noexcept
{
    return headerWidth() == wideHeaderWidth ? juce::Rectangle<int> (216, 7, 22, 20) : juce::Rectangle<int> (124, 7, 22, 20);
}

// ---- Layout -------------------------------------------------------------------------------------

void PlaylistView::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto header = headerWidth();
    // Measured from the view's full width, not timelineWidth(), because the content still has its
    // previous size until layOutLanes runs.
    const auto scrollable = maximumFirstBeat (view, (float) juce::jmax (0, w - header)) > 0.0f;
    scrollBar.setBounds (header, h - 12, juce::jmax (0, w - header), 12);
    scrollBar.setVisible (scrollable);
    scrollBar.setEnabled (scrollable);
    scrollBar.toFront (false);
    // With the whole length visible there is nowhere to scroll, so the view returns to beat 0 and
    // following is switched back on.
    if (! scrollable)
    {
        view.firstBeat = 0.0f;
        follow = true;
    }

    // Sets the content's width, which timelineWidth() reads, so it must run before the scroll bar
    // and playhead are updated.
    layOutLanes (w, h);

    updateScrollBar();
    playheadOverlay->setBounds (0, 0, w, h);
    // The flash was placed for the old geometry, so it is hidden instead of being moved.
    if (flash != nullptr)
        flash->setVisible (false);
    // A wider view has a smaller last first beat. Clamping comes before the playhead and toolbar
    // updates, since both are placed from the first beat.
    view.firstBeat = view.firstBeat < 0.0f ? 0.0f : juce::jmin (view.firstBeat, maximumFirstBeat (view, (float) juce::jmax (0, w - header)));
    updatePlayhead();
    updateClipToolbar();
}

void PlaylistView::refreshAll()
{
    repaint();
    updatePlayhead();
    overlay.repaint();
    updateClipToolbar();
    updateScrollBar();
}

void PlaylistView::updateScrollBar()
{
    // While this is set scrollBarMoved returns at once, so a range written here is not taken for a
    // user's scroll and does not change follow.
    const juce::ScopedValueSetter<bool> guard (updatingScrollBar, true);
    const auto width = (float) timelineWidth();
    if (width > 0.0f && maximumFirstBeatNow() > 0.0f)
    {
        scrollBar.setVisible (true);
        scrollBar.setEnabled (true);
        scrollBar.setRangeLimits ({ 0.0, (double) view.length }, juce::dontSendNotification);
        scrollBar.setCurrentRange ({ (double) view.firstBeat, (double) (view.firstBeat + width / view.pixelsPerBeat()) }, juce::dontSendNotification);
        // The range is in beats, so this step is 4 px whatever the zoom: at 8 px per beat it is
        // half a beat.
        scrollBar.setSingleStepSize (4.0 / view.pixelsPerBeat());
        return;
    }
    scrollBar.setVisible (false);
    scrollBar.setEnabled (false);
    // A range that is shown completely leaves the hidden bar with nothing to scroll.
    scrollBar.setRangeLimits ({ 0.0, 1.0 }, juce::dontSendNotification);
    scrollBar.setCurrentRange ({ 0.0, 1.0 }, juce::dontSendNotification);
    follow = true;
}

void PlaylistView::scrollBarMoved (juce::ScrollBar* bar, double newRangeStart)
{
    if (bar != &scrollBar || updatingScrollBar)
        return;
    view.firstBeat = (float) newRangeStart;
    view.clampFirstBeat ((float) timelineWidth());
    afterUserScroll();
}

// Common end of the user's scrolling by bar, wheel and ruler drag. Leaving the end of the timeline
// stops the view from following playback, and scrolling back to the end starts it again.
void PlaylistView::afterUserScroll()
{
    follow = isScrolledToEnd();
    scrollBar.showBriefly();
    refreshAll();
}

bool PlaylistView::isScrolledToEnd() const
{
    // The small tolerance absorbs float rounding from the clamping. A timeline without width
    // counts as being at the end, so following stays on until there is a layout.
    return timelineWidth() <= 0 || view.firstBeat >= maximumFirstBeatNow() - 0.001f;
}

// ---- Zoom, length, marks ------------------------------------------------------------------------

void PlaylistView::zoomBy (int step, float anchorX)
{
    // Zoom is an index from 0 to 3. A step past either end gives the same index and returns
    // without touching the scroll position.
    const auto zoom = juce::jlimit (0, 3, view.zoom + step);
    if (zoom == view.zoom)
        return;
    // Must come before the new zoom is stored, because the calculation needs the old scale from
    // the view and the new one from the index.
    view.firstBeat = zoomedFirstBeat (view, zoom, anchorX, (float) timelineWidth());
    view.zoom = zoom;
    resized();
    refreshAll();
}

void PlaylistView::setTimelineLength (float beats)
{
    if (std::abs (beats - view.length) < 0.001f)
        return;
    view.length = juce::jmax (beats, TimelineView::minimumLength);
    // Clamped against the new length, so shortening the timeline pulls the view back.
    view.firstBeat = juce::jlimit (0.0f, maximumFirstBeatNow(), view.firstBeat);
    // Follow is only ever switched on here. When the timeline grows, a view that was following
    // keeps doing so although it is no longer at the end.
    if (isScrolledToEnd())
        follow = true;
    repaint (rulerStrip());
    updateScrollBar();
}

void PlaylistView::setRulerMarks (std::vector<RulerMark> marks)
{
    rulerMarks = std::move (marks);
    if (getWidth() > 0 && getHeight() > 0)
        repaint (rulerStrip());
}

void PlaylistView::setReduceMotion (bool shouldReduce)
{
    reduceMotion = shouldReduce;
    scrollBar.setReduceMotion (shouldReduce);
    // Forgets the last update time so the interval test in setPlayhead starts afresh.
    lastPlayheadUpdateMs = 0;
}

// ---- Playhead and reveal ------------------------------------------------------------------------

void PlaylistView::setPlayhead (float beat, bool isPlaying)
{
    // Stored before the reduced motion test, so a scroll or resize that redraws the line uses the
    // latest beat even when this call is skipped.
    playing = isPlaying;
    playheadBeat = juce::jmax (beat, 0.0f);
    if (reduceMotion)
    {
        const auto now = sharedUiClockMs();
        // An update is dropped only when it is both soon and near: 200 ms later and 1 beat on is
        // skipped, while a jump of 4 beats is drawn at once.
        if (now - lastPlayheadUpdateMs < reducedMotionIntervalMs && std::abs (beat - lastDrawnBeat) < reducedMotionJumpBeats)
            return;
        lastPlayheadUpdateMs = now;
    }
    lastDrawnBeat = beat;

    const auto width = (float) timelineWidth();
    if (playing && follow && width > 0.0f)
    {
        // The view stands still while the playhead crosses it and jumps only once the line has
        // left on either side.
        const auto px = (beat - view.firstBeat) * view.pixelsPerBeat();
        if (px > width || px < 0.0f)
        {
            // Leaves the playhead 15% in from the left. With 100 beats visible and the playhead at
            // 130, the first beat becomes 115, then the clamp applies.
            view.firstBeat = beat - width / view.pixelsPerBeat() * followLead;
            view.clampFirstBeat (width);
            scrollBar.showBriefly();
            refreshAll();
            // refreshAll has already moved the playhead line.
            return;
        }
    }
    updatePlayhead();
}

void PlaylistView::updatePlayhead()
{
    const auto px = (playheadBeat - view.firstBeat) * view.pixelsPerBeat();
    // A playhead outside the timeline part becomes -1, which the overlay's paint and the strips
    // below treat as nothing to draw.
    const auto x = px >= 0.0f && px <= (float) timelineWidth() ? (float) headerWidth() + px : -1.0f;
    auto& line = *playheadOverlay;
    const auto old = line.x;
    // Moves of less than a quarter pixel are not worth a repaint.
    if (std::abs (x - old) < 0.25f)
        return;
    line.x = x;
    // Only narrow strips at the old and new places are repainted, not the whole overlay. For x =
    // 100 the strip runs from 94 to 107, enough for the head, which reaches 4 px left and 5 px
    // right of x.
    const auto strip = [&line] (float at)
    {
        const auto left = juce::jmax (0, (int) at - 6);
        line.repaint (left, 0, juce::jmin (line.getWidth(), (int) at + 7) - left, line.getHeight());
    };
    if (old >= 0.0f)
        strip (old);
    if (x >= 0.0f)
        strip (x);
}

// Scrolls only if part of the range is out of sight, then flashes it. It does not pass through
// afterUserScroll, so follow is not worked out again from the new position.
void PlaylistView::revealRange (int laneKey, float startBeat, float endBeat)
{
    const auto width = (float) timelineWidth();
    const auto visible = width / view.pixelsPerBeat();
    if (startBeat < view.firstBeat || endBeat > view.firstBeat + visible)
    {
        const auto b = startBeat - followLead * visible;
        const auto first = b < 0.0f ? 0.0f : juce::jmin (b, juce::jmax (0.0f, view.length - visible));
        if (first != view.firstBeat)
        {
            view.firstBeat = first;
            refreshAll();
        }
    }

    // Looked up after scrolling, because the flash is placed from the new first beat. An unknown
    // key still scrolls but shows no flash.
    auto* lane = findLaneByKey (laneKey);
    if (lane == nullptr)
        return;
    const auto area = revealFlashBounds (view, headerWidth(), getLocalArea (lane, lane->getLocalBounds()), startBeat, endBeat);
    if (area.isEmpty() || palette == nullptr)
        return;
    // Created on the first reveal and reused. It is added hidden, so nothing shows before it has a
    // colour and bounds.
    if (flash == nullptr)
    {
        flash = std::make_unique<RevealFlash>();
        addChildComponent (*flash);
    }
    flash->colour = palette->lane (lane->getSpec().colourIndex);
    flash->setBounds (area);
    flash->setVisible (true);
    // Starting a running timer restarts its count, so a second reveal gets its full time.
    flash->startTimer (RevealFlash::lifetimeMs);
    flash->repaint();
    flash->toFront (false);
}

void PlaylistView::PlayheadOverlay::paint (juce::Graphics& g)
{
    if (palette == nullptr || x < 0.0f)
        return;
    const auto accent = (*palette)[tokens::colour::accent];
    g.setColour (accent.withAlpha ((juce::uint8) 0xd9));
    g.fillRect (x, 0.0f, 1.0f, (float) getHeight());
    juce::Path head;
    // The tip sits at x + 0.5, the middle of the 1 px line. A wider head would also need wider
    // strips in updatePlayhead.
    head.addTriangle (x - 4.0f, 0.0f, x + 5.0f, 0.0f, x + 0.5f, 7.0f);
    g.setColour (accent);
    g.fillPath (head);
}

void PlaylistView::RevealFlash::paint (juce::Graphics& g)
{
    g.setColour (colour.withAlpha ((juce::uint8) 0x2e));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (colour.withAlpha ((juce::uint8) 0x8c));
    // The half pixel inset keeps the 1 px outline inside the component's bounds.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (getWidth() - 1, 0), (float) juce::jmax (getHeight() - 1, 0), 4.0f, 1.0f);
}

// ---- Pointer and wheel --------------------------------------------------------------------------

void PlaylistView::mouseDown (const juce::MouseEvent& event)
{
    const auto at = event.getPosition();
    // The toggle and zoom buttons return before the selection is cleared, so using them keeps the
    // selected clip.
    if (compactToggle.contains (at))
    {
        compact = ! compact;
        resized();
        refreshAll();
        return;
    }
    const auto width = timelineWidth();
    if (zoomOutButton().contains (at))
    {
        zoomBy (-1, (float) width * 0.5f);
        return;
    }
    if (zoomInButton().contains (at))
    {
        zoomBy (1, (float) width * 0.5f);
        return;
    }

    // Any other press that reaches the view itself drops the selection, including one that goes on
    // to hit a mark or start a ruler drag.
    if (std::any_of (lanes.begin(), lanes.end(), [] (const PlaylistLane* lane) { return lane->selectedClip() >= 0; }))
    {
        for (auto* lane : lanes)
            lane->clearSelection();
        updateClipToolbar();
    }

    const auto header = headerWidth();
    const auto onTimeline = at.x >= header && at.x < header + width;
    // Walked backwards because paintRuler draws the marks in order: where two overlap, the one
    // drawn last and on top gets the click. Without a handler the press can start a drag instead.
    if (onTimeline && at.y >= 0 && at.y <= markHitHeight && onMarkerClicked)
        for (auto it = rulerMarks.rbegin(); it != rulerMarks.rend(); ++it)
        {
            // Bars count from zero, so bar 3 lies at beat 12.
            const auto x = ((float) it->bar * 4.0f - view.firstBeat) * view.pixelsPerBeat() + (float) header;
            // A mark whose centre has scrolled under the header cannot be hit, even if its edge
            // still shows.
            if (x >= (float) header && std::abs ((float) at.x - x) <= (float) markHitDistance)
            {
                onMarkerClicked (it->id);
                return;
            }
        }

    if (onTimeline && at.y >= 0 && at.y < rulerHeightPx)
    {
        dragStartFirstBeat = view.firstBeat;
        rulerDragging = true;
    }
}

void PlaylistView::mouseDrag (const juce::MouseEvent& event)
{
    if (! rulerDragging)
        return;
    // Always measured from the press, not the previous event, so rounding to whole pixels does not
    // add up. Dragging 80 px right at 8 px per beat shows a start 10 beats earlier.
    const auto first = dragStartFirstBeat - (float) juce::roundToInt (event.position.x - event.mouseDownPosition.x) / view.pixelsPerBeat();
    view.firstBeat = first < 0.0f ? 0.0f : juce::jmin (first, maximumFirstBeatNow());
    afterUserScroll();
}

void PlaylistView::mouseUp (const juce::MouseEvent&)
{
    rulerDragging = false;
}

void PlaylistView::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    handleWheel (event, wheel);
}

void PlaylistView::scrollTimelineBy (float wheelUnits)
{
    const auto visible = (float) timelineWidth() / view.pixelsPerBeat();
    // One wheel unit moves a quarter of the visible beats, and positive units go earlier: with 100
    // beats visible, 0.5 moves back 12.5.
    const auto b = view.firstBeat + visible * -wheelUnits * 0.25f;
    view.firstBeat = b < 0.0f ? 0.0f : juce::jmin (b, maximumFirstBeatNow());
    afterUserScroll();
}

// Also called for wheel events over lanes, which wireLane first converts to this view's
// coordinates. The position must be relative to the view for the zoom anchor to be right.
void PlaylistView::handleWheel (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const auto dx = wheel.deltaX;
    const auto dy = wheel.deltaY;
    const auto zoomAroundPointer = [&]
    {
        // A pointer over the headers zooms around the timeline's left edge.
        const auto anchor = juce::jlimit (0.0f, (float) timelineWidth(), event.position.x - (float) headerWidth());
        zoomBy (dy > 0.0f ? 1 : -1, anchor);
    };

    // The order decides which gesture wins: mostly horizontal motion scrolls time, then Shift
    // turns vertical motion into the same. Ctrl zooms, and a plain wheel scrolls the lanes only if
    // they overflow, otherwise it zooms too.
    if (std::abs (dx) > std::abs (dy))
        scrollTimelineBy (dx);
    else if (event.mods.isShiftDown())
        scrollTimelineBy (dy);
    else if (std::abs (dy) < 0.0001f)
        return;
    else if (event.mods.isCtrlDown())
        zoomAroundPointer();
    else if (content.getHeight() > viewport.getHeight())
    {
        // One unit is three lanes of minimum height, so 0.5 gives 0.5 * 3 * 52 = 78 px.
        const auto step = (int) std::nearbyint (dy * 3.0f * (float) minimumLaneHeight);
        const auto y = juce::jlimit (0, juce::jmax (0, content.getHeight() - viewport.getHeight()), viewport.getViewPositionY() - step);
        viewport.setViewPosition (viewport.getViewPositionX(), y);
        updateClipToolbar();
    }
    else
        zoomAroundPointer();
}

// ---- Ruler --------------------------------------------------------------------------------------

void PlaylistView::paintRuler (juce::Graphics& g)
{
    using namespace tokens::colour;
    // The palette must be set; paint checks that before calling.
    const auto& p = *palette;
    const auto w = getWidth();
    const auto header = headerWidth();
    const auto normal = header == wideHeaderWidth;

    g.setColour (p[raisedBackground]);
    g.fillRect (0, 0, w, rulerHeightPx);
    g.setColour (p[border]);
    g.fillRect (0, 33, w, 1);
    g.fillRect (header - 1, 0, 1, rulerHeightPx);

    g.setColour (p[surfaceHover]);
    g.fillRoundedRectangle (compactToggle.toFloat(), 5.0f);
    g.setColour (p[borderStrong]);
    g.drawRoundedRectangle (8.5f, 6.5f, 23.0f, 21.0f, 5.0f, 1.0f);
    juce::Path chevron;
    // The chevron points right when compact and left otherwise, showing which way the header's
    // edge will move.
    const auto tip = compact ? 22.0f : 18.0f;
    const auto tail = compact ? 14.0f : 26.0f;
    chevron.startNewSubPath (tail, 13.0f);
    chevron.lineTo (tip, 17.0f);
    chevron.lineTo (tail, 21.0f);
    g.setColour (p[textMuted]);
    g.strokePath (chevron, juce::PathStrokeType (1.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    g.fillRect (compact ? 13.0f : 26.0f, 12.0f, 1.5f, 10.0f);

    // The narrow header places its zoom buttons from x = 58, where this title would be.
    if (normal)
    {
        g.setFont (widgets::sansFont (12.32f, true));
        g.drawText ("SESSION", 40, 0, 80, rulerHeightPx, juce::Justification::centredLeft, true);
    }

    g.setFont (widgets::sansFont (13.44f));
    for (const auto& [area, label] : { std::pair { zoomOutButton(), juce::String::fromUTF8 ("\xe2\x88\x92") }, std::pair { zoomInButton(), juce::String ("+") } })
    {
        g.setColour (p[border]);
        g.drawRoundedRectangle (area.toFloat().reduced (0.5f), 4.0f, 1.0f);
        g.setColour (p[textSecondary]);
        g.drawText (label, area, juce::Justification::centred, false);
    }
    g.setColour (p[textMuted]);
    g.setFont (widgets::monoFont (12.32f));
    g.drawText (zoomReadoutText (view.zoom), zoomReadout(), juce::Justification::centred, false);

    const auto width = timelineWidth();
    // Keeps ticks, numbers and marks from being drawn over the header part, and is undone when the
    // method ends.
    juce::Graphics::ScopedSaveState clipped (g);
    g.reduceClipRegion (header, 0, width, rulerHeightPx);
    const auto pps = view.pixelsPerBeat();
    const auto step = rulerLabelStep (pps);
    // A quarter turns beats into bars, and rounding outwards includes bars cut by the edges. From
    // beat 10 with 100 beats visible the loop runs from bar 2 to bar 28.
    const auto lastBar = (int) std::ceil ((view.firstBeat + (float) width / pps) * 0.25f);
    for (auto bar = juce::jmax (0, (int) std::floor (view.firstBeat * 0.25f)); bar <= lastBar; ++bar)
    {
        const auto x = (4.0f * (float) bar - view.firstBeat) * pps + (float) header;
        g.setColour (p[borderStrong]);
        g.fillRect (x, 28.0f, 1.0f, 6.0f);
        // Steps count from bar 0 while the text counts from 1, so a step of 4 writes 1, 5, 9.
        // Scrolling therefore never changes which bars carry a number.
        if (bar % step == 0)
        {
            g.setColour (p[textMuted]);
            g.drawText (juce::String (bar + 1), (int) x - 20, 6, 40, 12, juce::Justification::centred, false);
        }
    }

    for (const auto& mark : rulerMarks)
    {
        const auto x = ((float) mark.bar * 4.0f - view.firstBeat) * pps + (float) header;
        // The turned square reaches about 6.4 px from its centre, so the 8 px margin keeps marks
        // that are still partly visible.
        if (x < (float) header - 8.0f || x > (float) (header + width) + 8.0f)
            continue;
        juce::Path diamond;
        diamond.addRoundedRectangle (-4.5f, -4.5f, 9.0f, 9.0f, 2.0f);
        g.setColour (palette->lane (mark.colourIndex));
        // Turned around the origin first and moved afterwards; the other order would swing the
        // mark away from its bar. Its lowest point is near y = 15, within the height mouseDown
        // accepts.
        g.fillPath (diamond, juce::AffineTransform::rotation (juce::MathConstants<float>::pi * 0.25f).translated (x, 8.5f));
    }
}

} // namespace gantrook::rewrite::shell
