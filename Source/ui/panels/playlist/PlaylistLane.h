#pragma once

#include "LaneClips.h"
#include "LaneHeaderLayout.h"
#include "TimelineView.h"

#include <ui/shell/LaneFacts.h>
#include <ui/shell/Region.h>
#include <ui/widgets/GKGainSlider.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace gantrook::rewrite::shell
{
/** One row of the playlist: a header naming whose material it is, with gain, mute, solo and capture
    controls, and a body showing the lane's clips on the playlist's shared timeline. The lane keeps
    what the view hands it and reports user actions through its callbacks. */
class PlaylistLane : public Region, public juce::TooltipClient
{
public:
    using Clip = LaneClip;
    using Key = engine::Chunk::Key;
    using ReceivingRanges = std::vector<std::pair<float, float>>; // start and end beat

    /** What a double click on a clip reports. */
    struct ClipHit
    {
        juce::Point<int> position;   // lane coordinates: the click's x, half the lane height
        std::uint32_t peer = 0;
        juce::String laneName;       // the lane's given name, not its override
        std::int32_t colourIndex = -1;
        std::int32_t chunkNumber = 0; // 1-based position of the chunk in its take
        float startBeat = 0.0f;
        float endBeat = 0.0f;
        Key key;
        bool ownLane = false;
    };

    /** The selected clip as the lane reports it; valid false when none is selected. */
    struct SelectedClipInfo
    {
        bool valid = false;
        std::uint32_t peer = 0;
        std::vector<Key> chunks;
        std::int32_t tickStart = 0;
        std::int32_t tickEnd = 0;
        double offsetBeats = 0.0;     // the drag offset while a move is pending, without the lane offset
        juce::Rectangle<int> bounds;  // lane coordinates
    };

    PlaylistLane();

    // Setters; each repaints only what it changed.
    void setSpec (const LaneSpec& newSpec);
    void setGain (float gain);
    void setMute (bool mute);
    void setSolo (bool solo);
    void setCaptureState (int state);
    void setLaneOffset (double beats);
    void setWaveform (std::shared_ptr<const LanePeaks> newPeaks);
    void setClipEdits (std::shared_ptr<const engine::ClipEdits> newEdits);
    void setPinnedChunks (std::shared_ptr<const PinnedChunks> newPinned);
    void setReceivingRanges (const ReceivingRanges& ranges);
    void setHiddenCount (int count);
    void setTempoMismatch (bool mismatch);
    void setHeaderWidth (int width);
    void setRowIndex (int index);
    void setTimeline (const TimelineView* newTimeline) { timeline = newTimeline; }

    const LaneSpec& getSpec() const noexcept { return laneSpec; }
    int laneKey() const noexcept { return laneKeyOf (laneSpec); }
    int headerWidth() const noexcept { return headerW; }
    int rowIndex() const noexcept { return row; }
    int hiddenCount() const noexcept { return hidden; }
    bool tempoMismatch() const noexcept { return mismatch; }
    double laneOffset() const noexcept { return offsetBeats; }
    const LanePeaks* peaks() const noexcept { return lanePeaks.get(); }
    const ReceivingRanges& receivingRanges() const noexcept { return receiving; }
    const std::vector<Clip>& clips() const noexcept { return clipList; }
    const std::vector<std::uint8_t>& clipPinnedFlags() const noexcept { return pinned; }
    int selectedClip() const noexcept { return selected; }
    widgets::GKGainSlider& gainSlider() noexcept { return slider; }

    // Selection.
    void clearSelection();
    bool getSelectedChunkKey (Key& out) const;
    bool selectClipContaining (const Key& key);
    SelectedClipInfo getSelectedClipInfo() const;
    bool isDragging() const noexcept { return dragging; }

    /** The clip under a lane point, or -1; only x is compared with the clips. */
    int clipIndexAt (juce::Point<int> point) const;
    /** A clip's rectangle in lane coordinates, at its dragged place while a move is pending. */
    juce::Rectangle<float> clipBounds (const Clip& clip, bool isSelected) const;
    /** The header's layout at the current size and state. */
    LaneHeaderLayout headerLayout() const;
    /** The lane colour: the accent for a negative index, white without a palette. */
    juce::Colour laneColour() const;

    std::function<void (float)> onGainChanged;
    std::function<void (bool)> onMuteChanged;
    std::function<void (bool)> onSoloChanged;
    std::function<void (bool)> onCaptureChanged;
    std::function<void (juce::Point<int>)> onHeaderClicked;
    std::function<void()> onClipSelected;
    std::function<void()> onSelectionChanged;
    std::function<void (bool)> onDragStateChanged;
    std::function<void (const SelectedClipInfo&, double)> onClipMoved;
    std::function<void()> onRestoreRequested;
    std::function<void (const ClipHit&)> onClipDoubleClicked;
    std::function<void (const juce::MouseEvent&, const juce::MouseWheelDetails&)> onWheel;

    void setPalette (const tokens::Palette* newPalette) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    juce::String getTooltip() override;

private:
    void rebuildClips();
    void refreshPinnedFlags();
    void pressBody (juce::Point<int> at);
    void repaintHeader();
    void repaintBody();
    void fire (const std::function<void()>& callback) const;
    bool moveShown (int clipIndex) const noexcept { return movePending && clipIndex == selected; }
    double clipOffsetTicks (const Clip& clip, bool isSelected) const;
    float pixelsPerBeat() const noexcept;
    juce::Colour laneColourWithAlpha (juce::uint8 alpha) const { return laneColour().withAlpha (alpha); }
    bool captureBoxHit (juce::Point<int> at, const LaneHeaderLayout& layout) const;

    void paintHeader (juce::Graphics& g);
    void paintCaptureBox (juce::Graphics& g, const LaneHeaderLayout& layout);
    void paintHeaderToggle (juce::Graphics& g, juce::Rectangle<int> box, const juce::String& label, bool on, int onColour);
    void paintBody (juce::Graphics& g);
    void paintReceiving (juce::Graphics& g, float bodyRight, float clipHeight);
    void paintSilentRanges (juce::Graphics& g, float bodyRight, float clipHeight);
    void paintClip (juce::Graphics& g, int index, float bodyRight, float clipHeight);
    void paintWaveform (juce::Graphics& g, const Clip& clip, juce::Rectangle<float> bounds, double shiftBeats, float bodyRight);

    LaneSpec laneSpec;
    const TimelineView* timeline = nullptr;
    std::shared_ptr<const LanePeaks> lanePeaks;
    std::shared_ptr<const engine::ClipEdits> clipEdits;
    std::shared_ptr<const PinnedChunks> pinnedChunks;
    std::vector<Clip> clipList;
    std::vector<std::uint8_t> pinned;
    ReceivingRanges receiving;
    widgets::GKGainSlider slider;
    int headerW = 248;
    int row = 0;
    double offsetBeats = 0.0;
    int hidden = 0;
    bool mismatch = false;

    int selected = -1;
    Key selectedKey;
    bool hasSelectedKey = false;

    int pressClip = -1;
    int pressX = 0;
    bool dragging = false;
    bool movePending = false;
    std::int32_t dragOffset = 0;
};

} // namespace gantrook::rewrite::shell
