// The playlist feed of the status tick: hands the playlist and the coverage header what they draw.
// Waveforms, clip edits and lane details move only when their generation moves, requested ranges
// at most twice a second, and the playhead only when it, the play state or the capture state
// changed, so that a tick in which nothing happened touches no component.
#include "PluginEditor.h"

#include <engine/connectivity/ConnectivityService.h>
#include <processor/LaneId.h>

#include <cmath>

namespace gantrook::rewrite
{
namespace
{
constexpr juce::uint32 requestedRangesMs = 500;
// A share of the timeline span, not beats: on a span of 400 beats a peer's playhead has to move
// more than 0.04 beats to be drawn again.
constexpr float playheadStep = 1.0e-4f;
} // namespace

void PluginEditor::feedPlaylist (juce::uint32 now)
{
    auto& playlist = activeBody.playlist();
    const auto position = processor.getTransportSnapshot().read();
    const auto beat = (float) position.ppq;

    const auto readiness = processor.exportReadiness();
    // Readiness outside 1 to 3 reaches the playlist as 0.
    playlist.setCacheLoadState (readiness >= 1 && readiness <= 3 ? readiness : 0);

    auto& takes = processor.getTakeEditor();
    // The audition's play state goes in as 1 or 0 so that it is compared like a generation: both
    // its start and its stop count as a move.
    const auto moves = editor::planFeedMoves (feed.stamps, processor.getPeakCache().publicationCount(),
                                              (std::int64_t) takes.editsGeneration(),
                                              takes.audition().isPlaying() ? 1 : 0);
    if (moves.waveforms)
        feedWaveforms();
    if (moves.clipEdits)
        playlist.setClipEdits (processor.clipEditsSnapshot());
    if (moves.laneDetails)
        feedLaneDetails();
    if (moves.audition)
    {
        playlist.updateClipToolbar();
        refreshCellInspect();
    }
    // Outstanding requests come with no generation to compare, so this part goes by time.
    if (feed.requestedRangesGate.pass (now, requestedRangesMs))
    {
        feedRequestedRanges();
        refreshCellInspect();
    }

    // The span grows first: it resets the stored own beat that feedOwnPlayhead compares, and
    // feedPeerPlayheads divides by the new span.
    growTimelineSpan (beat, position.playing);
    feedOwnPlayhead (beat, position.playing);
    feedPeerPlayheads();
}

void PluginEditor::feedWaveforms()
{
    auto& playlist = activeBody.playlist();
    auto& peaks = processor.getPeakCache();
    // The bound is inclusive: slot 0 is the own lane and the peers take 1 to slotCount.
    for (int slot = 0; slot <= engine::PeerSlots::slotCount; ++slot)
        playlist.assignLaneWaveform (slot, peaks.lanePeaks (slot));
    for (const auto& stream : processor.namedExtraStreams())
    {
        const auto lane = laneId (stream.slot, stream.stream, stream.kind);
        playlist.setLaneWaveform (lane, peaks.lanePeaks (lane));
    }
}

void PluginEditor::feedLaneDetails()
{
    auto& playlist = activeBody.playlist();
    std::vector<engine::Chunk::Key> pinned;
    for (int slot = 0; slot <= engine::PeerSlots::slotCount; ++slot)
    {
        // One buffer serves the slots in turn, so it is emptied lest keys of the lane before
        // remain; the playlist gets its own const copy below.
        pinned.clear();
        processor.pinnedKeys (slot, pinned);
        playlist.setLanePinnedChunks ((std::uint32_t) slot,
                                      std::make_shared<const shell::PinnedChunks> (pinned.begin(), pinned.end()));
        playlist.setLaneRemovedCount (slot, slot == 0 ? processor.restorableOwnRangeCount (0, 0)
                                                      : processor.hiddenRangeCount (slot, 0, 0));
        // peerOffset counts peers from 0, so slot 1 asks for peer 0, while hiddenRangeCount takes
        // the slot itself; the own lane has no offset.
        playlist.setLaneOffset ((std::uint32_t) slot, slot == 0 ? 0.0 : processor.peerOffset (slot - 1));
    }
    for (const auto& stream : processor.namedExtraStreams())
        playlist.setLaneRemovedCount (laneId (stream.slot, stream.stream, stream.kind),
                                      stream.slot == 0 ? processor.restorableOwnRangeCount (stream.stream, stream.kind)
                                                       : processor.hiddenRangeCount (stream.slot, stream.stream, stream.kind));
    playlist.updateClipToolbar();
    refreshCellInspect();
}

void PluginEditor::feedRequestedRanges()
{
    auto& playlist = activeBody.playlist();
    const auto streams = processor.namedExtraStreams();
    auto& connectivity = processor.getConnectivity();
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
    {
        std::vector<editor::LaneStream> laneStreams;
        for (const auto& stream : streams)
            if (stream.slot == slot)
                laneStreams.push_back ({ stream.stream, stream.kind });

        std::vector<engine::Chunk::Key> outstanding;
        if (const auto* link = connectivity.peerLink (slot))
            outstanding = link->outstandingRequests();

        for (const auto& [lane, ranges] : editor::requestedRangesByLane (slot, outstanding, laneStreams))
            playlist.setLaneReceivingRanges (lane, ranges);
    }
}

void PluginEditor::growTimelineSpan (float beat, bool playing)
{
    // Only playback widens the span, so a jump while stopped does not; a NaN beat compares false
    // and changes nothing.
    if (playing && beat > feed.maxPlayedBeat)
        feed.maxPlayedBeat = beat;
    const auto wanted = editor::timelineSpanFor (feed.maxPlayedBeat);
    if (wanted <= timelineSpanBeats)
        return;
    timelineSpanBeats = wanted;
    activeBody.setSpanBeats (wanted);
    // Outdates the stored beat so that feedOwnPlayhead draws again on the new span even if the
    // transport has not moved.
    feed.ownCoverageBeat = -1.0f;
}

void PluginEditor::feedOwnPlayhead (float beat, bool playing)
{
    const bool capturing = processor.isCaptureGateOpen() && processor.contributesOwnAudio();
    // A NaN position never equals the stored one, so it always counts as a change.
    if (beat == feed.ownCoverageBeat && playing == feed.ownCoveragePlaying && capturing == feed.ownCoverageCapturing)
        return;
    feed.ownCoverageBeat = beat;
    feed.ownCoveragePlaying = playing;
    feed.ownCoverageCapturing = capturing;

    // NaN is drawn at 0 but stored as it is, so the playhead is handed over again each tick until
    // a real position returns.
    const auto shown = std::isnan (beat) ? 0.0f : beat;
    activeBody.coverage().setOwnPlayhead (shown, capturing);
    activeBody.playlist().setPlayhead (shown, playing);
}

void PluginEditor::feedPeerPlayheads()
{
    if (! laneMemory.hadPeers)
        return;
    auto& transport = processor.getTransportSnapshot();
    int row = 0;
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
    {
        const auto* entry = transport.slotEntry (slot);
        const auto name = laneNames.find (slot);
        if (entry == nullptr || name == laneNames.end() || name->second.isEmpty())
            continue;
        // Counted before the liveness check, so a named peer that is offline keeps its row: with
        // slots 1 and 3 named and 1 offline, slot 3 still draws on row 1.
        const auto index = row++;
        if (! entry->isLive())
            continue;

        const auto reported = std::max (entry->position.load(), 0.0f);
        // Positions past the span wrap round: beat 80 on a span of 64 gives 16 / 64 = 0.25. An
        // empty span gives 0 instead of a division by zero.
        const auto fraction = timelineSpanBeats > 0.0f ? std::fmod (reported, timelineSpanBeats) / timelineSpanBeats : 0.0f;
        auto& last = laneMemory.slots[(size_t) slot].lastPlayheadFraction;
        // The stored fraction changes only when a move is drawn, so slow steps add up against it
        // until they pass the threshold.
        if (std::abs (fraction - last) <= playheadStep)
            continue;
        last = fraction;
        activeBody.coverage().setStreamPlayhead (index, fraction);
    }
}
} // namespace gantrook::rewrite
