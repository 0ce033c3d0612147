#pragma once

#include "AnnotationStrokes.h"
#include "TimelineView.h"

#include <ui/shell/Region.h>

#include <functional>

namespace gantrook::rewrite::shell
{
/** The transparent layer over the playlist's lanes where collaborators draw freehand marks that
    every peer sees on the same beats of the same lanes, with a tool strip along its bottom edge.
    It reports the user's own strokes through callbacks and takes the peers' through
    applyStrokeEdit. */
class AnnotationOverlay : public Region
{
public:
    static constexpr int stripHeight = 28;
    static constexpr float eraseDistance = 6.0f;

    enum Mode { off = 0, draw = 1, erase = 2 };

    /** A lane's identity: peer, stream and kind. */
    struct LaneKey
    {
        std::int32_t peer = 0;
        std::uint16_t sub = 0;
        std::uint8_t kind = 0;

        bool operator== (const LaneKey& other) const noexcept { return peer == other.peer && sub == other.sub && kind == other.kind; }
        /** Peer in bits 0..31, sub in 32..47, kind in 48..55. */
        std::uint64_t packed() const noexcept { return (std::uint32_t) peer | ((std::uint64_t) sub << 32) | ((std::uint64_t) kind << 48); }
    };

    using Stroke = AnnotationStroke;
    using StrokeList = AnnotationStrokeList;

    AnnotationOverlay();

    void setMode (int newMode);
    int getMode() const noexcept { return mode; }
    /** Shows the overlay in draw mode or hides it; a stroke being drawn is dropped unreported. */
    void setActive (bool shouldBeActive);
    /** Applies a peer's record: add a stroke, remove one, or remove all of that peer's. */
    void applyStrokeEdit (unsigned author, const engine::WireProtocol::AnnotationMsg& message);
    void setLeftInset (int inset) { leftInset = inset; }
    void setTimeline (const TimelineView* newTimeline) { timeline = newTimeline; }

    /** Keeps a stroke of the user's and reports it, as the end of a drawn one does; returns its
        id, or 0 for a stroke without points. */
    std::uint32_t addOwnStroke (std::vector<AnnotationPoint> points);

    const StrokeList& strokeList() const noexcept { return strokes; }
    bool isDrawing() const noexcept { return drawing; }
    const std::vector<AnnotationPoint>& strokeInProgress() const noexcept { return current; }

    /** Where a point lies in the overlay, and which point a position means. */
    juce::Point<float> pointToScreen (const AnnotationPoint& point) const;
    AnnotationPoint screenToPoint (juce::Point<float> position) const;

    /** The tool strip's three buttons: Draw, Erase mine, Clear. */
    juce::Rectangle<int> toolButton (int index) const;
    static int toolButtonWidth (const juce::String& label);

    std::function<void (unsigned, const std::vector<AnnotationPoint>&)> onStrokeFinished;
    std::function<void (unsigned)> onStrokeErased;
    std::function<void()> onClearRequested;

    // The view answers these from its lanes in display order.
    std::function<int()> laneCount;
    std::function<juce::Rectangle<int> (int)> laneBounds;
    std::function<LaneKey (int)> laneKeyAt;
    std::function<int (LaneKey)> laneIndexOf;

    /** Where the ids of the user's strokes come from; the editor may hand it the processor's
        counter. Starts as a randomly seeded counter. */
    std::function<std::uint32_t()> nextStrokeId = randomlySeededStrokeIds();

    void paint (juce::Graphics& g) override;
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

private:
    struct Row
    {
        float top = 0.0f;
        float height = 0.0f;
    };

    static juce::String toolLabel (int index);
    int stripTop() const noexcept { return getHeight() - stripHeight; }
    int strokeAreaHeight() const noexcept { return juce::jmax (getHeight() - stripHeight, 1); }
    int lanes() const { return laneCount ? laneCount() : 0; }
    int indexOfLane (const LaneKey& key) const { return laneIndexOf ? laneIndexOf (key) : 0; }
    bool laneShown (const AnnotationPoint& point) const;
    Row rowOf (int index) const;
    float pixelsPerBeat() const noexcept { return timeline == nullptr ? 0.0f : timeline->pixelsPerBeat(); }

    void pressStrip (juce::Point<int> at);
    void eraseAt (juce::Point<float> at);
    void clearAll();
    void repaintStrokes() { repaint (0, 0, getWidth(), strokeAreaHeight()); }
    void drawStroke (juce::Graphics& g, const std::vector<AnnotationPoint>& points, juce::Colour colour) const;
    juce::Colour strokeColour (int author) const;

    StrokeList strokes;
    const TimelineView* timeline = nullptr;
    int leftInset = 0;
    int mode = off;
    std::vector<AnnotationPoint> current;
    juce::Point<float> lastAccepted;
    bool drawing = false;
};

} // namespace gantrook::rewrite::shell
