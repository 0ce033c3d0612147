// The chunk inspector: opened for a coverage cell or a double-clicked clip, it describes the take
// the selection names and acts on it (restore the previous take, pin, preview, ask the peer to send
// it again). The selection stays valid once made; every action reads the take afresh, so a take
// that left the cache meanwhile is reported instead of acted on.
#include "PluginEditor.h"

#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/ResendRequest.h>

namespace gantrook::rewrite
{
namespace
{
// Slot 0 stands for the own store in this code, so it is not a peer slot.
bool isPeerSlot (int slot)
{
    return slot >= 1 && slot <= engine::PeerSlots::slotCount;
}

// Looks the take up anew on each call, in one of two ways: a clip is found by its exact key, a
// coverage cell by its beat range. The result can be invalid, so callers check its valid flag
// before using the rest.
engine::ChunkDescription resolveSelectedTake (PluginProcessor& processor, const CellInspectHit& hit)
{
    if (hit.fromClip)
    {
        auto description = processor.getTakeEditor().describeChunkAt (hit.slot, hit.key);
        // The slot is set from the hit so that later actions on this take address the store it was
        // looked up in.
        description.slot = hit.slot;
        return description;
    }
    // A coverage cell names its row's store when it knows it; an own row is the own store.
    const auto slot = hit.ownLane || hit.laneId < 0 ? 0 : hit.slot;
    return processor.describeChunkAt (slot, hit.startBeat, hit.endBeat);
}
} // namespace

void PluginEditor::installInspectorHandlers()
{
    activeBody.playlist().onClipDoubleClicked = [this] (const shell::PlaylistView::ClipHit& clip)
    {
        CellInspectHit hit;
        // The clip's position is relative to the playlist. Adding the playlist's own position
        // makes it relative to the body, which is what inspectCell expects before it adds the
        // body's offset.
        const auto inBody = clip.position + activeBody.playlist().getPosition();
        hit.anchorX = inBody.x;
        hit.anchorY = inBody.y;
        hit.laneName = clip.laneName;
        hit.laneId = clip.colourIndex;
        hit.cellNumber = clip.chunkNumber;
        hit.startBeat = clip.startBeat;
        hit.endBeat = clip.endBeat;
        hit.slot = (std::int32_t) clip.peer;
        // Makes the lookup go by key; without it the clip would be searched for by its beats, like
        // a coverage cell.
        hit.fromClip = true;
        hit.key = clip.key;
        hit.ownLane = clip.ownLane;
        hit.stream = clip.key.stream;
        hit.kind = clip.key.kind;
        inspectCell (hit);
    };
    activeBody.coverage().onCellInspect = [this] (const CellInspectHit& hit) { inspectCell (hit); };

    inspector.onClose = [this] { inspector.setVisible (false); };
    inspector.onRestore = [this]
    {
        // selectedTake has already told the user when the take is gone, so an empty result needs
        // no handling here. The details are rebuilt only if the restore succeeded.
        if (const auto take = selectedTake())
            if (processor.restorePreviousTake (take->slot, take->key))
                refreshCellInspect();
    };
    inspector.onPin = [this] (bool pinned)
    {
        if (const auto take = selectedTake())
            if (processor.getTakeEditor().setPinned (take->slot, take->key, pinned))
                refreshCellInspect();
    };
    inspector.onPlay = [this] (bool stop)
    {
        // The flag says which way the button acts: true stops the preview, false starts one for
        // the selected take.
        if (stop)
        {
            // A fade already running is left to end; Stop with nothing playing only refreshes.
            if (processor.getTakeEditor().audition().isPlaying())
                processor.getTakeEditor().audition().fadeOutAudition();
            refreshCellInspect();
            return;
        }
        if (const auto take = selectedTake())
            previewTakes (take->slot, { take->key });
    };
    inspector.onReRequest = [this]
    {
        const auto take = selectedTake();
        if (! take)
            return;
        const auto outcome = (std::int32_t) processor.getConnectivity().requestResend (take->slot, take->key);
        shell::ToastStack::Request toast;
        // Outcome 0 shows as information and any other as a warning; the title and the hint are
        // derived from the same number, so they match the colour.
        toast.kind = outcome == 0 ? widgets::GKToast::info : widgets::GKToast::warning;
        toast.title = engine::resendOutcomeTitle (outcome);
        toast.body = engine::resendOutcomeHint (outcome);
        pushToast (toast);
        refreshCellInspect();
    };
}

// Gives the take the actions work on, or nothing. Without a selection it stays silent; when the
// selection no longer resolves it shows a toast and refreshes the inspector, which then shows that
// there is no take. The selection itself is kept, so a later call can succeed if the take can be
// found again.
std::optional<engine::ChunkDescription> PluginEditor::selectedTake()
{
    if (! selection)
        return std::nullopt;
    auto take = resolveSelectedTake (processor, *selection);
    if (take.valid)
        return take;
    shell::ToastStack::Request toast;
    toast.title = "Clip no longer cached";
    toast.body = "The take you selected is not in the cache any more.";
    pushToast (toast);
    refreshCellInspect();
    return std::nullopt;
}

shell::CellInspect::Details PluginEditor::buildTakeDetails (const CellInspectHit& hit)
{
    const auto take = resolveSelectedTake (processor, hit);
    shell::CellInspect::Details details;
    details.hasTake = take.valid;
    details.format = take.kindText;
    details.sizeBytes = take.dataBytes;
    details.count = take.count;
    details.startBeat = take.startBeat;
    details.endBeat = take.endBeat;
    details.storedId = take.chunkId;
    details.takeCount = take.takeCount;
    details.pinned = take.pinned;
    details.unit = take.unit;
    // The remaining fields describe what can be done with a take, so they keep their defaults when
    // there is none.
    if (! take.valid)
        return details;

    // Only content 0 can be previewed; any other value goes to the inspector as the reason why
    // not.
    details.canPlay = take.content == 0;
    details.setPreviewProblem (take.content);
    details.playing = processor.getTakeEditor().audition().isAuditioning (take.slot, take.key);
    if (isPeerSlot (take.slot))
    {
        auto& connectivity = processor.getConnectivity();
        const auto* link = connectivity.peerLink (take.slot);
        // Asking again needs a link to the peer, a transport on it and receiving switched on for
        // that slot. The null check comes first because a slot may have no link.
        details.canReRequest = link != nullptr && link->hasTransport() && connectivity.isReceiveEnabled (take.slot);
    }
    return details;
}

void PluginEditor::inspectCell (const CellInspectHit& hit)
{
    // Stored before the inspector opens, since its buttons and later refreshes work from the
    // selection and not from this hit.
    selection = hit;
    // The hit is placed within the body while the inspector is placed in the editor, so the body's
    // offset is added: x 100 in a body at x 20 gives 120.
    const juce::Point<int> anchor { hit.anchorX + activeBody.getX(), hit.anchorY + activeBody.getY() };
    inspector.showFor (anchor, hit.laneName, hit.laneId, hit.cellNumber, hit.startBeat, hit.endBeat, buildTakeDetails (hit));
    // The order matters: the toasts are raised last, so that a message about the take is not
    // hidden behind the inspector.
    inspector.toFront (false);
    toasts.toFront (false);
}

void PluginEditor::refreshCellInspect()
{
    // A hidden inspector is skipped although its selection remains; inspectCell builds new details
    // when it is next opened.
    if (selection && inspector.isVisible())
        inspector.setDetails (buildTakeDetails (*selection));
}
} // namespace gantrook::rewrite
