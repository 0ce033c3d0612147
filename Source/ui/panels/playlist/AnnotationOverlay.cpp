/*
 * Lets the user draw, erase and clear freehand strokes on top of the playlist lanes, and shows
 * those of peers. A point is stored as a beat, a lane key and a fraction of the row's height, so
 * strokes follow scrolling, zooming and lanes that move. Mouse input is converted by
 * screenToPoint() and painting goes back through pointToScreen(). The user's own strokes are kept
 * under author 0 and reported through callbacks; peers' edits arrive through applyStrokeEdit()
 * under their author numbers.
 */
#include "AnnotationOverlay.h"

#include <ui/widgets/Fonts.h>

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
constexpr float minimumStep = 3.0f;
constexpr float maximumBeat = 1000000.0f;

// Projects the point onto the line and clamps to the segment's ends. From (0,0) to (10,0), the
// point (14,3) projects to 1.4, is clamped to 1 and lies 5 away from the end. A segment of almost
// no length is treated as a point, which avoids dividing by zero.
float distanceToSegment (juce::Point<float> p, juce::Point<float> a, juce::Point<float> b)
{
    const auto d = b - a;
    const auto lengthSquared = d.x * d.x + d.y * d.y;
    if (std::sqrt (lengthSquared) < 0.001f)
        return p.getDistanceFrom (a);
    const auto t = juce::jlimit (0.0f, 1.0f, ((p.x - a.x) * d.x + (p.y - a.y) * d.y) / lengthSquared);
    return p.getDistanceFrom (a + d * t);
}

AnnotationOverlay::LaneKey keyOf (const AnnotationPoint& point)
{
    return { (std::int32_t) point.lanePeer, point.stream, point.kind };
}
} // namespace

AnnotationOverlay::AnnotationOverlay()
{
    setOpaque (false);
}

juce::String AnnotationOverlay::toolLabel (int index)
{
    switch (index)
    {
        case 0: return juce::String::fromUTF8 ("\xe2\x9c\x8e Draw");
        case 1: return juce::String::fromUTF8 ("\xe2\x8c\xab Erase mine");
        default: return "Clear";
    }
}

int AnnotationOverlay::toolButtonWidth (const juce::String& label)
{
    // The font must match the one paint() uses for the labels, or the text would not fit its 8 px
    // of padding on each side.
    return widgets::textWidth (widgets::sansFont (13.44f), label) + 16;
}

juce::Rectangle<int> AnnotationOverlay::toolButton (int index) const
{
    // Adds up the widths of the buttons before this one. paint() and pressStrip() both use the
    // result, so the drawn and the pressable areas are the same.
    auto x = 10;
    for (int i = 0; i < index; ++i)
        x += toolButtonWidth (toolLabel (i)) + 8;
    return { x, getHeight() - 24, toolButtonWidth (toolLabel (index)), 20 };
}

// ---- State --------------------------------------------------------------------------------------

void AnnotationOverlay::setMode (int newMode)
{
    if (mode == newMode)
        return;
    mode = newMode;
    setMouseCursor (mode == draw ? juce::MouseCursor::CrosshairCursor
                                 : (mode == erase ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor));
    // The mode shows only in the strip's buttons, so the strokes above don't need repainting.
    const auto top = juce::jmax (stripTop(), 0);
    repaint (0, top, getWidth(), getHeight() - top);
}

void AnnotationOverlay::setActive (bool shouldBeActive)
{
    setVisible (shouldBeActive);
    setMode (shouldBeActive ? draw : off);
    // A stroke in progress is discarded without being stored or reported; otherwise a later
    // mouse-up would still finish it.
    if (drawing)
    {
        drawing = false;
        current.clear();
    }
}

void AnnotationOverlay::applyStrokeEdit (unsigned author, const engine::WireProtocol::AnnotationMsg& message)
{
    using Msg = engine::WireProtocol::AnnotationMsg;
    auto changed = false;
    switch (message.action)
    {
        case Msg::addStroke: changed = strokes.add ((std::int32_t) author, message.strokeId, message.points); break;
        case Msg::removeStroke: changed = strokes.remove ((std::int32_t) author, message.strokeId); break;
        case Msg::removeAllStrokes: changed = strokes.removeAuthor ((std::int32_t) author); break;
        default: break;
    }
    // Edits are stored while the overlay is hidden too, so peers' strokes are there when it is
    // shown again.
    if (changed && isVisible())
        repaintStrokes();
}

// ---- Mapping ------------------------------------------------------------------------------------

AnnotationOverlay::Row AnnotationOverlay::rowOf (int index) const
{
    // The real lane bounds come first. If they are missing or have no height, the area is split
    // evenly: 300 px over 4 lanes gives rows of 75 px. The lower limits of 1 prevent a division by
    // zero and rows without height.
    if (laneBounds)
    {
        const auto r = laneBounds (index);
        if (r.getHeight() >= 1)
            return { (float) r.getY(), (float) r.getHeight() };
    }
    const auto rowHeight = juce::jmax (strokeAreaHeight() / juce::jmax (lanes(), 1), 1);
    return { (float) (index * rowHeight), (float) rowHeight };
}

bool AnnotationOverlay::laneShown (const AnnotationPoint& point) const
{
    return indexOfLane (keyOf (point)) >= 0;
}

// A point whose lane is not shown lands in the first row, so eraseAt() and drawStroke() check
// laneShown() beforehand. At 20 px per beat with the view starting at beat 4, beat 8 lies 80 px
// right of the inset.
juce::Point<float> AnnotationOverlay::pointToScreen (const AnnotationPoint& point) const
{
    const auto x = timeline == nullptr ? (float) leftInset : (float) leftInset + (point.beat - timeline->firstBeat) * pixelsPerBeat();
    const auto index = juce::jlimit (0, juce::jmax (lanes() - 1, 0), juce::jmax (indexOfLane (keyOf (point)), 0));
    const auto row = rowOf (index);
    return { x, row.top + row.height * juce::jlimit (0.0f, 1.0f, point.y) };
}

AnnotationPoint AnnotationOverlay::screenToPoint (juce::Point<float> position) const
{
    AnnotationPoint point;
    if (timeline != nullptr)
        point.beat = juce::jlimit (0.0f, maximumBeat, (position.x - (float) leftInset) / pixelsPerBeat() + timeline->firstBeat);

    const auto count = lanes();
    auto index = 0;
    auto row = rowOf (0);
    // Walks down to the first row whose bottom lies below the position. Positions under the last
    // row stay in that row with y clamped to 1, and a position in a gap between rows goes to the
    // next row with y at 0.
    while (position.y >= row.top + row.height && index + 1 < count)
        row = rowOf (++index);
    point.y = row.height < 1.0f ? 0.0f : juce::jlimit (0.0f, 1.0f, (position.y - row.top) / row.height);

    const auto key = laneKeyAt ? laneKeyAt (index) : LaneKey {};
    point.lanePeer = (std::uint32_t) key.peer;
    point.stream = key.sub;
    point.kind = key.kind;
    return point;
}

// ---- Input --------------------------------------------------------------------------------------

bool AnnotationOverlay::hitTest (int x, int y)
{
    // The tool strip takes presses in every mode, so a tool can be chosen again after switching
    // off. Elsewhere, with no tool active or left of the inset, the press goes through to what
    // lies beneath.
    if (y >= stripTop() && y < getHeight())
        return true;
    return mode != off && x >= leftInset && y < strokeAreaHeight();
}

void AnnotationOverlay::mouseDown (const juce::MouseEvent& event)
{
    const auto at = event.position;
    // The strip is checked first, so pressing a tool button doesn't also start a stroke or erase
    // one.
    if (event.y >= stripTop())
    {
        pressStrip (event.getPosition());
        return;
    }
    if (mode == draw)
    {
        drawing = true;
        current.clear();
        current.push_back (screenToPoint (at));
        lastAccepted = at;
    }
    else if (mode == erase)
        eraseAt (at);
}

void AnnotationOverlay::mouseDrag (const juce::MouseEvent& event)
{
    if (! drawing)
        return;
    const auto at = event.position;
    // The distance is measured from the last stored point, not the last event, so slow movement
    // still adds up to a new point. Once the stroke is full, further movement is ignored and the
    // mouse-up finishes it as usual.
    if (at.getDistanceFrom (lastAccepted) < minimumStep || current.size() >= StrokeList::maxPoints)
        return;
    current.push_back (screenToPoint (at));
    // Repaints just the new segment; the extra 4 px cover the line's width and its rounded ends.
    const auto changed = juce::Rectangle<float> (lastAccepted, at).expanded (4.0f);
    lastAccepted = at;
    repaint (changed.getSmallestIntegerContainer());
}

void AnnotationOverlay::mouseUp (const juce::MouseEvent&)
{
    if (! drawing)
        return;
    drawing = false;
    // A press without movement leaves one point, which is stored as a stroke and drawn as a dot.
    auto points = std::move (current);
    current.clear();
    addOwnStroke (std::move (points));
}

std::uint32_t AnnotationOverlay::addOwnStroke (std::vector<AnnotationPoint> points)
{
    if (points.empty())
        return 0;
    // An id of 0 is returned for an empty stroke and also used when no id source is set. The
    // stroke is in the list before the callback reports it.
    const auto id = nextStrokeId ? nextStrokeId() : 0u;
    strokes.add (0, id, points);
    if (onStrokeFinished)
        onStrokeFinished (id, points);
    repaintStrokes();
    return id;
}

void AnnotationOverlay::pressStrip (juce::Point<int> at)
{
    // Pressing the active tool again switches it off, which leaves the strokes visible and lets
    // presses reach the lanes.
    if (toolButton (0).contains (at))
        setMode (mode == draw ? off : draw);
    else if (toolButton (1).contains (at))
        setMode (mode == erase ? off : erase);
    else if (toolButton (2).contains (at))
        clearAll();
}

void AnnotationOverlay::eraseAt (juce::Point<float> at)
{
    const auto& list = strokes.strokes();
    // paint() draws from the front of the list, so searching from the back finds the topmost
    // stroke first. One press erases at most one stroke.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
    {
        // Strokes of peers can't be erased from here.
        if (it->author != 0)
            continue;
        // drawStroke() leaves out a stroke with any point on a lane not shown, so it must not be
        // hit here either.
        if (std::any_of (it->points.begin(), it->points.end(), [this] (const AnnotationPoint& p) { return ! laneShown (p); }))
            continue;

        auto hit = false;
        if (it->points.size() == 1)
            hit = at.getDistanceFrom (pointToScreen (it->points.front())) <= eraseDistance;
        for (size_t i = 1; i < it->points.size() && ! hit; ++i)
            hit = distanceToSegment (at, pointToScreen (it->points[i - 1]), pointToScreen (it->points[i])) <= eraseDistance;
        if (! hit)
            continue;

        // The id is copied and the loop left right after the removal, because removing changes the
        // list that the iterator points into.
        const auto id = it->strokeId;
        strokes.remove (0, id);
        if (onStrokeErased)
            onStrokeErased (id);
        repaintStrokes();
        return;
    }
}

void AnnotationOverlay::clearAll()
{
    if (onClearRequested)
        onClearRequested();
    // The record sent for this makes every peer drop this user's strokes only; dropping the same
    // here keeps every view showing the same marks.
    strokes.removeAuthor (0);
    repaintStrokes();
}

// ---- Painting -----------------------------------------------------------------------------------

juce::Colour AnnotationOverlay::strokeColour (int author) const
{
    if (palette == nullptr)
        return juce::Colours::white;
    if (author == 0)
        return (*palette)[tokens::colour::accent];
    // Author 1 gets the first lane colour and author 12 the twelfth; higher numbers share the
    // twelfth.
    return (*palette)[tokens::colour::firstLane + juce::jlimit (0, 11, author - 1)];
}

void AnnotationOverlay::drawStroke (juce::Graphics& g, const std::vector<AnnotationPoint>& points, juce::Colour colour) const
{
    // One point on a lane not shown hides the whole stroke, as pointToScreen() would otherwise
    // pull that point up into the first row.
    if (points.empty() || std::any_of (points.begin(), points.end(), [this] (const AnnotationPoint& p) { return ! laneShown (p); }))
        return;
    g.setColour (colour.withAlpha ((juce::uint8) 217));
    if (points.size() == 1)
    {
        const auto at = pointToScreen (points.front());
        g.fillEllipse (at.x - 2.0f, at.y - 2.0f, 4.0f, 4.0f);
        return;
    }
    juce::Path path;
    // A path stores three values for each point here: a marker, x and y.
    path.preallocateSpace ((int) points.size() * 3);
    path.startNewSubPath (pointToScreen (points.front()));
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo (pointToScreen (points[i]));
    g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void AnnotationOverlay::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    using namespace tokens::colour;
    const auto& p = *palette;
    const auto w = getWidth();
    const auto h = getHeight();
    {
        juce::Graphics::ScopedSaveState saved (g);
        // Keeps strokes off the area left of the inset and off the tool strip. The saved state
        // ends with this block, so the strip is painted over the full width.
        g.reduceClipRegion (leftInset, 0, juce::jmax (w - leftInset, 0), strokeAreaHeight());
        const auto first = timeline == nullptr ? 0.0f : timeline->firstBeat;
        // The visible beat range lets strokes entirely outside the view be skipped before their
        // points are mapped.
        const auto last = timeline == nullptr ? 0.0f : first + (float) juce::jmax (w - leftInset, 0) / pixelsPerBeat();
        for (const auto& stroke : strokes.strokes())
            if (stroke.maxBeat >= first && stroke.minBeat <= last)
                drawStroke (g, stroke.points, strokeColour (stroke.author));
        // Drawn after the stored strokes, so the one in progress lies on top.
        if (drawing)
            drawStroke (g, current, p[accent]);
    }

    g.setColour (p[raisedBackground]);
    g.fillRect (0, h - stripHeight, w, stripHeight);
    g.setColour (p[border]);
    g.fillRect (0, h - stripHeight, w, 1);

    g.setFont (widgets::sansFont (13.44f));
    for (int i = 0; i < 3; ++i)
    {
        const auto area = toolButton (i);
        const auto on = (i == 0 && mode == draw) || (i == 1 && mode == erase);
        if (on)
        {
            g.setColour (p[surface]);
            g.fillRoundedRectangle (area.toFloat(), 4.0f);
        }
        g.setColour (on ? p[borderStrong] : p[border]);
        g.drawRoundedRectangle (area.toFloat().reduced (0.5f), 4.0f, 1.0f);
        g.setColour (on ? p[textPrimary] : p[textMuted]);
        g.drawText (toolLabel (i), area, juce::Justification::centred, true);
    }

    const auto hintX = toolButton (2).getRight() + 8;
    const auto hintWidth = juce::jmax (w - 10, 0) - hintX;
    // On a narrow overlay the buttons use up the width, and the hint is left out.
    if (hintWidth >= 1)
    {
        g.setColour (p[textMuted]);
        g.drawText (juce::String::fromUTF8 ("overlay: visible \xc2\xb7 header \xe2\x9c\x8e hides it"), hintX, h - stripHeight, hintWidth, stripHeight,
                    juce::Justification::centredRight, true);
    }
}

} // namespace gantrook::rewrite::shell
