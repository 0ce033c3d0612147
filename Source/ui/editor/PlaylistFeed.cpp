/*
 * Works out from plain values what the playlist and the peer sync popover should show, and leaves
 * the drawing to the caller. Outstanding requests are first grouped by stream, then spread over
 * the slot's lanes. planFeedMoves writes to the caller's stamps as it compares, so a move is
 * reported once and the caller must act on it then.
 */
#include "PlaylistFeed.h"

#include <processor/LaneId.h>

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::editor
{
namespace
{
constexpr float ticksPerBeat = 960.0f;
// About a tenth of a tick, which is roughly 0.00104 beats, to allow for float rounding.
constexpr float touchingBeats = 1.0e-4f;
constexpr std::uint8_t filePartKind = 2;
} // namespace

std::vector<RequestedRangeGroup> groupRequestedRanges (const std::vector<engine::Chunk::Key>& outstanding)
{
    std::vector<RequestedRangeGroup> groups;
    for (const auto& key : outstanding)
    {
        if (key.kind == filePartKind)
            continue;

        auto group = std::find_if (groups.begin(), groups.end(),
                                   [&] (const RequestedRangeGroup& g) { return g.stream == key.stream && g.kind == key.kind; });
        if (group == groups.end())
            group = groups.insert (groups.end(), { key.stream, key.kind, {} });

        const auto start = (float) key.tickStart / ticksPerBeat;
        const auto end = (float) key.tickEnd / ticksPerBeat;
        auto& ranges = group->ranges;
        // Only the last range is compared, so request order matters: ticks 0..960 then 960..1920
        // become beats 0..2, but the same two in reverse stay separate.
        if (! ranges.empty() && std::abs (ranges.back().second - start) <= touchingBeats)
        {
            ranges.back().second = end;
            // Keeps the pair ordered even if a key ends before it starts.
            ranges.back().first = std::min (ranges.back().first, end);
        }
        else
        {
            ranges.emplace_back (start, std::max (end, start));
        }
    }
    return groups;
}

std::map<int, ReceivingRanges> requestedRangesByLane (int slot, const std::vector<engine::Chunk::Key>& outstanding,
                                                      const std::vector<LaneStream>& laneStreams)
{
    const auto mainLane = laneId (slot, 0, 0);
    std::map<int, ReceivingRanges> byLane { { mainLane, {} } };
    // Indexing alone creates the empty entry.
    for (const auto& stream : laneStreams)
        byLane[laneId (slot, stream.stream, stream.kind)];

    for (const auto& group : groupRequestedRanges (outstanding))
    {
        auto lane = byLane.find (laneId (slot, group.stream, group.kind));
        // Cannot fail, because the main lane was entered when the map was made.
        if (lane == byLane.end())
            lane = byLane.find (mainLane);
        lane->second.insert (lane->second.end(), group.ranges.begin(), group.ranges.end());
    }
    return byLane;
}

float timelineSpanFor (float maxPlayedBeat)
{
    // Beat 17 is 4.25 bars, rounded up to 5, giving 20 beats; beat 0 gives the minimum of 16.
    const auto bars = std::ceil (std::max (maxPlayedBeat, 0.0f) * 0.25f);
    return std::clamp (4.0f * bars, 16.0f, 1024.0f);
}

FeedMoves planFeedMoves (FeedStamps& stamps, std::int64_t peaksGeneration, std::int64_t clipEditsGeneration,
                         std::uint8_t auditionState)
{
    FeedMoves moves;
    if (peaksGeneration != stamps.peaksGeneration)
    {
        stamps.peaksGeneration = peaksGeneration;
        moves.waveforms = true;
    }
    if (clipEditsGeneration != stamps.clipEditsGeneration)
    {
        stamps.clipEditsGeneration = clipEditsGeneration;
        moves.clipEdits = true;
    }
    // The sum shows that either generation has grown; it relies on neither going back, as opposite
    // changes would cancel out.
    const auto detailsStamp = peaksGeneration + clipEditsGeneration;
    // The flag is needed on the first run, when 0 + 0 equals the stored stamp.
    if (stamps.laneDetailsDirty || detailsStamp != stamps.laneDetailsStamp)
    {
        stamps.laneDetailsStamp = detailsStamp;
        stamps.laneDetailsDirty = false;
        moves.laneDetails = true;
    }
    if (auditionState != stamps.auditionState)
    {
        stamps.auditionState = auditionState;
        moves.audition = true;
    }
    return moves;
}

shell::PeerSyncPopover::LaneFacts peerSyncFacts (const PeerSyncReading& reading)
{
    shell::PeerSyncPopover::LaneFacts facts;
    facts.slot = reading.slot;
    facts.peerName = reading.peerName.isNotEmpty() ? reading.peerName : "Peer " + juce::String (reading.slot);
    // The colour is the slot's place among the named ones: with 1, 3 and 4 named, slot 4 gets
    // index 2.
    const auto before = std::count_if (reading.namedSlots.begin(), reading.namedSlots.end(),
                                       [&] (int named) { return named < reading.slot; });
    facts.colourIndex = (int) (before % 12);

    // Any other slot has no peer settings, so it reads as on both ways with no offset, whatever
    // the reading holds.
    const bool peerSlot = reading.slot >= 1 && reading.slot <= 5;
    facts.sendOn = ! peerSlot || reading.sendOn;
    facts.receiveOn = ! peerSlot || reading.receiveOn;
    facts.offsetBeats = peerSlot ? reading.offsetBeats : 0.0;
    facts.offline = ! reading.live;
    facts.reconnectable = reading.laneStatus == 1 || reading.laneStatus == 3;
    facts.linkOpen = reading.hasTransport;
    if (reading.syncPaused)
        facts.note = "Sync is paused - nothing is sent to any peer. Click SEND in the header to resume.";
    facts.sessionBytes = reading.sessionBytes;
    facts.cloudUsedBytes = reading.sessionBytes;
    facts.cloudQuotaBytes = cloudAllowanceBytes;
    return facts;
}
} // namespace gantrook::rewrite::editor
