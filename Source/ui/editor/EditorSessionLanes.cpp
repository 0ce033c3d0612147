// The lanes and roster step of the status tick: the peer slots read once, turned by
// planSessionLanes into lane lists, coverage rows, roster rows, log lines and notices, and those
// handed to the playlist, the coverage header and the pairing panel. The lists are rebuilt only
// when their signature moves; between rebuilds only the coverage of moved rows is refreshed.
#include "PluginEditor.h"

#include <base/DiagnosticsLog.h>
#include <processor/ProcessorSettings.h>

namespace gantrook::rewrite
{
namespace
{
// Minimum time between two refills of the pairing panel's LAN list, enforced by lanPeersGate in
// refreshPairPanelPeers.
constexpr juce::uint32 lanPeersMs = 1000;
// Taken off the wall clock to form the cut-off handed over with the LAN list: at a wall clock of
// 50000 ms the panel gets 40000.
constexpr std::int64_t lanPeerFreshnessMs = 10000;
} // namespace

// Copies what the planner needs into plain values and changes nothing, so planSessionLanes can
// work from these inputs and laneMemory alone. The own gain, mute and solo are loaded one by one,
// so they are not a single atomic snapshot.
SessionLanesInputs PluginEditor::readSessionLanes (bool playlistGateOpen) const
{
    SessionLanesInputs inputs;
    inputs.ownName = processor.getDisplayName();
    inputs.selfColourSetting = processor.getSettings().selfColorIndex;
    inputs.ownGain = processor.selfDryGain.load();
    inputs.ownMute = processor.selfMute.load();
    inputs.ownSolo = processor.selfSolo.load();
    inputs.role = processor.getInstanceRole();
    inputs.hubCapturesMaster = processor.isHubCaptureMaster();
    inputs.contributeOn = processor.isContributeEnabled();
    inputs.acceptSpokeCaptures = processor.acceptsSpokeCaptures();
    inputs.streamLabelGeneration = processor.getStreamLabels().generation();
    inputs.chunkBeats = processor.getChunkBeats();
    inputs.timelineSpanBeats = timelineSpanBeats;
    inputs.wallClockMs = juce::Time::currentTimeMillis();
    inputs.playlistGateOpen = playlistGateOpen;

    auto& transport = processor.getTransportSnapshot();
    // Slots count from 1, while the lane gain, mute and solo calls below take an index from 0:
    // slot 3 reads lane index 2. Mixing the two would show one peer's mix settings on another.
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
    {
        SessionLanesInputs::Peer peer;
        peer.name = processor.peerSlotDisplayName (slot);
        // A slot without a display name yields no peer row, even if the transport holds an entry
        // for it.
        if (peer.name.isEmpty())
            continue;
        // The entry may be null for a named slot. The peer is still listed then, as not live and
        // with 0 chunks.
        const auto* entry = transport.slotEntry (slot);
        peer.slot = slot;
        peer.hasSnapshotEntry = entry != nullptr;
        peer.live = entry != nullptr && entry->isLive();
        peer.chunkCount = entry != nullptr ? entry->cachedKeys.load() : 0;
        peer.gain = processor.peerLaneGain (slot - 1);
        peer.mute = processor.isPeerLaneMuted (slot - 1);
        peer.solo = processor.isPeerLaneSoloed (slot - 1);
        peer.lastSeenMs = processor.peerLastSeenMs (slot);
        peer.joinedMs = processor.peerJoinedMs (slot);
        peer.laneStatus = processor.laneStatus (slot);
        peer.mainStreamState = processor.peerStreamState (slot, 0, 0);
        inputs.peers.push_back (peer);
    }

    for (const auto& label : processor.streamLabelEntries())
    {
        // Stream 0 is the main stream, whose state was already read per peer above; keeping it
        // would list it twice.
        if (label.stream == 0)
            continue;
        SessionLanesInputs::Stream stream;
        stream.slot = label.slot;
        stream.streamId = label.stream;
        stream.kind = label.kind;
        stream.name = label.label;
        // Slot 0 is this instance: its streams carry a capture switch, while the audible, mute,
        // gain and state fields are filled in for peers' streams alone.
        if (label.slot == 0)
            stream.captureEnabled = processor.isSpokeStreamCaptureEnabled (label.stream);
        else
        {
            stream.audible = processor.isPeerStreamAudible (label.slot, label.stream, label.kind);
            stream.muted = processor.isPeerStreamMuted (label.slot, label.stream, label.kind);
            stream.gain = processor.peerStreamGain (label.slot, label.stream, label.kind);
            stream.streamState = processor.peerStreamState (label.slot, label.stream, label.kind);
        }
        inputs.streams.push_back (stream);
    }
    return inputs;
}

void PluginEditor::refreshSessionLanes (juce::uint32 now, bool playlistGateOpen)
{
    // laneMemory carries the planner's state from one tick to the next, so it must outlive the
    // pass.
    applySessionLanes (planSessionLanes (readSessionLanes (playlistGateOpen), laneMemory));
    refreshPairPanelPeers (now);
}

void PluginEditor::applySessionLanes (const SessionLanesPass& pass)
{
    // Refilled on every pass, rebuilt or not, so a slot that drops out of displayNames leaves no
    // old name or colour behind.
    laneNames.clear();
    laneColours.clear();
    for (const auto& lane : pass.displayNames)
    {
        laneNames[lane.slot] = lane.name;
        laneColours[lane.slot] = lane.colour;
    }
    for (const auto& line : pass.logLines)
        logDiagnostic (line);

    if (pass.rebuilt)
    {
        activeBody.playlist().setLanes (pass.lanes);
        activeBody.coverage().setLanes (pass.extraLanes);
    }
    // Any roster value other than set or cleared leaves the stream rows and the pairing roster as
    // they were.
    if (pass.roster == SessionLanesPass::Roster::set)
    {
        activeBody.setStreams (pass.streamRows);
        pairPopover.setRoster (pass.rosterRows);
    }
    else if (pass.roster == SessionLanesPass::Roster::cleared)
    {
        activeBody.setCapturing (true);
        pairPopover.setRoster ({});
    }

    // Comes after the rebuild, because setLanes may just have replaced the rows these coverage
    // ranges are meant for.
    for (const auto& refresh : pass.coverageRefreshes)
    {
        shell::BeatRanges ranges;
        processor.peerLaneCoverage (refresh.slot, ranges);
        activeBody.coverage().setStreamCoverage (refresh.row, ranges);
    }

    for (const auto& notice : pass.notices)
        pushToast (notice);
}

void PluginEditor::refreshPairPanelPeers (juce::uint32 now)
{
    const bool canAdd = processor.canAddPeer();
    // The second flag is true when adding is refused although fewer than 5 peers are live: with 3
    // live and canAdd false it is true, with 5 live it is false.
    pairPopover.setAddPeerState (canAdd, ! canAdd && processor.getTransportSnapshot().livePeers() < 5);
    pairPopover.setPendingJoin (processor.hasRearmableLane());

    // The gate is asked last, so ticks with the panel hidden or not wanting the list do not use up
    // the interval.
    if (pairPopover.isVisible() && pairPopover.wantsLanPeers() && lanPeersGate.pass (now, lanPeersMs))
        pairPopover.setLanPeers (processor.discoveredLanPeers(), juce::Time::currentTimeMillis() - lanPeerFreshnessMs);
}
} // namespace gantrook::rewrite
