// What the user does to a whole lane: its mix (gain, mute, solo, capture), its colour swatch,
// which opens the colour picker for the own lane and the per-peer sync popover for a peer, the
// popover's switches, offset, resync and remove, and the script verbs that stand for the last two.
#include "PluginEditor.h"

#include <base/DiagnosticsLog.h>
#include <engine/connectivity/ConnectivityService.h>
#include <processor/DeliverableVariant.h>
#include <ui/editor/LaneColours.h>
#include <ui/shell/ColorPickerPopover.h>
#include <ui/tokens/Palette.h>

namespace gantrook::rewrite
{
namespace
{
// Milliseconds passed to the gate in refreshPeerSyncPopover, so an open popover re-reads its facts
// about four times a second instead of on each call.
constexpr juce::uint32 peerSyncRefreshMs = 250;

// Lane 0 is the user's own lane and peers start at 1, so 0, negative numbers and anything above
// slotCount are rejected here before they reach per-peer calls.
bool isPeerSlot (int slot)
{
    return slot >= 1 && slot <= engine::PeerSlots::slotCount;
}
} // namespace

void PluginEditor::installLaneHandlers()
{
    auto& playlist = activeBody.playlist();
    playlist.onLaneGainChanged = [this] (std::uint32_t peer, std::uint16_t stream, std::uint8_t kind, float value) {
        setLaneGain ((int) peer, stream, kind, value);
    };
    playlist.onLaneMuteChanged = [this] (std::uint32_t peer, std::uint16_t stream, std::uint8_t kind, bool muted) {
        setLaneMute ((int) peer, stream, kind, muted);
    };
    // Solo and capture drop the stream kind: their setters decide by peer and stream number alone,
    // whereas gain and mute need the kind to address a peer's further streams.
    playlist.onLaneSoloChanged = [this] (std::uint32_t peer, std::uint16_t stream, std::uint8_t, bool soloed) {
        setLaneSolo ((int) peer, stream, soloed);
    };
    playlist.onLaneCaptureChanged = [this] (std::uint32_t peer, std::uint16_t stream, std::uint8_t, bool on) {
        setLaneCapture ((int) peer, stream, on);
    };
    playlist.onLaneHeaderClicked = [this] (std::uint32_t lane, juce::Point<int> at) { laneSwatchClicked ((int) lane, at); };

    peerSync.onSendChanged = [this] (int slot, bool on)
    {
        if (isPeerSlot (slot))
            processor.getConnectivity().setSendEnabled (slot, on);
    };
    peerSync.onReceiveChanged = [this] (int slot, bool on)
    {
        if (isPeerSlot (slot))
            processor.getConnectivity().setReceiveEnabled (slot, on);
    };
    // The processor counts peer offsets from 0 while the playlist uses lane numbers, so a change
    // on slot 3 goes to offset index 2 and playlist lane 3. The range check comes first because
    // slot 0 would turn into index -1.
    peerSync.onOffsetChanged = [this] (int slot, double beats)
    {
        if (! isPeerSlot (slot))
            return;
        processor.setPeerOffset (slot - 1, beats);
        activeBody.playlist().setLaneOffset ((std::uint32_t) slot, beats);
    };
    peerSync.onResync = [this] (int slot) { resyncLane (slot); };
    peerSync.onRemoveLane = [this] (int slot) { confirmRemoveLane (slot); };
    peerSync.onEndWithPeer = [this] (int slot) { endSessionWithPeer (slot); };
    peerSync.onReconnect = [this] (int slot) { processor.getConnectivity().reconnectLane (slot); };
    pairPopover.onRemoveLane = [this] (int slot) { confirmRemoveLane (slot); };
}

// Stream 0 is a lane's main mix and higher numbers are further streams. The own main lane writes
// the processor's dry gain, a peer's main lane writes its slot mixer, and a peer's further stream
// goes through the per-stream calls. A further stream of the own lane matches no branch and is
// ignored.
void PluginEditor::setLaneGain (int peer, std::uint16_t stream, std::uint8_t kind, float value)
{
    // Clamped before any branch stores it: 1.4 becomes 1.0 and -0.2 becomes 0.0.
    value = juce::jlimit (0.0f, 1.0f, value);
    if (stream == 0 && peer == 0)
        processor.selfDryGain = value;
    else if (stream == 0 && isPeerSlot (peer))
    {
        // A valid slot number can still have no record; the change is then dropped.
        if (const auto slot = processor.getPeerSlots().get (peer))
            slot->mainMixer.gain = value;
    }
    else if (isPeerSlot (peer))
    {
        // This is the call setLaneMute makes to unmute, so moving the gain of a muted further
        // stream also makes it audible again.
        processor.surfacePeerStream (peer, stream, kind, true);
        processor.setPeerStreamGain (peer, stream, kind, value);
    }
}

void PluginEditor::setLaneMute (int peer, std::uint16_t stream, std::uint8_t kind, bool muted)
{
    if (stream == 0 && peer == 0)
        processor.selfMute = muted;
    else if (stream == 0 && isPeerSlot (peer))
    {
        if (const auto slot = processor.getPeerSlots().get (peer))
            slot->mainMixer.muted = muted;
        // Runs after the flag is written, so the refresh works from the new mute state.
        processor.getPeerSlots().refreshSolo();
    }
    else if (isPeerSlot (peer))
    {
        // A further stream is muted by making it inaudible, and surfaced again when unmuted.
        processor.surfacePeerStream (peer, stream, kind, ! muted);
    }
}

// Solo exists for main streams only. The own lane keeps its flag in the processor and a peer in
// its slot mixer; a slot without a record returns early, so refreshSolo runs only after a flag was
// really stored.
void PluginEditor::setLaneSolo (int peer, std::uint16_t stream, bool soloed)
{
    if (stream != 0)
        return;
    if (peer == 0)
        processor.selfSolo = soloed;
    else if (const auto slot = processor.getPeerSlots().get (peer))
        slot->mainMixer.soloed = soloed;
    else
        return;
    processor.getPeerSlots().refreshSolo();
}

// Only the own lane can be captured, so peer lanes are ignored. A further stream is controlled by
// a pause flag, hence the inversion: on = true sends paused = false. For the main stream the
// instance role decides which of the two switches is meant.
void PluginEditor::setLaneCapture (int peer, std::uint16_t stream, bool on)
{
    if (peer != 0)
        return;
    if (stream != 0)
        processor.setSpokeStreamPaused (stream, ! on);
    else if (processor.getInstanceRole() == role::contribute)
        processor.setContributeEnabled (on);
    else
        processor.setHubCaptureMaster (on);
}

void PluginEditor::laneSwatchClicked (int lane, juce::Point<int> at)
{
    auto& playlist = activeBody.playlist();
    // The click arrives relative to the playlist, so the offsets of both enclosing components are
    // added: (10, 20) in a playlist at (0, 40) inside a body at (0, 60) becomes (10, 120).
    const auto inEditor = at + playlist.getPosition() + activeBody.getPosition();
    if (isPeerSlot (lane))
    {
        peerSync.openAt (inEditor, laneFactsFor (lane));
        repaint();
        return;
    }
    if (lane == 0)
        openColourPicker (inEditor);
}

// Gathers the own lane and each named peer, lets assignPeerColours settle who holds which colour,
// and shows the peers' results as taken in the picker.
void PluginEditor::openColourPicker (juce::Point<int> at)
{
    const auto ownName = processor.getDisplayName();
    const auto chosen = processor.getSettings().selfColorIndex;
    // Item 0 is the own lane. A negative setting means no explicit choice, so the colour derived
    // from the name stands in: a stored 4 gives 4, a stored -1 gives the automatic index.
    std::vector<shell::ColourItem> items { { 0, ownName, chosen >= 0 ? chosen : shell::autoColourIndexForName (ownName) } };
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
        if (const auto name = processor.peerSlotDisplayName (slot); name.isNotEmpty())
            items.push_back ({ slot, name, shell::autoColourIndexForName (name) });

    auto picker = std::make_unique<shell::ColorPickerPopover>();
    for (const auto& [slot, colour] : shell::assignPeerColours (items))
        if (slot != 0)
            picker->taken.insert (colour);
    picker->palette = &tokens::paletteFor (static_cast<tokens::ThemeId> (themeId));
    picker->current = chosen;
    // The picker is handed over to launch and may outlive the editor; a pick made after that finds
    // a null pointer and does nothing.
    juce::Component::SafePointer<PluginEditor> editor (this);
    picker->onPick = [editor] (int index)
    {
        if (editor == nullptr)
            return;
        // -1 stays valid as the automatic choice and 11 is the highest index, so 12 would be
        // stored as 11.
        editor->processor.setSelfColorIndex (juce::jlimit (-1, 11, index));
        editor->laneMemory.laneSignature.clear(); // the next tick rebuilds the lanes in the new colour
    };
    shell::ColorPickerPopover::launch (std::move (picker), root, at);
}

// Takes a fresh reading of one lane for the sync popover, used both when it opens and on each
// refresh. For a slot outside the peer range the link fields keep their defaults, since the
// connectivity calls are skipped.
shell::PeerSyncPopover::LaneFacts PluginEditor::laneFactsFor (int slot) const
{
    editor::PeerSyncReading reading;
    reading.slot = slot;
    reading.peerName = processor.peerSlotName (slot);
    for (int other = 1; other <= engine::PeerSlots::slotCount; ++other)
        if (processor.peerSlotDisplayName (other).isNotEmpty())
            reading.namedSlots.push_back (other);

    auto& connectivity = processor.getConnectivity();
    if (isPeerSlot (slot))
    {
        reading.sendOn = connectivity.isSendEnabled (slot);
        reading.receiveOn = connectivity.isReceiveEnabled (slot);
        reading.offsetBeats = processor.peerOffset (slot - 1);
        reading.live = connectivity.isPeerLinkLive (slot);
        reading.laneStatus = connectivity.laneStatus (slot);
        // There may be no link for the slot; that counts as having no transport.
        const auto* link = connectivity.peerLink (slot);
        reading.hasTransport = link != nullptr && link->hasTransport();
    }
    reading.syncPaused = processor.getSyncGate().syncPaused.load();
    const auto usage = processor.storageUsage();
    reading.sessionBytes = usage.ownBytes + usage.peerBytes;
    return editor::peerSyncFacts (reading);
}

void PluginEditor::refreshPeerSyncPopover (juce::uint32 now)
{
    // Visibility is tested first, so a hidden popover never reaches the gate.
    if (! peerSync.isVisible() || ! peerSyncGate.pass (now, peerSyncRefreshMs))
        return;
    const auto slot = peerSync.facts().slot;
    if (slot == 0 || processor.peerSlotDisplayName (slot).isEmpty())
    {
        // The lane is gone.
        peerSync.setVisible (false);
        repaint();
        return;
    }
    peerSync.updateFacts (laneFactsFor (slot));
}

// Only asks: nothing is removed until the toast's action runs removeLane. The toast is sticky, so
// the editor may be gone by then, which the safe pointer covers.
void PluginEditor::confirmRemoveLane (int slot)
{
    auto name = processor.peerSlotName (slot);
    if (name.isEmpty())
        name = "this collaborator";
    shell::ToastStack::Request toast;
    toast.kind = widgets::GKToast::warning;
    toast.sticky = true;
    toast.title = "Remove " + name + "'s lane?";
    toast.body = "Their cached audio in this project will be deleted. You can re-invite them any time.";
    toast.actionLabel = "Remove";
    juce::Component::SafePointer<PluginEditor> editor (this);
    toast.onAction = [editor, slot]
    {
        if (editor != nullptr)
            editor->removeLane (slot);
    };
    pushToast (toast);
}

// Shared by the confirmed toast and the script verb. The processor may refuse, in which case an
// error toast is shown, false is returned and the editor's lane state is left alone.
bool PluginEditor::removeLane (int slot)
{
    const auto name = processor.peerSlotName (slot); // before the removal forgets it
    shell::ToastStack::Request toast;
    if (! processor.removePeerLane (slot))
    {
        toast.kind = widgets::GKToast::error;
        toast.title = "Couldn't remove that lane";
        toast.body = "The peer is connected or a pairing is in progress. End the link or cancel the attempt first.";
        pushToast (toast);
        return false;
    }
    laneMemory.suppressPeerNotice = true;
    // Refreshing here brings the body, lane count and status line up to date before the success
    // toast appears.
    refreshLaneFacts();
    toast.title = (name.isNotEmpty() ? name + "'s lane" : juce::String ("The lane")) + " was removed";
    toast.body = "That lane is free again. Re-invite them any time from Pair.";
    pushToast (toast);
    return true;
}

// The result says whether a resync was dispatched, not whether it finished; the script verb turns
// false into its no-live-link reply.
bool PluginEditor::resyncLane (int slot)
{
    auto name = processor.peerSlotName (slot);
    if (name.isEmpty())
        name = "this collaborator";
    shell::ToastStack::Request toast;
    const bool dispatched = processor.resyncPeer (slot);
    if (dispatched)
    {
        toast.title = "Resyncing with " + name;
        toast.body = "Both sides are re-listing what they have. Anything missing starts transferring on its own.";
    }
    else
    {
        toast.kind = widgets::GKToast::warning;
        toast.title = "Nothing to resync";
        toast.body = "That lane has no live link right now. Reconnect it first.";
    }
    pushToast (toast);
    return dispatched;
}

void PluginEditor::addLaneScriptVerbs()
{
    // The script is the user's own automation, so its removal asks nothing; the log says who
    // removed the lane, since no one confirmed it on screen.
    scriptVerbs.addSlotVerb ("remove-lane", [this] (int slot) {
        const bool removed = removeLane (slot);
        logDiagnostic ("LANES: lane " + juce::String (slot) + (removed ? " removed by script" : " not removed by script: refused"));
        return juce::String (removed ? uiScriptReply::ok : "err refused");
    });
    scriptVerbs.addSlotVerb ("resync-peer", [this] (int slot) {
        return juce::String (resyncLane (slot) ? uiScriptReply::ok : "err no-live-link");
    });
}
} // namespace gantrook::rewrite
