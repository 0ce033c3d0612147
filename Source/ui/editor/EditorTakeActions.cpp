// What the user does to clips and takes in the playlist: the clip toolbar's state, audition,
// restore, pin and delete, clip moves and restoring a whole lane. The user's own lane is edited in
// its chunk store, which its peers receive; a peer's lane is never written, only hidden or shifted
// as local edits of the take editor. Every edit is best effort per key and shows no toast.
#include "PluginEditor.h"

#include <engine/takes/AuditionPlayer.h>

namespace gantrook::rewrite
{
namespace
{
bool isPeerSlot (int slot)
{
    return slot >= 1 && slot <= engine::PeerSlots::slotCount;
}

juce::String flag (bool on) { return on ? "1" : "0"; }

/** The clip toolbar's buttons by the names the script gives them. */
int toolbarButtonNamed (const juce::String& name)
{
    static const juce::StringArray names { "audition", "restore", "pin", "delete" };
    return names.indexOf (name);
}
} // namespace

void PluginEditor::installTakeHandlers()
{
    auto& playlist = activeBody.playlist();
    playlist.clipToolbarState = [this] (const shell::PlaylistView::SelectedClipInfo& info) { return clipToolbarState (info); };
    playlist.onAuditionClip = [this] (const shell::PlaylistView::SelectedClipInfo& info) { auditionClip (info); };
    playlist.onRestoreTake = [this] (const shell::PlaylistView::SelectedClipInfo& info) { restoreTakes (info); };
    playlist.onTogglePin = [this] (const shell::PlaylistView::SelectedClipInfo& info, bool pinned) { pinTakes (info, pinned); };
    playlist.onDeleteClip = [this] (const shell::PlaylistView::SelectedClipInfo& info) { deleteTakes (info); };
    playlist.onClipMoved = [this] (const shell::PlaylistView::SelectedClipInfo& info, double beats) { moveClip (info, beats); };
    playlist.onRestoreLane = [this] (std::uint32_t slot, std::uint16_t stream, std::uint8_t kind) { restoreLane ((int) slot, stream, kind); };
    playlist.onLanesRebuilt = [this]
    {
        // New lane components start empty: the next feed hands waveforms, details and ranges over.
        feed.stamps.invalidate();
        feed.requestedRangesGate = {};
    };
}

shell::ClipToolbar::State PluginEditor::clipToolbarState (const shell::PlaylistView::SelectedClipInfo& info)
{
    auto& takes = processor.getTakeEditor();
    const bool previewing = takes.audition().isAuditioningAny ((int) info.peer, info.chunks);
    shell::ClipToolbar::State state;
    state.canAudition = previewing;
    state.auditioning = previewing;
    if (isPeerSlot ((int) info.peer) && processor.getPeerSlots().get ((int) info.peer) == nullptr)
        return state;

    const auto selection = takes.selectionState ((int) info.peer, info.chunks);
    state.canAudition = selection.hasAudio || previewing;
    state.canRestore = selection.anyOlderTake;
    state.canPin = selection.anyCached;
    state.pinned = selection.anyPinned;
    state.canDelete = selection.canDelete;
    return state;
}

void PluginEditor::auditionClip (const shell::PlaylistView::SelectedClipInfo& info)
{
    auto& takes = processor.getTakeEditor();
    auto& playlist = activeBody.playlist();
    if (takes.audition().isAuditioningAny ((int) info.peer, info.chunks))
    {
        takes.audition().fadeOutAudition();
        playlist.updateClipToolbar();
        return;
    }
    if (! info.valid)
    {
        playlist.updateClipToolbar();
        return;
    }
    previewTakes ((int) info.peer, info.chunks);
}

void PluginEditor::previewTakes (int slot, const std::vector<engine::Chunk::Key>& keys)
{
    // The audition player decodes on its own worker and frees a replaced clip only once the audio
    // thread has left it, so previews started in quick succession never free audio still playing.
    juce::Component::SafePointer<PluginEditor> editor (this);
    processor.getTakeEditor().startAudition (slot, keys, [editor] (std::int32_t result)
    {
        if (editor == nullptr)
            return;
        if (result != (std::int32_t) engine::AuditionResult::started)
        {
            shell::ToastStack::Request toast;
            toast.kind = widgets::GKToast::warning;
            toast.title = engine::auditionResultTitle (result);
            toast.body = engine::auditionResultHint (result);
            editor->pushToast (toast);
        }
        editor->activeBody.playlist().updateClipToolbar();
        editor->refreshCellInspect();
    });
}

void PluginEditor::restoreTakes (const shell::PlaylistView::SelectedClipInfo& info)
{
    if (! info.valid || ! processor.getTakeEditor().restorePreviousTakes ((int) info.peer, info.chunks))
        return;
    if (isPeerSlot ((int) info.peer))
        processor.markKeysSeen ((int) info.peer, info.chunks); // the digest must not report them as new
    activeBody.playlist().updateClipToolbar();
}

void PluginEditor::pinTakes (const shell::PlaylistView::SelectedClipInfo& info, bool pinned)
{
    if (! info.valid || info.chunks.empty())
        return;
    if (processor.getTakeEditor().setPinnedMany ((int) info.peer, info.chunks, pinned))
        activeBody.playlist().updateClipToolbar();
}

void PluginEditor::deleteTakes (const shell::PlaylistView::SelectedClipInfo& info)
{
    if (info.valid)
    {
        auto& takes = processor.getTakeEditor();
        if (isPeerSlot ((int) info.peer))
            takes.hideRanges ((int) info.peer, info.chunks);
        else if ((int) info.peer == 0)
            takes.deleteRange (info.chunks);
    }
    activeBody.playlist().updateClipToolbar();
}

void PluginEditor::moveClip (const shell::PlaylistView::SelectedClipInfo& info, double beats)
{
    if (! info.valid)
        return;
    auto& takes = processor.getTakeEditor();
    takes.setClipOffset (info.chunks, beats);
    // Handed over now, so the feed does not hand the same edits over again.
    feed.stamps.clipEditsGeneration = (std::int64_t) takes.editsGeneration();
    activeBody.playlist().setClipEdits (takes.clipEditsSnapshot());
}

void PluginEditor::addTakeScriptVerbs()
{
    // "select-clip <peer> <n>": a click on the n-th clip (from 1) of the peer's lane (0 one's own).
    scriptVerbs.add ("select-clip", [this] (const juce::String& argument) {
        const auto peer = argument.upToFirstOccurrenceOf (" ", false, false);
        const auto number = argument.fromFirstOccurrenceOf (" ", false, false).trim();
        if (peer.isEmpty() || ! peer.containsOnly ("0123456789") || number.isEmpty() || ! number.containsOnly ("0123456789"))
            return juce::String ("err need-peer-and-clip-number");
        auto* lane = activeBody.playlist().firstLaneOfPeer ((std::uint32_t) peer.getIntValue());
        if (lane == nullptr)
            return juce::String ("err no-lane");
        const auto index = number.getIntValue() - 1;
        if (lane->peaks() == nullptr || ! juce::isPositiveAndBelow (index, (int) lane->clips().size()))
            return juce::String ("err no-clip");
        const auto keys = shell::clipChunkKeys (*lane->peaks(), lane->clips()[(size_t) index]);
        return juce::String (! keys.empty() && lane->selectClipContaining (keys.front()) ? uiScriptReply::ok : "err no-clip");
    });
    // The selected clip: its chunks, those whose current take is silent (what its waveform shows
    // flat), and the buttons its toolbar offers.
    scriptVerbs.add ("selected-clip", [this] (const juce::String&) {
        auto& playlist = activeBody.playlist();
        const auto info = playlist.selectedClipInfo();
        if (! info.valid)
            return juce::String ("ok none");
        int silent = 0;
        for (const auto& key : info.chunks)
            silent += processor.getTakeEditor().selectionState ((int) info.peer, { key }).hasAudio ? 0 : 1;
        const auto& state = playlist.clipToolbar().getState();
        return "ok peer=" + juce::String ((int) info.peer) + " chunks=" + juce::String ((int) info.chunks.size()) + " silent="
               + juce::String (silent) + " | audition=" + flag (state.canAudition) + " restore=" + flag (state.canRestore)
               + " pin=" + flag (state.canPin) + " pinned=" + flag (state.pinned) + " delete=" + flag (state.canDelete);
    });
    // The playlist's lanes, top to bottom: peer and stream, clips, and the takes its restore pill
    // offers back ("3 deleted · restore" on one's own lane, "hidden" on a peer's).
    scriptVerbs.add ("lanes", [this] (const juce::String&) {
        auto& playlist = activeBody.playlist();
        juce::StringArray lanes;
        for (int i = 0; i < playlist.laneCount(); ++i)
        {
            const auto* lane = playlist.lane (i);
            lanes.add (juce::String ((int) lane->getSpec().peer) + ":" + juce::String ((int) lane->getSpec().sub) + " clips="
                       + juce::String ((int) lane->clips().size()) + " removed=" + juce::String (lane->hiddenCount()));
        }
        return lanes.isEmpty() ? juce::String ("ok none") : "ok " + lanes.joinIntoString (" | ");
    });
    // "restore-lane <peer>": a press on the restore pill of the peer's lane (0 one's own).
    scriptVerbs.add ("restore-lane", [this] (const juce::String& peer) {
        if (peer.isEmpty() || ! peer.containsOnly ("0123456789"))
            return juce::String ("err need-peer");
        auto* lane = activeBody.playlist().firstLaneOfPeer ((std::uint32_t) peer.getIntValue());
        if (lane == nullptr)
            return juce::String ("err no-lane");
        if (lane->hiddenCount() == 0 || ! lane->onRestoreRequested)
            return juce::String ("err nothing-to-restore");
        lane->onRestoreRequested();
        return juce::String (uiScriptReply::ok);
    });
    // "clip-press audition|restore|pin|delete": a press on that button of the shown toolbar.
    scriptVerbs.add ("clip-press", [this] (const juce::String& name) {
        auto& toolbar = activeBody.playlist().clipToolbar();
        const auto button = toolbarButtonNamed (name);
        if (button < 0)
            return juce::String ("err need-audition-restore-pin-or-delete");
        if (! toolbar.isVisible())
            return juce::String ("err no-selection");
        return juce::String (toolbar.press (button) ? uiScriptReply::ok : "err not-offered");
    });
}

void PluginEditor::restoreLane (int slot, std::uint16_t stream, std::uint8_t kind)
{
    auto& takes = processor.getTakeEditor();
    if (isPeerSlot (slot))
        takes.unhideLane ((std::uint32_t) slot, stream, kind);
    else if (slot == 0)
        takes.restoreSilencedTakes (stream, kind);
    feed.stamps.laneDetailsDirty = true;
}
} // namespace gantrook::rewrite
