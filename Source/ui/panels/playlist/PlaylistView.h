/*
 * Gathers everything the shared timeline needs in one component: the lanes, the overlays above
 * them, the toolbar, the scroll bar and the single TimelineView that holds zoom, first beat and
 * length. Lane data comes in through setters, and the maps at the end of the class are keyed
 * either by lane key or by peer, so several lanes of one peer can share an entry. Events go out
 * through public std::function members. Code outside can read the time axis but has to change it
 * through the view's methods.
 */
#pragma once

#include "AnnotationOverlay.h"
#include "ClipToolbar.h"
#include "PlaylistLane.h"
#include "TimelineView.h"

#include <ui/shell/LaneFacts.h>
#include <ui/shell/Region.h>
#include <ui/shell/SlimScrollBar.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace gantrook::rewrite::shell
{
/** The session's lanes as rows on one shared timeline: a vertically scrolling stack of lanes under a
    34 px ruler, with the clip toolbar floating over the selected clip, the annotation overlay, the
    playhead line and the reveal flash. The editor hands it lane descriptions and lane data; the view
    forwards every lane event to one of its callbacks and never talks to the engine. */
class PlaylistView : public Region, private juce::ScrollBar::Listener
{
public:
    using SelectedClipInfo = PlaylistLane::SelectedClipInfo;
    using ClipHit = PlaylistLane::ClipHit;
    using ReceivingRanges = PlaylistLane::ReceivingRanges;

    /** One mark on the ruler, made for a chat message pinned to a bar. */
    struct RulerMark
    {
        std::uint64_t id = 0;
        // With four beats to a bar, bar 3 sits at beat 12. At the default zoom of 8 pixels per
        // beat and an unscrolled timeline, that is 96 px from the timeline's left edge.
        std::int32_t bar = 0;          // the mark sits at beat bar * 4
        std::int32_t colourIndex = -1; // -1 the accent
    };

    /** The lanes' viewport, telling the view when it scrolls. */
    class NotifyingViewport : public juce::Viewport
    {
    public:
        // Stays empty until assigned, and gets no rectangle: the receiver has to ask the viewport
        // for the new position itself. JUCE reports size changes of the visible area here as well
        // as scrolls, so it can also run during layout.
        std::function<void()> onVisibleAreaChanged;
        void visibleAreaChanged (const juce::Rectangle<int>&) override
        {
            if (onVisibleAreaChanged)
                onVisibleAreaChanged();
        }
    };

    /** The playhead line over the whole view; it takes no clicks. */
    class PlayheadOverlay : public juce::Component
    {
    public:
        // The overlay lies above the other children, so without this it would swallow their mouse
        // events. The second flag does the same for children of the overlay.
        PlayheadOverlay() { setInterceptsMouseClicks (false, false); }
        // Keeps the pointer and copies nothing, so the palette has to outlive its use here or be
        // replaced first.
        void setPalette (const tokens::Palette* newPalette)
        {
            palette = newPalette;
            repaint();
        }
        void paint (juce::Graphics& g) override;

        // A plain field: writing it does not redraw anything, so whoever moves the line must also
        // repaint the overlay.
        float x = -1.0f; // hidden below 0

    private:
        const tokens::Palette* palette = nullptr;
    };

    /** The short-lived highlight over a revealed range of a lane. */
    class RevealFlash : public juce::Component, public juce::Timer
    {
    public:
        static constexpr int lifetimeMs = 1200;
        RevealFlash() { setInterceptsMouseClicks (false, false); }
        void paint (juce::Graphics& g) override;
        void timerCallback() override
        {
            // A juce::Timer repeats until it is stopped, so stopping it here makes the flash a
            // one-shot. The component is only hidden, not deleted.
            stopTimer();
            setVisible (false);
        }

        juce::Colour colour;
    };

    PlaylistView();
    ~PlaylistView() override;

    // Lanes and their data.
    void setLanes (const juce::Array<LaneSpec>& laneSpecs);
    // The peaks are shared as const data, so handing them over costs one pointer and the view
    // cannot alter them.
    void setLaneWaveform (int laneKey, std::shared_ptr<const LanePeaks> peaks);
    void assignLaneWaveform (int laneKey, std::shared_ptr<const LanePeaks> peaks) { setLaneWaveform (laneKey, std::move (peaks)); }
    void setLaneReceivingRanges (int laneKey, const ReceivingRanges& ranges);
    void setLaneRemovedCount (int laneKey, int count);
    void setClipEdits (std::shared_ptr<const engine::ClipEdits> edits);
    // Takes a peer, not a lane key, as do the offset and the tempo mismatch below. Passing a lane
    // key here would file the data under the wrong entry.
    void setLanePinnedChunks (std::uint32_t peer, std::shared_ptr<const PinnedChunks> pinned);
    void setLaneOffset (std::uint32_t peer, double beats);
    void setLaneTempoMismatch (std::uint32_t peer, bool mismatch);
    void setCacheLoadState (int state);
    void setWorkingAlone (bool alone);
    bool isWorkingAlone() const noexcept { return workingAlone; }

    // Selection.
    void updateClipToolbar();
    SelectedClipInfo selectedClipInfo() const;
    // The lane still belongs to the `lanes` array. Do not keep the pointer across a change of the
    // lane list, because removing a lane from the array deletes it.
    PlaylistLane* findLaneByKey (int laneKey) const;
    /** The topmost lane of the peer (0 the instance itself), or none. */
    PlaylistLane* firstLaneOfPeer (std::uint32_t peer) const;
    bool anyLaneDragging() const;

    // The time axis.
    void setTimelineLength (float beats);
    void setPlayhead (float beat, bool playing);
    void revealRange (int laneKey, float startBeat, float endBeat);
    void setRulerMarks (std::vector<RulerMark> marks);
    void setReduceMotion (bool shouldReduce);
    void zoomBy (int step, float anchorX);
    bool isScrolledToEnd() const;
    void updatePlayhead();
    void updateScrollBar();
    void refreshAll();
    void handleWheel (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel);

    int headerWidth() const noexcept;
    int timelineWidth() const noexcept;
    // Const, so a caller can convert beats to pixels with it but cannot scroll or zoom behind the
    // view's back.
    const TimelineView& timeline() const noexcept { return view; }
    bool isCompact() const noexcept { return compact; }
    bool isFollowing() const noexcept { return follow; }

    // Children the editor and tests reach.
    int laneCount() const noexcept { return lanes.size(); }
    // OwnedArray answers an index out of range with a null pointer, so the result needs a check
    // unless the index is below laneCount().
    PlaylistLane* lane (int index) const noexcept { return lanes[index]; }
    AnnotationOverlay& annotations() noexcept { return overlay; }
    ClipToolbar& clipToolbar() noexcept { return toolbar; }
    NotifyingViewport& lanesViewport() noexcept { return viewport; }
    SlimScrollBar& timeScrollBar() noexcept { return scrollBar; }
    PlayheadOverlay& playhead() noexcept { return *playheadOverlay; }
    // A pointer, unlike the accessors above, because the flash may not exist; check it for null
    // before use.
    RevealFlash* revealFlash() const noexcept { return flash.get(); }

    // Callbacks.
    std::function<void (std::uint64_t)> onMarkerClicked;
    std::function<void (std::uint32_t, std::uint16_t, std::uint8_t, float)> onLaneGainChanged;
    std::function<void (std::uint32_t, std::uint16_t, std::uint8_t, bool)> onLaneMuteChanged;
    std::function<void (std::uint32_t, std::uint16_t, std::uint8_t, bool)> onLaneSoloChanged;
    std::function<void (std::uint32_t, std::uint16_t, std::uint8_t, bool)> onLaneCaptureChanged;
    std::function<void (std::uint32_t, juce::Point<int>)> onLaneHeaderClicked;
    std::function<void (const ClipHit&)> onClipDoubleClicked;
    std::function<void()> onLanesRebuilt;
    // The one callback that returns a value: it asks the owner for the toolbar's state for a clip
    // instead of reporting an event.
    std::function<ClipToolbar::State (const SelectedClipInfo&)> clipToolbarState;
    std::function<void (const SelectedClipInfo&)> onAuditionClip;
    std::function<void (const SelectedClipInfo&)> onRestoreTake;
    std::function<void (const SelectedClipInfo&, bool)> onTogglePin;
    std::function<void (const SelectedClipInfo&)> onDeleteClip;
    std::function<void (const SelectedClipInfo&, double)> onClipMoved;
    std::function<void (std::uint32_t, std::uint16_t, std::uint8_t)> onRestoreLane;

    void setPalette (const tokens::Palette* newPalette) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

private:
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;

    void wireLane (PlaylistLane& lane, const LaneSpec& laneSpec);
    void handOverStoredData (PlaylistLane& lane);
    void pruneStoredData (const juce::Array<LaneSpec>& laneSpecs);
    void installOverlayHooks();
    void installToolbarActions();
    void layOutLanes (int width, int height);
    bool hasMaterial() const;
    float maximumFirstBeatNow() const noexcept;
    void scrollTimelineBy (float wheelUnits);
    void afterUserScroll();
    void paintRuler (juce::Graphics& g);
    juce::Rectangle<int> zoomOutButton() const noexcept;
    juce::Rectangle<int> zoomInButton() const noexcept;
    juce::Rectangle<int> zoomReadout() const noexcept;
    // The strip shrinks with a very low view instead of running past its bottom: 300 by 500 px
    // gives a strip 34 px high, 300 by 20 px one of 20.
    juce::Rectangle<int> rulerStrip() const noexcept { return { 0, 0, getWidth(), juce::jmin (getHeight(), rulerHeightPx) }; }

    static constexpr int rulerHeightPx = 34;

    NotifyingViewport viewport;
    juce::Component content;
    SlimScrollBar scrollBar;
    AnnotationOverlay overlay;
    std::unique_ptr<PlayheadOverlay> playheadOverlay;
    ClipToolbar toolbar;
    std::unique_ptr<RevealFlash> flash;

    // Declared before `lanes` on purpose to be kept: members are destroyed in reverse order, so
    // the lanes, which read this through a pointer, go first.
    TimelineView view;
    juce::OwnedArray<PlaylistLane> lanes;
    juce::String currentSignature;
    juce::String lastLoggedSignature;
    // No real count is -1, so even an empty lane list differs from this starting value.
    int lastLoggedLaneCount = -1;

    std::map<int, std::shared_ptr<const LanePeaks>> waveforms;
    std::map<int, ReceivingRanges> receivingRanges;
    std::map<int, int> removedCounts;
    std::shared_ptr<const engine::ClipEdits> clipEdits;
    std::map<std::uint32_t, std::shared_ptr<const PinnedChunks>> pinnedChunks;
    std::map<std::uint32_t, double> laneOffsets;
    std::map<std::uint32_t, bool> tempoMismatch;
    int cacheLoadState = 0;
    bool workingAlone = true;

    bool compact = false;
    bool follow = true;
    bool updatingScrollBar = false;
    bool reduceMotion = false;
    float playheadBeat = 0.0f;
    bool playing = false;
    float lastDrawnBeat = -1.0f;
    // A 32-bit millisecond count wraps after about 49.7 days. Subtract in juce::uint32, where the
    // difference still comes out right across the wrap.
    juce::uint32 lastPlayheadUpdateMs = 0;
    float dragStartFirstBeat = 0.0f;
    bool rulerDragging = false;
    std::vector<RulerMark> rulerMarks;
};

} // namespace gantrook::rewrite::shell
