#pragma once

#include "StatusSchedule.h"

#include <engine/chunks/Chunk.h>
#include <ui/panels/peer/PeerSyncPopover.h>
#include <ui/panels/playlist/PlaylistView.h>

#include <cstdint>
#include <map>
#include <vector>

namespace gantrook::rewrite::editor
{
using ReceivingRanges = shell::PlaylistView::ReceivingRanges;

/** The beat ranges still asked of one peer for one of its streams. */
struct RequestedRangeGroup
{
    std::uint16_t stream = 0;
    std::uint8_t kind = 0;
    ReceivingRanges ranges;
};

/** The peer's outstanding requests grouped by stream and kind in first-seen order, file parts
    left out; a request that starts where the group's last range ends extends that range. */
std::vector<RequestedRangeGroup> groupRequestedRanges (const std::vector<engine::Chunk::Key>& outstanding);

/** A stream of a peer that has a playlist lane of its own. */
struct LaneStream
{
    std::uint16_t stream = 0;
    std::uint8_t kind = 0;
};

/** The requested ranges of one slot by lane id: an entry for the main lane and each of the given
    streams, empty when nothing is asked, so that what was drawn before is cleared. Requests of a
    stream without a lane of its own are drawn on the main lane. */
std::map<int, ReceivingRanges> requestedRangesByLane (int slot, const std::vector<engine::Chunk::Key>& outstanding,
                                                      const std::vector<LaneStream>& laneStreams);

/** The timeline span wanted for the furthest beat played: whole bars of 4 beats, 16 to 1024. */
float timelineSpanFor (float maxPlayedBeat);

/** What the playlist was last handed and what moves on this run. Generations start at 0 and the
    details are dirty, so the first run hands everything over. */
struct FeedStamps
{
    std::int64_t peaksGeneration = 0;
    std::int64_t clipEditsGeneration = 0;
    std::int64_t laneDetailsStamp = 0;
    bool laneDetailsDirty = true;
    std::uint8_t auditionState = 0;

    /** A cleared selection: the next run hands waveforms and lane details over again. */
    void invalidate() noexcept
    {
        peaksGeneration = -1;
        laneDetailsDirty = true;
    }
};

struct FeedMoves
{
    bool waveforms = false;
    bool clipEdits = false;
    bool laneDetails = false;
    bool audition = false;
};

/** Compares the generations read now with those last handed over, and stores the new ones. */
FeedMoves planFeedMoves (FeedStamps& stamps, std::int64_t peaksGeneration, std::int64_t clipEditsGeneration,
                         std::uint8_t auditionState);

/** What the per-peer sync popover is built from, read from the processor and its links. */
struct PeerSyncReading
{
    int slot = 0;
    juce::String peerName;        // the slot's stored name, maybe empty
    std::vector<int> namedSlots;  // slots 1..5 shown as lanes, ascending
    bool sendOn = true;
    bool receiveOn = true;
    double offsetBeats = 0.0;
    bool live = false;
    int laneStatus = 0;           // 1 redial on the LAN, 3 re-invite through the service
    bool hasTransport = false;
    bool syncPaused = false;
    std::int64_t sessionBytes = 0;
};

inline constexpr std::int64_t cloudAllowanceBytes = 5368709120; // 5 GiB

shell::PeerSyncPopover::LaneFacts peerSyncFacts (const PeerSyncReading& reading);
} // namespace gantrook::rewrite::editor

namespace gantrook::rewrite::editor
{
/** What the playlist feed remembers between ticks; the editor owns it. */
struct PlaylistFeedMemory
{
    FeedStamps stamps;
    Gate requestedRangesGate;
    float maxPlayedBeat = 0.0f;
    float ownCoverageBeat = -1.0f; // -1 forces the next own-coverage update
    bool ownCoveragePlaying = false;
    bool ownCoverageCapturing = false;
};
} // namespace gantrook::rewrite::editor
