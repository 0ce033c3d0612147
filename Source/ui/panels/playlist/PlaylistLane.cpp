/*
 * Holds one lane's state, turns its peaks and edits into a clip list, and translates mouse input
 * on header and body into callbacks. User actions change the local copy first and then report it.
 * New peaks or edits rebuild the clip list, and the selection survives that through a remembered
 * chunk key, since indices may shift. Press, drag and release share the pressed clip, the drag
 * offset and a pending flag that holds a moved clip in place until new edits arrive. Painting and
 * hit testing each compute the header layout from current state, so they work from the same
 * rectangles.
 */
#include "PlaylistLane.h"

#include <ui/widgets/Fonts.h>

#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
constexpr float ticksPerBeat = 960.0f;
// Sideways pixels the mouse must travel before a press becomes a drag: 3 still counts as a click,
// 4 starts the move.
constexpr int dragThreshold = 4;
// Shared by the header's transparency layer and the slider's alpha so that both fade equally.
constexpr float offlineOpacity = 0.55f;
} // namespace

PlaylistLane::PlaylistLane()
{
    // The gain goes into laneSpec before the callback, so an owner calling getSpec() from
    // onGainChanged already reads the new value.
    slider.onChange = [this] (float gain)
    {
        laneSpec.gain = gain;
        repaintHeader();
        if (onGainChanged)
            onGainChanged (gain);
    };
    addAndMakeVisible (slider);
}

// ---- Setters ------------------------------------------------------------------------------------

void PlaylistLane::setSpec (const LaneSpec& newSpec)
{
    laneSpec = newSpec;
    // Only the slider gets the limited value; laneSpec keeps the gain as given, and the readout is
    // drawn from that.
    slider.setGain (juce::jlimit (0.0f, 1.0f, laneSpec.gain));
    // Without a palette laneColour() is just white, so the slider's colour waits for setPalette().
    if (palette != nullptr)
        slider.setLaneColour (laneColour());
    // The slider is a child component and paints outside paintHeader()'s transparency layer, so it
    // has to be faded separately.
    slider.setAlpha (laneSpec.offline ? offlineOpacity : 1.0f);
    slider.repaint();
    repaint();
}

void PlaylistLane::setGain (float gain)
{
    laneSpec.gain = gain;
    slider.setGain (juce::jlimit (0.0f, 1.0f, gain));
    slider.repaint();
    repaintHeader();
}

void PlaylistLane::setMute (bool mute)
{
    // Does not call onMuteChanged; that comes from mouseDown() alone, so an owner can pass the
    // state back without causing a loop.
    if (laneSpec.mute == mute)
        return;
    laneSpec.mute = mute;
    repaint (headerLayout().muteBox);
}

void PlaylistLane::setSolo (bool solo)
{
    if (laneSpec.solo == solo)
        return;
    laneSpec.solo = solo;
    repaint (headerLayout().soloBox);
}

void PlaylistLane::setCaptureState (int state)
{
    if (laneSpec.captureState == state)
        return;
    const auto old = laneSpec.captureState;
    laneSpec.captureState = state;
    // State 0 has no capture box to click. Going to or from 0 also changes the room left for title
    // and readout, so the whole header is redrawn; between two other states only the box looks
    // different.
    if (old != 0 && state != 0)
        repaint (headerLayout().captureBox);
    else
        repaintHeader();
}

void PlaylistLane::setLaneOffset (double beats)
{
    // Differences below a millionth of a beat count as no change, which spares repaints from
    // floating-point noise.
    if (std::abs (beats - offsetBeats) < 1e-6)
        return;
    offsetBeats = beats;
    repaintBody();
    // The selected clip's bounds include the lane offset, so a listener holding them must fetch
    // them again.
    if (selected >= 0)
        fire (onSelectionChanged);
}

void PlaylistLane::setWaveform (std::shared_ptr<const LanePeaks> newPeaks)
{
    lanePeaks = std::move (newPeaks);
    // Clips are derived from peaks and edits together, so a change of either one rebuilds the
    // list.
    rebuildClips();
    repaintBody();
}

void PlaylistLane::setClipEdits (std::shared_ptr<const engine::ClipEdits> newEdits)
{
    clipEdits = std::move (newEdits);
    // New edits end the wait that mouseUp() began: from here the clip's own offset places it.
    // During a drag the flag stays, or the clip would jump back under the mouse.
    if (movePending && ! dragging)
        movePending = false;
    rebuildClips();
    repaintBody();
    if (selected >= 0)
        fire (onSelectionChanged);
}

void PlaylistLane::setPinnedChunks (std::shared_ptr<const PinnedChunks> newPinned)
{
    pinnedChunks = std::move (newPinned);
    // The clip list does not depend on the pins, so recomputing the flags is enough and the
    // selection stays untouched.
    refreshPinnedFlags();
    repaintBody();
}

void PlaylistLane::setReceivingRanges (const ReceivingRanges& ranges)
{
    if (ranges == receiving)
        return;
    receiving = ranges;
    repaintBody();
}

void PlaylistLane::setHiddenCount (int count)
{
    if (hidden == count)
        return;
    hidden = count;
    repaintHeader();
}

void PlaylistLane::setTempoMismatch (bool newMismatch)
{
    if (mismatch == newMismatch)
        return;
    mismatch = newMismatch;
    repaintHeader();
}

void PlaylistLane::setHeaderWidth (int width)
{
    if (headerW == width)
        return;
    headerW = width;
    // At 156 px or less the slider is hidden; the default width of 248 shows it.
    slider.setVisible (headerW > 156);
    // The component's own size has not changed, so JUCE will not call resized() and the slider
    // must be placed by hand. The body starts at headerW, hence the full repaint after it.
    resized();
    repaint();
}

void PlaylistLane::setRowIndex (int index)
{
    if (row == index)
        return;
    row = index;
    repaint();
}

void PlaylistLane::setPalette (const tokens::Palette* newPalette)
{
    // The base class goes first because laneColour() below reads the inherited palette.
    Region::setPalette (newPalette);
    slider.setPalette (newPalette);
    slider.setLaneColour (laneColour());
    slider.repaint();
}

void PlaylistLane::resized()
{
    slider.setBounds (headerLayout().gainSlider);
}

// ---- Clips and selection ------------------------------------------------------------------------

void PlaylistLane::rebuildClips()
{
    // Rebuilds the clips and carries the selection over. An index means nothing in the new list,
    // so the clip that now holds the remembered chunk key becomes the selected one, even if it was
    // split, joined or renumbered.
    const auto hadKey = hasSelectedKey;
    const auto rememberedKey = selectedKey;
    const auto hadSelection = selected >= 0;
    clipList = buildClips (lanePeaks.get(), clipEdits.get());

    auto found = -1;
    // The outer loop ends through its found < 0 test, as the break leaves only the loop over one
    // clip's keys. The first clip holding the key wins.
    if (hadKey && lanePeaks != nullptr)
        for (size_t i = 0; i < clipList.size() && found < 0; ++i)
            for (const auto& key : clipChunkKeys (*lanePeaks, clipList[i]))
                if (key == rememberedKey)
                {
                    found = (int) i;
                    break;
                }

    if (found >= 0)
    {
        selected = found;
        // Reported even if the index is the same as before, because the clip's range, chunks or
        // bounds may differ.
        fire (onSelectionChanged);
    }
    else
    {
        // The chunk is gone, so index and key are dropped together. Listeners hear of it only if
        // something had been selected.
        selected = -1;
        hasSelectedKey = false;
        if (hadSelection)
            fire (onSelectionChanged);
    }
    refreshPinnedFlags();
}

void PlaylistLane::refreshPinnedFlags()
{
    // The flags run parallel to clipList, index by index, so this must follow each change to the
    // clips or the pins.
    pinned = pinnedFlags (clipList, lanePeaks.get(), pinnedChunks.get());
}

void PlaylistLane::clearSelection()
{
    // The key goes even when no index is selected; otherwise a later rebuild could bring the old
    // selection back.
    hasSelectedKey = false;
    if (selected < 0)
        return;
    selected = -1;
    repaintBody();
    fire (onSelectionChanged);
}

bool PlaylistLane::getSelectedChunkKey (Key& out) const
{
    if (! hasSelectedKey)
        return false;
    out = selectedKey;
    return true;
}

bool PlaylistLane::selectClipContaining (const Key& key)
{
    // Selects from outside with the same two callbacks, in the same order, as a press on a clip.
    // If no clip holds the key, the current selection is cleared and the result is false.
    if (lanePeaks != nullptr)
        for (size_t i = 0; i < clipList.size(); ++i)
            for (const auto& chunk : clipChunkKeys (*lanePeaks, clipList[i]))
                if (chunk == key)
                {
                    selected = (int) i;
                    selectedKey = key;
                    hasSelectedKey = true;
                    repaintBody();
                    fire (onClipSelected);
                    fire (onSelectionChanged);
                    return true;
                }
    clearSelection();
    return false;
}

PlaylistLane::SelectedClipInfo PlaylistLane::getSelectedClipInfo() const
{
    SelectedClipInfo info;
    if (selected < 0 || selected >= (int) clipList.size() || lanePeaks == nullptr)
        return info;
    const auto& clip = clipList[(size_t) selected];
    // A clip must point at an existing take before its chunk keys are looked up; if not, the info
    // stays invalid.
    if (clip.takeIndex < 0 || (size_t) clip.takeIndex >= lanePeaks->audioRanges.size())
        return info;
    info.valid = true;
    info.peer = laneSpec.peer;
    info.chunks = clipChunkKeys (*lanePeaks, clip);
    // The ticks are the clip's unshifted range. The offset is reported apart from them, while the
    // bounds further down include both the clip's and the lane's offset.
    info.tickStart = clip.tickStart;
    info.tickEnd = clip.tickEnd;
    info.offsetBeats = (movePending ? dragOffset : clip.offset) / 960.0;
    const auto r = clipBounds (clip, true);
    info.bounds = { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight()) };
    return info;
}

float PlaylistLane::pixelsPerBeat() const noexcept
{
    return timeline == nullptr ? TimelineView::pixelsPerBeatAt (0) : timeline->pixelsPerBeat();
}

double PlaylistLane::clipOffsetTicks (const Clip& clip, bool isSelected) const
{
    // Only the selected clip can be in a pending move, and its drag offset replaces the stored one
    // instead of adding to it. The lane offset is rounded to whole ticks: a clip offset of 240 and
    // a lane offset of 1.25 beats give 240 + 1200 = 1440.
    const auto own = (isSelected && movePending) ? dragOffset : clip.offset;
    return (double) own + (double) std::llround (offsetBeats * 960.0);
}

juce::Rectangle<float> PlaylistLane::clipBounds (const Clip& clip, bool isSelected) const
{
    const auto w = (float) headerW;
    const auto h = (float) getHeight();
    // With no timeline there is no scale, so a 2 px sliver at the body's left edge stands in.
    if (timeline == nullptr)
        return { w, 7.0f, 2.0f, h - 15.0f };
    const auto ppb = (double) timeline->pixelsPerBeat();
    const auto first = (double) timeline->firstBeat;
    const auto offset = clipOffsetTicks (clip, isSelected);
    // Ticks become beats, then pixels from the first visible beat, then move right by the header.
    // With a 248 px header, first beat 4 and 20 px per beat, tick 3840 plus offset 1920 is beat 6,
    // so x = 2 * 20 + 248 = 288.
    const auto x = (((double) clip.tickStart + offset) / 960.0 - first) * ppb + w;
    const auto right = (((double) clip.tickEnd + offset) / 960.0 - first) * ppb + w;
    // A very short clip keeps 2 px so it can be seen and hit. The height leaves 7 px above and 8
    // px below.
    return { (float) x, 7.0f, (float) juce::jmax (right - x, 2.0), h - 15.0f };
}

int PlaylistLane::clipIndexAt (juce::Point<int> point) const
{
    if (timeline == nullptr || lanePeaks == nullptr)
        return -1;
    // The jmax makes the range empty when the lane is narrower than its header, so no point there
    // counts as body.
    if (point.x < headerW || point.x >= juce::jmax (getWidth(), headerW) || point.y < 0 || point.y >= getHeight())
        return -1;
    const auto x = (float) point.x;
    for (size_t i = 0; i < clipList.size(); ++i)
    {
        const auto r = clipBounds (clipList[i], (int) i == selected);
        // The right edge is exclusive, so clips that touch do not share a pixel. Where clips
        // overlap, the lowest index is returned.
        if (r.getX() <= x && x < r.getRight())
            return (int) i;
    }
    return -1;
}

LaneHeaderLayout PlaylistLane::headerLayout() const
{
    // Computed on each call and never stored, so no setter has to invalidate it.
    return layoutLaneHeader (getHeight(), headerW, laneSpec, hidden, mismatch);
}

juce::Colour PlaylistLane::laneColour() const
{
    if (palette == nullptr)
        return juce::Colours::white;
    return palette->lane (laneSpec.colourIndex);
}

// ---- Input --------------------------------------------------------------------------------------

bool PlaylistLane::captureBoxHit (juce::Point<int> at, const LaneHeaderLayout& layout) const
{
    // Tests a fixed 18 px square whose left edge is 28 px from the header's right edge: x 220 to
    // 237 in a 248 px header. mouseDown() and getTooltip() share it, so click and hint cover the
    // same spot.
    return laneSpec.captureState != 0 && at.x >= headerW - 28 && at.x < headerW - 10 && at.y >= layout.pad && at.y < layout.pad + 18;
}

void PlaylistLane::mouseDown (const juce::MouseEvent& event)
{
    const auto at = event.getPosition();
    const auto layout = headerLayout();
    // Header parts are tried before the header as a whole, and each hit returns. Absent parts are
    // empty rectangles, which contain no point, so they fall through to the next test.
    if (layout.muteBox.contains (at))
    {
        laneSpec.mute = ! laneSpec.mute;
        repaint (layout.muteBox);
        if (onMuteChanged)
            onMuteChanged (laneSpec.mute);
        return;
    }
    if (layout.soloBox.contains (at))
    {
        laneSpec.solo = ! laneSpec.solo;
        repaint (layout.soloBox);
        if (onSoloChanged)
            onSoloChanged (laneSpec.solo);
        return;
    }
    if (captureBoxHit (at, layout))
    {
        repaint (layout.captureBox);
        // State 1 is capturing; any other state reached here turns into 1. The callback gets true
        // when capturing resumes and false when it pauses.
        laneSpec.captureState = laneSpec.captureState == 1 ? 2 : 1;
        if (onCaptureChanged)
            onCaptureChanged (laneSpec.captureState == 1);
        return;
    }
    if (layout.restorePill.contains (at))
    {
        fire (onRestoreRequested);
        return;
    }
    if (at.x < headerW)
    {
        // On the own lane, peer 0, only the swatch reacts to a click; on other lanes the whole
        // remaining header does.
        if (laneSpec.peer == 0 && ! layout.swatch.contains (at))
            return;
        if (onHeaderClicked)
            onHeaderClicked (at);
        return;
    }
    pressBody (at);
}

void PlaylistLane::pressBody (juce::Point<int> at)
{
    const auto index = clipIndexAt (at);
    // Pressing the clip that is already selected reports nothing and only prepares a possible
    // drag.
    if (index != selected)
    {
        selected = index;
        hasSelectedKey = false;
        if (index >= 0)
        {
            // An index of 0 or more implies that lanePeaks is set, as clipIndexAt() returns -1
            // without it.
            const auto keys = clipChunkKeys (*lanePeaks, clipList[(size_t) index]);
            if (! keys.empty())
            {
                // The first chunk's key is what rebuildClips() later searches for. A clip without
                // keys could not be found again, so it is not selected at all.
                selectedKey = keys.front();
                hasSelectedKey = true;
            }
            else
                selected = -1;
        }
        repaintBody();
        if (selected >= 0)
            fire (onClipSelected);
        fire (onSelectionChanged);
    }
    // A press on empty body is reported even when there was no selection to clear.
    if (index == -1)
    {
        fire (onClipSelected);
        fire (onSelectionChanged);
    }
    pressClip = index;
    pressX = at.x;
    dragging = false;
}

void PlaylistLane::mouseDrag (const juce::MouseEvent& event)
{
    // The pressed clip alone is not enough: selected is -1 if that clip had no keys, and a rebuild
    // during the press can drop the selection or shorten the list.
    if (pressClip < 0 || timeline == nullptr || selected < 0 || selected >= (int) clipList.size())
        return;
    const auto x = event.getPosition().x;
    if (! dragging)
    {
        // The threshold counts only until the drag starts, so afterwards a clip can be brought
        // back to within a pixel of its origin.
        if (std::abs (x - pressX) < dragThreshold)
            return;
        dragging = true;
        movePending = true;
        if (onDragStateChanged)
            onDragStateChanged (true);
    }
    const auto& clip = clipList[(size_t) selected];
    // Worked out from the whole distance since the press and the clip's unchanged stored offset,
    // so rounding does not add up over many mouse events.
    dragOffset = snappedDragOffset (clip.offset, clip.tickStart, (float) (x - pressX), timeline->pixelsPerBeat(), event.mods.isShiftDown());
    repaintBody();
    fire (onSelectionChanged);
}

void PlaylistLane::mouseUp (const juce::MouseEvent&)
{
    if (dragging)
    {
        // Cleared before the callbacks, because setClipEdits() ends the pending move only when no
        // drag is running, and the owner may call it from inside onClipMoved.
        dragging = false;
        if (onDragStateChanged)
            onDragStateChanged (false);
        // Taken while the move is still pending, so offset and bounds describe the dropped place.
        const auto info = getSelectedClipInfo();
        // After a report movePending stays set, which keeps the clip where it was dropped until
        // new edits arrive. With nobody to report to, the clip falls back to its stored offset.
        if (info.valid && onClipMoved)
            onClipMoved (info, dragOffset / 960.0);
        else
            movePending = false;
    }
    pressClip = -1;
}

void PlaylistLane::mouseDoubleClick (const juce::MouseEvent& event)
{
    const auto at = event.getPosition();
    const auto index = clipIndexAt (at);
    if (index < 0 || lanePeaks == nullptr)
        return;
    const auto& clip = clipList[(size_t) index];
    if (clip.takeIndex < 0 || (size_t) clip.takeIndex >= lanePeaks->audioRanges.size())
        return;
    const auto& keys = lanePeaks->audioRanges[(size_t) clip.takeIndex].keys;
    // Inverts clipBounds(). With a 248 px header, 20 px per beat and first beat 4, a click at x
    // 298 is beat 50 / 20 + 4 = 6.5, or tick 6240; a clip offset of 1920 leaves 4320 in the take's
    // own time.
    const auto beat = (double) (at.x - headerW) / (double) timeline->pixelsPerBeat() + (double) timeline->firstBeat;
    const auto t = beat * 960.0 - clipOffsetTicks (clip, index == selected);

    // A click that falls in a gap between chunks, or in the 2 px minimum width, reports the clip's
    // first chunk.
    auto hit = clip.firstChunk;
    for (auto c = clip.firstChunk; c < clip.endChunk && c < keys.size(); ++c)
        if ((double) keys[c].tickStart <= t && t < (double) keys[c].tickEnd)
        {
            hit = c;
            break;
        }
    if (hit >= keys.size())
        return;

    ClipHit result;
    result.position = { at.x, getHeight() / 2 };
    result.peer = laneSpec.peer;
    result.laneName = laneSpec.name;
    result.colourIndex = laneSpec.colourIndex;
    result.chunkNumber = (std::int32_t) hit + 1;
    result.key = keys[hit];
    // The beats come from the chunk's key and so leave out both the clip's and the lane's offset.
    result.startBeat = (float) result.key.tickStart / ticksPerBeat;
    result.endBeat = (float) result.key.tickEnd / ticksPerBeat;
    // Compares the chunk's peer with the lane's, so it tells whether the chunk belongs to this
    // lane, whichever peer that is.
    result.ownLane = result.key.peer == laneSpec.peer;
    if (onClipDoubleClicked)
        onClipDoubleClicked (result);
}

void PlaylistLane::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // With no handler the base class passes the event on to the parent component.
    if (onWheel)
        onWheel (event, wheel);
    else
        Component::mouseWheelMove (event, wheel);
}

juce::String PlaylistLane::getTooltip()
{
    const auto at = getMouseXYRelative();
    const auto layout = headerLayout();
    if (captureBoxHit (at, layout))
        return laneSpec.captureState == 1 ? "Capturing this lane - click to pause" : "Capture paused - click to resume";
    if (laneSpec.peer == 0 && at.x >= 10 && at.x < 28 && at.y >= layout.pad && at.y < layout.pad + 18)
        return "Click to change your color";
    return {};
}

// ---- Painting -----------------------------------------------------------------------------------

void PlaylistLane::repaintHeader()
{
    repaint (0, 0, juce::jmin (getWidth(), headerW), getHeight());
}

void PlaylistLane::repaintBody()
{
    repaint (headerW, 0, juce::jmax (0, getWidth() - headerW), getHeight());
}

void PlaylistLane::fire (const std::function<void()>& callback) const
{
    if (callback)
        callback();
}

void PlaylistLane::paint (juce::Graphics& g)
{
    // The painting methods dereference the palette unchecked and rely on this return.
    if (palette == nullptr)
        return;
    paintHeader (g);
    paintBody (g);
    // Drawn last so the dividing line runs across header and body on top of both.
    g.setColour ((*palette)[tokens::colour::border]);
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

void PlaylistLane::paintHeader (juce::Graphics& g)
{
    using namespace tokens::colour;
    const auto& p = *palette;
    const auto h = getHeight();
    const auto w = headerW;
    const auto layout = headerLayout();
    const auto pad = layout.pad;
    const auto title = laneTitle (laneSpec);
    const auto lane = laneColour();

    juce::Graphics::ScopedSaveState saved (g);
    // The layer fades the finished header as one image, so overlapping parts do not show through
    // each other. It has to be closed by the matching end below.
    if (laneSpec.offline)
        g.beginTransparencyLayer (offlineOpacity);

    g.setColour (p[raisedBackground]);
    g.fillRect (0, 0, w, h);
    g.setColour (p[border]);
    g.fillRect (w - 1, 0, 1, h);

    g.setColour (lane.withAlpha ((juce::uint8) 33));
    g.fillEllipse (layout.swatch.toFloat());
    g.setColour (lane);
    g.setFont (widgets::sansFont (11.2f, true));
    g.drawText (swatchInitials (title), layout.swatch, juce::Justification::centred, true);

    // Room for the capture box, kept free by both readout and title.
    const auto reserve = layout.captureBox.isEmpty() ? 0 : 24;
    const auto readoutWidth = layout.wide ? 64 : 0;
    if (layout.wide && ! layout.restoreOnFirstRow)
    {
        g.setColour (p[textSecondary]);
        g.setFont (widgets::monoFont (12.32f));
        g.drawText (gainReadout (laneSpec.gain), w - 64 - reserve - 10, pad, 64, 18, juce::Justification::centredRight, false);
    }

    g.setColour (p[textPrimary]);
    g.setFont (widgets::sansFont (14.56f, true));
    // The title ends where the readout begins: at 248 px with a capture box it is 248 - 64 - 24 -
    // 45 = 115 px wide from x 35, ending at 150, and the readout starts at 248 - 64 - 24 - 10 =
    // 150.
    g.drawText (title, 35, pad, juce::jmax (0, w - readoutWidth - reserve - 45), 18, juce::Justification::centredLeft, true);

    if (! layout.captureBox.isEmpty())
        paintCaptureBox (g, layout);

    if (layout.hasSecondLine)
    {
        // The subtitle stops 4 px before the tempo pill, or before the restore pill if there is no
        // tempo pill, or else 10 px from the header's edge.
        const auto right = ! layout.tempoPill.isEmpty()     ? layout.tempoPill.getX() - 4
                         : ! layout.restorePill.isEmpty() ? layout.restorePill.getX() - 4
                                                          : w - 10;
        g.setColour (laneSpec.offline ? p[warning] : p[textSecondary]);
        g.setFont (widgets::sansFont (14.56f));
        g.drawText (laneSubtitle (laneSpec), 10, layout.secondLineY, juce::jmax (0, right - 10), 16, juce::Justification::centredLeft, true);
    }

    g.setFont (widgets::sansFont (13.44f));
    if (! layout.restorePill.isEmpty())
    {
        const auto pill = layout.restorePill.toFloat();
        g.setColour (p[border]);
        g.drawRoundedRectangle (pill.reduced (0.5f), 4.0f, 1.0f);
        g.setColour (p[textSecondary]);
        g.drawText (layout.restoreText, layout.restorePill, juce::Justification::centred, false);
    }
    if (! layout.tempoPill.isEmpty())
    {
        const auto pill = layout.tempoPill.toFloat();
        g.setColour (p[warning].withAlpha ((juce::uint8) 26));
        g.fillRoundedRectangle (pill, 4.0f);
        g.setColour (p[warning].withAlpha ((juce::uint8) 140));
        g.drawRoundedRectangle (pill.reduced (0.5f), 4.0f, 1.0f);
        g.setColour (p[warning]);
        g.drawText (tempoPillText(), layout.tempoPill, juce::Justification::centred, false);
    }

    if (! layout.muteBox.isEmpty())
        paintHeaderToggle (g, layout.muteBox, "M", laneSpec.mute, warning);
    if (! layout.soloBox.isEmpty())
        paintHeaderToggle (g, layout.soloBox, "S", laneSpec.solo, success);

    if (laneSpec.offline)
        g.endTransparencyLayer();
}

void PlaylistLane::paintCaptureBox (juce::Graphics& g, const LaneHeaderLayout& layout)
{
    using namespace tokens::colour;
    const auto& p = *palette;
    const auto box = layout.captureBox.toFloat();
    // Half of the 18 px side that captureBoxHit() assumes, which centres the dot.
    const auto cx = box.getX() + 9.0f;
    const auto cy = box.getY() + 9.0f;
    if (laneSpec.captureState == 1)
    {
        g.setColour (p[accent].withAlpha ((juce::uint8) 46));
        g.fillRoundedRectangle (box, 4.0f);
        g.setColour (p[accent]);
        g.fillEllipse (cx - 4.0f, cy - 4.0f, 8.0f, 8.0f);
        return;
    }
    // Any state other than 1 is drawn as paused: a hollow ring crossed by a line.
    g.setColour (p[border]);
    g.drawRoundedRectangle (box.reduced (0.5f), 4.0f, 1.0f);
    g.setColour (p[textMuted]);
    g.drawEllipse (cx - 4.0f, cy - 4.0f, 8.0f, 8.0f, 1.0f);
    g.drawLine (cx - 4.0f, cy + 4.0f, cx + 4.0f, cy - 4.0f, 1.0f);
}

void PlaylistLane::paintHeaderToggle (juce::Graphics& g, juce::Rectangle<int> box, const juce::String& label, bool on, int onColour)
{
    using namespace tokens::colour;
    const auto& p = *palette;
    if (on)
    {
        // onColour is an index into the palette, not a colour value. The letter then takes the
        // window background so that it stands out from the filled box.
        g.setColour (p[onColour]);
        g.fillRoundedRectangle (box.toFloat(), 4.0f);
        g.setColour (p[windowBackground]);
    }
    else
    {
        g.setColour (p[border]);
        g.drawRoundedRectangle (box.toFloat().reduced (0.5f), 4.0f, 1.0f);
        g.setColour (p[textMuted]);
    }
    g.setFont (widgets::sansFont (11.2f, true));
    g.drawText (label, box, juce::Justification::centred, true);
}

} // namespace gantrook::rewrite::shell
