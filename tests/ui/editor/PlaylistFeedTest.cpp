// What the playlist feed hands the playlist, as pure values: requested ranges merged per lane, the
// timeline span that only grows, which hand-overs a run makes and the per-peer sync popover's
// facts. No window.
#include <ui/editor/PlaylistFeed.h>

#include <processor/LaneId.h>

#include <gtest/gtest.h>

namespace
{
using namespace gantrook::rewrite;
using editor::ReceivingRanges;
using engine::Chunk;

// Each key belongs to slot 2, so a test varies only stream, kind and ticks. The expected ranges
// are in beats at 960 ticks a beat: ticks 960 to 1440 become 1.0 to 1.5.
Chunk::Key request (uint16_t stream, uint8_t kind, int32_t startTick, int32_t endTick)
{
    return Chunk::Key (2, stream, kind, startTick, endTick);
}

TEST (PlaylistFeedRanges, TouchingRequestsMergeAndGapsStayApart)
{
    // The keys are merged in beats, not ticks. For the key 1920 to 480, which touches the range
    // 1.0 to 2.0, the end follows down to 480 / 960 = 0.5 and the start comes down with it, so the
    // range is empty instead of running backwards.
    const struct
    {
        const char* what;
        std::vector<Chunk::Key> keys;
        ReceivingRanges ranges;
    } cases[] = {
        { "nothing asked", {}, {} },
        { "three touching beats", { request (0, 0, 0, 960), request (0, 0, 960, 1920), request (0, 0, 1920, 2880) }, { { 0.0f, 3.0f } } },
        { "a gap starts a new range", { request (0, 0, 0, 960), request (0, 0, 1920, 2880) }, { { 0.0f, 1.0f }, { 2.0f, 3.0f } } },
        { "within a ten-thousandth of a beat touches", { request (0, 0, 0, 960), request (0, 0, 960, 1440) }, { { 0.0f, 1.5f } } },
        { "a reversed key never gives a negative range", { request (0, 0, 1920, 960) }, { { 2.0f, 2.0f } } },
        { "a touching key that ends before the range lowers its start",
          { request (0, 0, 960, 1920), request (0, 0, 1920, 480) }, { { 0.5f, 0.5f } } },
        { "file parts are never drawn", { request (0, 2, 0, 1), request (0, 0, 0, 960) }, { { 0.0f, 1.0f } } },
    };
    for (const auto& c : cases)
    {
        const auto groups = editor::groupRequestedRanges (c.keys);
        // No keys give no group at all, so front() may be called only after the empty check.
        const auto ranges = groups.empty() ? ReceivingRanges {} : groups.front().ranges;
        EXPECT_EQ (ranges, c.ranges) << c.what;
        // Only the first group is compared above, so this bound keeps a stray second group from
        // passing unnoticed.
        EXPECT_LE (groups.size(), 1u) << c.what;
    }
}

TEST (PlaylistFeedRanges, EveryLaneOfTheSlotGetsAnEntryAndStreamsWithoutLanesFallToTheMainLane)
{
    // Stream 3 has a lane, stream 7 has none, stream 3's MIDI has none either.
    const std::vector<editor::LaneStream> laneStreams { { 3, 0 }, { 9, 1 } };
    // A request reaches a stream's lane only if both stream and kind match an entry. Stream 3 with
    // kind 1 therefore falls to the main lane, although stream 3 with kind 0 has a lane of its
    // own.
    const auto byLane = editor::requestedRangesByLane (
        2, { request (3, 0, 960, 1920), request (7, 0, 0, 960), request (0, 0, 3840, 4800), request (3, 1, 0, 960) },
        laneStreams);

    // The main lane is keyed by the plain slot number. Its three ranges stay in request order and
    // the two equal ones are both kept, because they come from different streams and merging stops
    // at the stream. The lane of stream 9 asked for nothing and still has an entry.
    const std::map<int, ReceivingRanges> expected {
        { 2, { { 0.0f, 1.0f }, { 4.0f, 5.0f }, { 0.0f, 1.0f } } },
        { laneId (2, 3, 0), { { 1.0f, 2.0f } } },
        { laneId (2, 9, 1), {} },
    };
    EXPECT_EQ (byLane, expected);

    // A peer with no link asks nothing: its lanes are handed empty lists, clearing what was drawn.
    const std::map<int, ReceivingRanges> cleared { { 2, {} }, { laneId (2, 3, 0), {} }, { laneId (2, 9, 1), {} } };
    EXPECT_EQ (editor::requestedRangesByLane (2, {}, laneStreams), cleared);
}

TEST (PlaylistFeedSpan, GrowsInWholeBarsBetweenSixteenAndTenTwentyFourBeats)
{
    // The span is rounded up to a multiple of 4 beats and then held within 16 to 1024. So 16.01
    // gives 20, an exact 20 stays 20, and 5000 stops at 1024.
    const struct
    {
        float played, span;
    } cases[] = {
        { -3.0f, 16.0f }, { 0.0f, 16.0f }, { 16.0f, 16.0f }, { 16.01f, 20.0f }, { 17.5f, 20.0f },
        { 20.0f, 20.0f }, { 1023.5f, 1024.0f }, { 5000.0f, 1024.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (editor::timelineSpanFor (c.played), c.span) << c.played;
}

TEST (PlaylistFeedMoves, EachHandOverMovesOnlyOnItsGeneration)
{
    // planFeedMoves both reads and updates these stamps, so each call below is judged against the
    // one before it and the order of the calls matters.
    editor::FeedStamps stamps;

    // The three numbers are the generations of waveforms, clip edits and audition, in that order.
    // Fresh stamps already agree with generation 0, so only the lane details, which have no number
    // of their own, move on the first run.
    auto moves = editor::planFeedMoves (stamps, 0, 0, 0);
    EXPECT_FALSE (moves.waveforms);
    EXPECT_FALSE (moves.clipEdits);
    EXPECT_TRUE (moves.laneDetails) << "the first run hands the lane details over once";
    EXPECT_FALSE (moves.audition);

    moves = editor::planFeedMoves (stamps, 0, 0, 0);
    EXPECT_FALSE (moves.waveforms || moves.clipEdits || moves.laneDetails || moves.audition) << "nothing changed";

    // Any difference counts, not a step of one: going from 0 to 4 is a single hand-over. The lane
    // details go along with waveforms and with clip edits, but not with audition.
    moves = editor::planFeedMoves (stamps, 4, 0, 0);
    EXPECT_TRUE (moves.waveforms && moves.laneDetails);
    EXPECT_FALSE (moves.clipEdits || moves.audition);

    moves = editor::planFeedMoves (stamps, 4, 1, 0);
    EXPECT_TRUE (moves.clipEdits && moves.laneDetails);
    EXPECT_FALSE (moves.waveforms || moves.audition);

    moves = editor::planFeedMoves (stamps, 4, 1, 1);
    EXPECT_TRUE (moves.audition);
    EXPECT_FALSE (moves.waveforms || moves.clipEdits || moves.laneDetails);

    // A cleared selection hands waveforms and details over again, but not the same clip edits.
    stamps.invalidate();
    // The generations equal those of the last call, so whatever moves here moves because of
    // invalidate() alone.
    moves = editor::planFeedMoves (stamps, 4, 1, 1);
    EXPECT_TRUE (moves.waveforms && moves.laneDetails);
    EXPECT_FALSE (moves.clipEdits || moves.audition);
}

TEST (PeerSyncFacts, NamesColoursSwitchesAndLinkStateFollowTheReading)
{
    // One reading is reused for all three parts of the test, so a field set here stays in force
    // until it is overwritten.
    editor::PeerSyncReading reading;
    reading.slot = 4;
    reading.namedSlots = { 2, 4 };
    reading.sendOn = false;
    reading.offsetBeats = 8.0;
    reading.laneStatus = 3;
    reading.sessionBytes = 12345;

    auto facts = editor::peerSyncFacts (reading);
    EXPECT_EQ (facts.peerName, "Peer 4") << "a peer without a name but with cached chunks";
    // The colour index is the position of the slot in namedSlots, not the slot number: slot 4 is
    // at position 1 of { 2, 4 }.
    EXPECT_EQ (facts.colourIndex, 1) << "the second named slot";
    EXPECT_FALSE (facts.sendOn);
    EXPECT_TRUE (facts.receiveOn);
    EXPECT_EQ (facts.offsetBeats, 8.0);
    EXPECT_TRUE (facts.offline);
    EXPECT_TRUE (facts.reconnectable);
    EXPECT_FALSE (facts.linkOpen);
    EXPECT_TRUE (facts.note.isEmpty());
    EXPECT_EQ (facts.sessionBytes, 12345);
    // The reading has no cloud figure of its own here; the used amount is the session's byte
    // count.
    EXPECT_EQ (facts.cloudUsedBytes, 12345);
    // 5 * 1024 * 1024 * 1024 bytes, which does not fit in 32 bits.
    EXPECT_EQ (facts.cloudQuotaBytes, 5368709120);

    reading.slot = 2;
    reading.peerName = "Mara";
    reading.live = true;
    reading.hasTransport = true;
    reading.laneStatus = 2;
    reading.syncPaused = true;
    facts = editor::peerSyncFacts (reading);
    EXPECT_EQ (facts.peerName, "Mara");
    EXPECT_EQ (facts.colourIndex, 0);
    EXPECT_FALSE (facts.offline);
    EXPECT_FALSE (facts.reconnectable);
    EXPECT_TRUE (facts.linkOpen);
    EXPECT_EQ (facts.note, "Sync is paused - nothing is sent to any peer. Click SEND in the header to resume.");

    // A number outside the peer slots keeps its switches on and no offset.
    reading.slot = 0;
    // The reading still holds sendOn = false and an offset of 8 beats, so these results show that
    // the stored values are passed over for slot 0 and not merely absent.
    facts = editor::peerSyncFacts (reading);
    EXPECT_TRUE (facts.sendOn);
    EXPECT_EQ (facts.offsetBeats, 0.0);
}
} // namespace
