// The playlist view's lanes: building and updating them from the editor's lane descriptions, handing them their
// data, forwarding their events, laying them out and placing the clip toolbar.
#include "PlaylistView.h"

#include "PlaylistRules.h"

#include <base/DiagnosticsLog.h>
#include <ui/widgets/Fonts.h>

#include <algorithm>
#include <optional>

namespace gantrook::rewrite::shell
{
namespace
{
// Builds the key the overlay uses for a lane. Only the low 8 bits of the kind count, the same cut
// wireLane makes for its callbacks.
AnnotationOverlay::LaneKey laneKeyOfSpec (const LaneSpec& laneSpec)
{
    return { (std::int32_t) laneSpec.peer, laneSpec.sub, (std::uint8_t) (laneSpec.kind & 0xff) };
}
} // namespace

PlaylistView::PlaylistView()
{
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (8);
    // The false leaves the content owned by this view, so the viewport will not delete it.
    viewport.setViewedComponent (&content, false);
    // The overlay and toolbar are siblings of the viewport and do not move with the lanes, so a
    // vertical scroll has to redraw one and place the other again.
    viewport.onVisibleAreaChanged = [this]
    {
        overlay.repaint();
        updateClipToolbar();
    };
    addAndMakeVisible (viewport);
    addAndMakeVisible (scrollBar);
    scrollBar.addListener (this);

    overlay.setTimeline (&view);
    // The view has no width yet, so this is the narrow width. layOutLanes sets the real one.
    overlay.setLeftInset (headerWidth());
    installOverlayHooks();
    addChildComponent (overlay);

    playheadOverlay = std::make_unique<PlayheadOverlay>();
    addAndMakeVisible (*playheadOverlay);

    // The toolbar is added last, above its siblings, and stays hidden until updateClipToolbar
    // finds a selected clip.
    installToolbarActions();
    addChildComponent (toolbar);
}

PlaylistView::~PlaylistView()
{
    scrollBar.removeListener (this);
    // Detaches the content so the viewport does not keep hold of a member that is about to be
    // destroyed.
    viewport.setViewedComponent (nullptr, false);
}

// The overlay reaches the lanes by index or key through these hooks and holds no pointers to them.
// That matters because setLanes can replace every lane.
void PlaylistView::installOverlayHooks()
{
    overlay.laneCount = [this] { return lanes.size(); };
    overlay.laneBounds = [this] (int index)
    {
        if (! juce::isPositiveAndBelow (index, lanes.size()))
            return juce::Rectangle<int>();
        auto* lane = lanes[index];
        // In the overlay's coordinates, so the vertical scroll position is already included.
        return overlay.getLocalArea (lane, lane->getLocalBounds());
    };
    overlay.laneKeyAt = [this] (int index)
    {
        if (! juce::isPositiveAndBelow (index, lanes.size()))
            return AnnotationOverlay::LaneKey {};
        return laneKeyOfSpec (lanes[index]->getSpec());
    };
    overlay.laneIndexOf = [this] (AnnotationOverlay::LaneKey key)
    {
        for (int i = 0; i < lanes.size(); ++i)
            if (laneKeyOfSpec (lanes[i]->getSpec()) == key)
                return i;
        // Tells the overlay that the key belongs to no mounted lane.
        return -1;
    };
}

void PlaylistView::installToolbarActions()
{
    // The callbacks are read when a button is pressed, so they may be assigned after construction.
    // Each action holds its own copy of this helper, as the local one ends with the method.
    const auto withSelection = [this] (const std::function<void (const SelectedClipInfo&)>& callback)
    {
        if (callback)
            callback (selectedClipInfo());
    };
    toolbar.onAudition = [this, withSelection] { withSelection (onAuditionClip); };
    toolbar.onRestore = [this, withSelection] { withSelection (onRestoreTake); };
    toolbar.onDelete = [this, withSelection] { withSelection (onDeleteClip); };
    toolbar.onPin = [this]
    {
        // Asks for the opposite of the pin state the toolbar is showing.
        if (onTogglePin)
            onTogglePin (selectedClipInfo(), ! toolbar.getState().pinned);
    };
}

// ---- Lanes --------------------------------------------------------------------------------------

void PlaylistView::setLanes (const juce::Array<LaneSpec>& laneSpecs)
{
    const auto signature = laneSignature (laneSpecs);
    // Logged once per change of signature, not on each call.
    if (signature != lastLoggedSignature)
    {
        logDiagnostic ("LANES: view setLanes laneSpecs=" + juce::String (laneSpecs.size()) + " early=" + (signature == currentSignature ? "1" : "0")
                       + " mounted=" + juce::String (lanes.size()) + " sig=" + signature);
        lastLoggedSignature = signature;
    }

    // An unchanged signature means the mounted lanes can stay, and with them the selection and any
    // drag. Only the values set below are refreshed; other changes in a description reach a lane
    // only through a rebuild.
    if (signature == currentSignature)
    {
        for (int i = 0; i < juce::jmin (laneSpecs.size(), lanes.size()); ++i)
        {
            const auto& laneSpec = laneSpecs.getReference (i);
            lanes[i]->setGain (laneSpec.gain);
            lanes[i]->setMute (laneSpec.mute);
            lanes[i]->setSolo (laneSpec.solo);
            lanes[i]->setCaptureState (laneSpec.captureState);
        }
        return;
    }

    currentSignature = signature;
    // The lanes are about to be destroyed, so the selection is remembered by lane key and chunk
    // key, not by pointer or clip index.
    std::optional<int> selectedLaneKey;
    engine::Chunk::Key selectedKey;
    for (auto* lane : lanes)
        if (lane->selectedClip() >= 0 && lane->getSelectedChunkKey (selectedKey))
        {
            selectedLaneKey = lane->laneKey();
            break;
        }

    // Deletes the lanes, so no lane pointer taken earlier may be used after this.
    lanes.clear();
    for (const auto& laneSpec : laneSpecs)
    {
        auto* lane = lanes.add (new PlaylistLane());
        if (palette != nullptr)
            lane->setPalette (palette);
        lane->setTimeline (&view);
        // Must come before handOverStoredData, which looks up the stored data by the lane's key
        // and peer.
        lane->setSpec (laneSpec);
        content.addAndMakeVisible (lane);
        wireLane (*lane, laneSpec);
        handOverStoredData (*lane);
    }
    pruneStoredData (laneSpecs);

    // Done after the stored data is back in the lanes, so there are clips to search. If the lane
    // is gone, nothing is selected.
    if (selectedLaneKey)
        if (auto* lane = findLaneByKey (*selectedLaneKey))
            lane->selectClipContaining (selectedKey);

    overlay.toFront (false);
    playheadOverlay->toFront (false);
    toolbar.toFront (false);

    // The view's own size has not changed, so nothing else would lay out the new lanes.
    resized();
    repaint();
    updateClipToolbar();
    // Called last, so a listener finds the lanes complete and laid out.
    if (onLanesRebuilt)
        onLanesRebuilt();
}

// Connects one lane's events to the view's callbacks. The lane's identity is captured by value,
// and the pointer to the lane sits in closures the lane itself owns, so it does not outlive the
// lane.
void PlaylistView::wireLane (PlaylistLane& lane, const LaneSpec& laneSpec)
{
    const auto peer = laneSpec.peer;
    const auto sub = laneSpec.sub;
    const auto kind = (std::uint8_t) (laneSpec.kind & 0xff);
    auto* self = &lane;
    lane.onGainChanged = [this, peer, sub, kind] (float gain)
    {
        if (onLaneGainChanged)
            onLaneGainChanged (peer, sub, kind, gain);
    };
    lane.onMuteChanged = [this, peer, sub, kind] (bool on)
    {
        if (onLaneMuteChanged)
            onLaneMuteChanged (peer, sub, kind, on);
    };
    lane.onSoloChanged = [this, peer, sub, kind] (bool on)
    {
        if (onLaneSoloChanged)
            onLaneSoloChanged (peer, sub, kind, on);
    };
    lane.onCaptureChanged = [this, peer, sub, kind] (bool on)
    {
        if (onLaneCaptureChanged)
            onLaneCaptureChanged (peer, sub, kind, on);
    };
    // Positions arrive in the lane's coordinates and leave in the view's.
    lane.onHeaderClicked = [this, peer, self] (juce::Point<int> at)
    {
        if (onLaneHeaderClicked)
            onLaneHeaderClicked (peer, getLocalPoint (self, at));
    };
    // Keeps at most one lane selected at a time, which selectedClipInfo and updateClipToolbar rely
    // on when they take the first one they find.
    lane.onClipSelected = [this, self]
    {
        for (auto* other : lanes)
            if (other != self)
                other->clearSelection();
    };
    lane.onSelectionChanged = [this] { updateClipToolbar(); };
    lane.onDragStateChanged = [this] (bool) { updateClipToolbar(); };
    lane.onClipMoved = [this] (const SelectedClipInfo& info, double beats)
    {
        if (onClipMoved)
            onClipMoved (info, beats);
    };
    lane.onRestoreRequested = [this, peer, sub, kind]
    {
        if (onRestoreLane)
            onRestoreLane (peer, sub, kind);
    };
    lane.onClipDoubleClicked = [this, self] (const ClipHit& hit)
    {
        if (! onClipDoubleClicked)
            return;
        // The hit is const, so its position is converted in a copy.
        auto converted = hit;
        converted.position = getLocalPoint (self, hit.position);
        onClipDoubleClicked (converted);
    };
    lane.onWheel = [this] (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
    {
        handleWheel (event.getEventRelativeTo (this), wheel);
    };
}

// Gives a newly built lane what the setters stored earlier, since a rebuild would otherwise lose
// it. Waveform, receiving ranges and removed count are kept per lane; pins, offset and tempo
// mismatch are kept per peer and go to all of that peer's lanes.
void PlaylistView::handOverStoredData (PlaylistLane& lane)
{
    if (clipEdits != nullptr)
        lane.setClipEdits (clipEdits);
    const auto key = lane.laneKey();
    const auto peer = lane.getSpec().peer;
    if (const auto found = waveforms.find (key); found != waveforms.end())
        lane.setWaveform (found->second);
    if (const auto found = receivingRanges.find (key); found != receivingRanges.end())
        lane.setReceivingRanges (found->second);
    if (const auto found = removedCounts.find (key); found != removedCounts.end())
        lane.setHiddenCount (found->second);
    if (const auto found = pinnedChunks.find (peer); found != pinnedChunks.end())
        lane.setPinnedChunks (found->second);
    if (const auto found = laneOffsets.find (peer); found != laneOffsets.end())
        lane.setLaneOffset (found->second);
    if (const auto found = tempoMismatch.find (peer); found != tempoMismatch.end())
        lane.setTempoMismatch (found->second);
}

// Drops stored data whose lane or peer is absent from the new descriptions, so the tables do not
// grow with every lane ever shown. A lane that comes back later starts without its old data.
void PlaylistView::pruneStoredData (const juce::Array<LaneSpec>& laneSpecs)
{
    const auto keyInUse = [&laneSpecs] (int key)
    {
        return std::any_of (laneSpecs.begin(), laneSpecs.end(), [key] (const LaneSpec& s) { return laneKeyOf (s) == key; });
    };
    const auto peerInUse = [&laneSpecs] (std::uint32_t peer)
    {
        return std::any_of (laneSpecs.begin(), laneSpecs.end(), [peer] (const LaneSpec& s) { return s.peer == peer; });
    };
    const auto prune = [] (auto& table, const auto& inUse)
    {
        for (auto it = table.begin(); it != table.end();)
            it = inUse (it->first) ? std::next (it) : table.erase (it);
    };
    prune (waveforms, keyInUse);
    prune (receivingRanges, keyInUse);
    prune (removedCounts, keyInUse);
    prune (pinnedChunks, peerInUse);
    prune (laneOffsets, peerInUse);
    prune (tempoMismatch, peerInUse);
}

// Null is ignored and the previous waveform stays. Peaks are stored even if no lane has the key
// yet, and the lane picks them up when setLanes builds it.
void PlaylistView::setLaneWaveform (int laneKey, std::shared_ptr<const LanePeaks> peaks)
{
    if (peaks == nullptr)
        return;
    waveforms[laneKey] = peaks;
    for (auto* lane : lanes)
        if (lane->laneKey() == laneKey)
            lane->setWaveform (peaks);
}

void PlaylistView::setLaneReceivingRanges (int laneKey, const ReceivingRanges& ranges)
{
    receivingRanges[laneKey] = ranges;
    if (auto* lane = findLaneByKey (laneKey))
        lane->setReceivingRanges (ranges);
}

void PlaylistView::setLaneRemovedCount (int laneKey, int count)
{
    removedCounts[laneKey] = count;
    if (auto* lane = findLaneByKey (laneKey))
        lane->setHiddenCount (count);
}

void PlaylistView::setClipEdits (std::shared_ptr<const engine::ClipEdits> edits)
{
    clipEdits = std::move (edits);
    for (auto* lane : lanes)
        lane->setClipEdits (clipEdits);
}

// Pins belong to a peer, so every lane of that peer gets the same shared set.
void PlaylistView::setLanePinnedChunks (std::uint32_t peer, std::shared_ptr<const PinnedChunks> pinned)
{
    pinnedChunks[peer] = pinned;
    for (auto* lane : lanes)
        if (lane->getSpec().peer == peer)
            lane->setPinnedChunks (pinned);
}

void PlaylistView::setLaneOffset (std::uint32_t peer, double beats)
{
    laneOffsets[peer] = beats;
    for (auto* lane : lanes)
        if (lane->getSpec().peer == peer)
            lane->setLaneOffset (beats);
}

void PlaylistView::setLaneTempoMismatch (std::uint32_t peer, bool mismatch)
{
    tempoMismatch[peer] = mismatch;
    for (auto* lane : lanes)
        if (lane->getSpec().peer == peer)
            lane->setTempoMismatch (mismatch);
}

void PlaylistView::setCacheLoadState (int state)
{
    if (cacheLoadState == state)
        return;
    cacheLoadState = state;
    repaint();
}

void PlaylistView::setWorkingAlone (bool alone)
{
    if (workingAlone == alone)
        return;
    workingAlone = alone;
    repaint();
}

// Passes the palette on to the children that exist now. Lanes built later get it in setLanes.
void PlaylistView::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    playheadOverlay->setPalette (newPalette);
    overlay.setPalette (newPalette);
    toolbar.setPalette (newPalette);
    scrollBar.setPalette (newPalette);
    for (auto* lane : lanes)
        lane->setPalette (newPalette);
}

// ---- Selection ----------------------------------------------------------------------------------

PlaylistLane* PlaylistView::findLaneByKey (int laneKey) const
{
    for (auto* lane : lanes)
        if (lane->laneKey() == laneKey)
            return lane;
    return nullptr;
}

PlaylistLane* PlaylistView::firstLaneOfPeer (std::uint32_t peer) const
{
    for (auto* lane : lanes)
        if (lane->getSpec().peer == peer)
            return lane;
    return nullptr;
}

bool PlaylistView::anyLaneDragging() const
{
    return std::any_of (lanes.begin(), lanes.end(), [] (const PlaylistLane* lane) { return lane->isDragging(); });
}

// Without a selection this returns a default info, so callers check its valid flag or treat it as
// empty.
PlaylistView::SelectedClipInfo PlaylistView::selectedClipInfo() const
{
    for (auto* lane : lanes)
        if (lane->selectedClip() >= 0)
            return lane->getSelectedClipInfo();
    return {};
}

// Shows, fills and places the toolbar, or hides it. It has to run after anything that moves the
// selected clip on screen, such as scrolling, zooming, dragging or a new layout.
void PlaylistView::updateClipToolbar()
{
    const auto selected = std::find_if (lanes.begin(), lanes.end(), [] (const PlaylistLane* lane) { return lane->selectedClip() >= 0; });
    if (selected == lanes.end() || anyLaneDragging() || ! clipToolbarState)
    {
        toolbar.setVisible (false);
        return;
    }
    const auto info = (*selected)->getSelectedClipInfo();
    if (! info.valid)
    {
        toolbar.setVisible (false);
        return;
    }
    // The state goes in before preferredWidth() is asked, so the width belongs to what is being
    // shown.
    toolbar.setState (clipToolbarState (info));
    // The clip's bounds are relative to its lane, while the toolbar is a child of the view.
    const auto clip = getLocalArea (*selected, info.bounds);
    toolbar.setBounds (clipToolbarBounds (clip, toolbar.preferredWidth(), headerWidth(), getWidth()));
    toolbar.setVisible (true);
    toolbar.toFront (false);
}

// ---- Layout and painting ------------------------------------------------------------------------

void PlaylistView::layOutLanes (int w, int h)
{
    const auto header = headerWidth();
    // A view shorter than the ruler leaves the viewport with height 0, not a negative one.
    const auto ruler = juce::jmin (h, rulerHeightPx);
    viewport.setBounds (0, ruler, w, h - ruler);
    const auto viewportHeight = viewport.getHeight();

    // In 300 px, 4 lanes get 75 px each and just fit; 8 lanes would get 37, are raised to 52 and
    // need 416, so they scroll.
    const auto laneHeight = playlistLaneHeight (viewportHeight, lanes.size());
    if (lanes.size() != lastLoggedLaneCount)
    {
        logDiagnostic ("LANES: view layout lanes=" + juce::String (lanes.size()) + " viewH=" + juce::String (viewportHeight)
                       + " laneH=" + juce::String (laneHeight));
        lastLoggedLaneCount = lanes.size();
    }

    const auto total = lanes.size() * laneHeight;
    // The 8 px are the viewport's scroll bar thickness, taken off only when the lanes overflow, so
    // the bar does not cover the clips.
    const auto contentWidth = juce::jmax (1, viewport.getWidth() - (total > viewportHeight ? 8 : 0));
    // Never smaller than 1 px, because timelineWidth() takes a content width of 0 to mean there is
    // no layout yet.
    content.setSize (contentWidth, juce::jmax (total, 1));
    for (int i = 0; i < lanes.size(); ++i)
    {
        auto* lane = lanes[i];
        lane->setHeaderWidth (header);
        lane->setRowIndex (i);
        lane->setBounds (0, i * laneHeight, contentWidth, laneHeight);
    }

    overlay.setLeftInset (header);
    // The overlay reaches down as far as the lanes visibly do, plus its own strip. With 4 lanes of
    // 52 px in a 300 px viewport that is 208 plus the strip; the limits below keep it inside the
    // view.
    const auto covered = (lanes.isEmpty() ? h - 62 : juce::jmin (viewportHeight, total)) + AnnotationOverlay::stripHeight;
    overlay.setBounds (0, rulerHeightPx, w, juce::jlimit (AnnotationOverlay::stripHeight, juce::jmax (h - rulerHeightPx, 28), covered));
}

// Silent ranges count as material too, so a lane that holds only captured silence already removes
// the empty text.
bool PlaylistView::hasMaterial() const
{
    return std::any_of (lanes.begin(), lanes.end(), [] (const PlaylistLane* lane)
                        { return lane->peaks() != nullptr && (! lane->peaks()->audioRanges.empty() || ! lane->peaks()->silentRanges.empty()); });
}

void PlaylistView::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    g.setColour ((*palette)[tokens::colour::windowBackground]);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
    paintRuler (g);

    // The invitation is drawn only with at most one lane and nothing captured. The ruler above is
    // painted in either case.
    if (lanes.size() > 1 || hasMaterial())
        return;
    const auto header = headerWidth();
    const auto timelineW = juce::jmax (0, getWidth() - header);
    g.setColour ((*palette)[tokens::colour::textMuted]);
    g.setFont (widgets::sansFont (14.56f));
    // Keeps 24 px free on both sides and allows three lines, as the cache error text is long.
    g.drawFittedText (emptyPlaylistText (cacheLoadState, workingAlone), header + 24, rulerHeightPx, juce::jmax (0, timelineW - 48),
                      juce::jmax (0, getHeight() - rulerHeightPx), juce::Justification::centred, 3);
}

} // namespace gantrook::rewrite::shell
