/*
 * Checks what can be done with a peer's lane once two services are linked: asking for chunks
 * again, ending with the peer, removing, reconnecting, or ending the whole session. LinkedServices
 * joins services a and b over loopback WebRTC by passing an offer and an answer between them, then
 * waits until a holds b's eight chunks. The tests act mostly on a and pump both hosts where the
 * other side has to notice. Link and lane are separate throughout: losing the link leaves the lane
 * and its chunks until the lane is removed.
 */
#include "CacheTestChunks.h"
#include "RtcTransportPair.h"
#include "StubService.h"
#include "TestConnectivityHost.h"

#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <engine/connectivity/SignalBlob.h>

#include <gtest/gtest.h>

namespace
{
using gantrook::rewrite::ConnectivityService;
using gantrook::rewrite::engine::ResendOutcome;
using connectivity_test::pumpUntil;
using connectivity_test::TestConnectivityHost;

// Takes the blob apart, keeps only the loopback candidates of its session description and packs it
// again with the same type, so neither end is offered another interface.
juce::String loopbackOnly (const juce::String& blob)
{
    const auto decoded = gantrook::rewrite::decodeSignalBlob (blob);
    return gantrook::rewrite::encodeSignalBlob (decoded.type,
                                                juce::String (connectivity_test::loopbackCandidatesOnly (decoded.sdp.toStdString())));
}

/** A host that keeps the invite codes it is shown and admits joiners without asking. */
struct LaneHost : TestConnectivityHost
{
    void notifyInviteCode (const juce::String& code, int64_t) override { codes.push_back (code); }
    bool joinApprovalRequired() const override { return false; }
    std::vector<juce::String> codes; // message thread
};

// Two services linked over WebRTC on loopback by paste link; b holds eight chunks that a receives.
struct LinkedServices
{
    LinkedServices()
    {
        hostA.name = "Ada";
        hostB.name = "Bea";
        for (int i = 0; i < chunkCount; ++i)
            hostB.own.put (cache_test::audioChunk (cache_test::audioKey (i), (uint32_t) i + 1, 40, 1000));
        hostA.useChunkSender();
        hostB.useChunkSender();
    }

    ~LinkedServices()
    {
        // Both engines stop while both hosts are still there. The hosts are also declared before
        // the services, so they outlive them.
        b.teardownEngine();
        a.teardownEngine();
    }

    // The offer goes from a to b and the answer back to a, each step waiting for the blob of the
    // one before. False means that a step timed out.
    bool pair()
    {
        juce::String offer, answer;
        a.hostPasteLink ([&] (juce::String blob) { offer = blob; }, 0);
        if (! pumpUntil ([&] { return offer.isNotEmpty(); }, hostA))
            return false;
        b.applyPastedBlob (loopbackOnly (offer), [&] (juce::String blob) { answer = blob; }, 0);
        if (! pumpUntil ([&] { return answer.isNotEmpty(); }, hostB))
            return false;
        slotA = (int32_t) a.pasteSlot();
        a.applyPastedBlob (loopbackOnly (answer), {}, 0);
        return pumpUntil (
            [&] {
                // b chooses its own slot, so the live one is searched for and the first one found
                // is kept. The two slot numbers need not match.
                for (int32_t s = 1; s <= 5 && slotB == 0; ++s)
                    if (hostB.snapshot.slotEntry (s)->isLive())
                        slotB = s;
                // A live link alone is not enough: the chunks and the peer's name may arrive
                // later, and the tests rely on both.
                return slotB != 0 && hostA.slots.get (slotA)->store.chunkCount() == chunkCount && a.peerName (slotA) == "Bea";
            },
            hostA, hostB);
    }

    static constexpr int chunkCount = 8;
    LaneHost hostA, hostB;
    ConnectivityService a { hostA, rtcFactory() }, b { hostB, rtcFactory() };
    int32_t slotA = 0, slotB = 0;

    static gantrook::rewrite::engine::LinkTransportFactory rtcFactory()
    {
        // The IceConfig passed in is left unused in favour of a fixed loopback configuration; only
        // the role is taken over.
        return [] (int32_t role, gantrook::rewrite::engine::IceConfig) -> std::unique_ptr<gantrook::rewrite::engine::LinkTransport> {
            return std::make_unique<gantrook::rewrite::engine::RtcLinkTransport> (std::make_unique<connectivity_test::RtcTransport> (
                static_cast<connectivity_test::RtcTransport::Role> (role), connectivity_test::loopbackRtcConfiguration()));
        };
    }
};
} // namespace

TEST (LaneOperations, ResendAsksTheLivePeerAndShowsWhatIsStillAwaited)
{
    LinkedServices linked;
    ASSERT_TRUE (linked.pair());
    auto& a = linked.a;
    const auto slot = linked.slotA;

    EXPECT_TRUE (a.isPeerLinkLive (slot));
    EXPECT_TRUE (a.canRequestResend (slot));
    EXPECT_EQ (a.requestResend (0, cache_test::audioKey (1)), ResendOutcome::nobodyToAsk) << "the own lane";
    EXPECT_EQ (a.requestResend (6, cache_test::audioKey (1)), ResendOutcome::nobodyToAsk);

    // The peer stops serving, so what is asked for stays awaited and shows as one dashed range.
    linked.b.setSendEnabled (linked.slotB, false);
    EXPECT_EQ (a.requestResend (slot, cache_test::audioKey (2, (uint32_t) slot)), ResendOutcome::sent);
    EXPECT_EQ (a.requestResend (slot, cache_test::audioKey (3, (uint32_t) slot)), ResendOutcome::sent);
    const auto ranges = a.pendingResendRanges (slot);
    ASSERT_EQ (ranges.size(), 1u);
    // Keys 2 and 3 are neighbours at four beats each: from 2 x 4 = 8 up to 4 x 4 = 16, joined into
    // one range.
    EXPECT_EQ (ranges[0].beats, (std::vector<std::pair<float, float>> { { 8.0f, 16.0f } }));
    EXPECT_TRUE (a.pendingResendRanges (0).empty());

    // The link stays up, so the refusal now names the receive switch and not an absent peer.
    a.setReceiveEnabled (slot, false);
    EXPECT_FALSE (a.canRequestResend (slot));
    EXPECT_EQ (a.requestResend (slot, cache_test::audioKey (4, (uint32_t) slot)), ResendOutcome::receivingOff);
}

TEST (LaneOperations, EndingWithAPeerKeepsItsLaneWhichCanThenBeRemoved)
{
    LinkedServices linked;
    ASSERT_TRUE (linked.pair());
    auto& a = linked.a;
    const auto slot = linked.slotA;

    a.endWithPeer (slot);
    EXPECT_FALSE (a.isPeerLinkLive (slot));
    EXPECT_EQ (a.requestResend (slot, cache_test::audioKey (1, (uint32_t) slot)), ResendOutcome::peerOffline);
    EXPECT_EQ (linked.hostA.slots.get (slot)->store.chunkCount(), LinkedServices::chunkCount) << "the chunks stay";
    const auto lanes = a.listPeerLanes();
    ASSERT_EQ (lanes.size(), 1u);
    EXPECT_EQ (lanes[0].name, "Bea");
    EXPECT_TRUE (lanes[0].offline);
    ASSERT_TRUE (pumpUntil ([&] { return linked.b.isDeadLink (linked.slotB); }, linked.hostA, linked.hostB)) << "the peer sees the link go";

    // A paste-link lane has no route back: reconnecting it is refused and the attempt ends.
    EXPECT_EQ (a.laneStatus (slot), 2);
    EXPECT_FALSE (a.reconnectLane (slot));
    EXPECT_EQ (a.negotiationState (slot), ConnectivityService::abandoned);
    EXPECT_FALSE (a.reconnectLane (0));

    // Removal works now that the link is gone; on a live lane it is refused, as the next test
    // shows. The host is told once which slot to discard.
    EXPECT_TRUE (a.removePeerLane (slot));
    EXPECT_TRUE (a.listPeerLanes().empty());
    EXPECT_EQ (linked.hostA.discardedSlots, std::vector<int32_t> { slot });
}

TEST (LaneOperations, ALiveLaneIsNotReconnectedOrRemoved)
{
    LinkedServices linked;
    ASSERT_TRUE (linked.pair());
    // Both refusals must also leave the link untouched, which the last check confirms.
    EXPECT_FALSE (linked.a.reconnectLane (linked.slotA));
    EXPECT_FALSE (linked.a.removePeerLane (linked.slotA));
    EXPECT_TRUE (linked.a.isPeerLinkLive (linked.slotA));
}

TEST (LaneOperations, EndingTheSessionTakesEveryLinkAndKeepsEveryLane)
{
    LinkedServices linked;
    ASSERT_TRUE (linked.pair());
    auto& a = linked.a;

    // A second, half-open attempt holds a slot without a lane.
    juce::String offer;
    a.hostPasteLink ([&] (juce::String blob) { offer = blob; }, 0);
    ASSERT_TRUE (pumpUntil ([&] { return offer.isNotEmpty(); }, linked.hostA));
    // Read while the offer is still unanswered. Unlike slotA, this slot has a transport but no
    // lane to keep, so ending the session must free it.
    const auto halfOpen = (int32_t) a.pasteSlot();
    ASSERT_NE (halfOpen, 0);

    a.rtcAbort();
    EXPECT_EQ (linked.hostA.captureGateReasons.back(), "closed: End session");
    EXPECT_EQ (a.transport (linked.slotA), nullptr);
    EXPECT_EQ (a.transport (halfOpen), nullptr);
    EXPECT_EQ (linked.hostA.slots.get (halfOpen), nullptr) << "a slot without a lane is free again";
    const auto lanes = a.listPeerLanes();
    ASSERT_EQ (lanes.size(), 1u);
    EXPECT_TRUE (lanes[0].offline);
    EXPECT_EQ (linked.hostA.slots.get (linked.slotA)->store.chunkCount(), LinkedServices::chunkCount);
    // Only a ended the session; b learns of it from the lost link, which takes pumping of both
    // hosts.
    ASSERT_TRUE (pumpUntil ([&] { return linked.b.isDeadLink (linked.slotB); }, linked.hostA, linked.hostB));
}

TEST (LaneOperations, AKeptLaneIsReinvitedThroughThePairingServiceAndThePeerComesBackIntoIt)
{
    StubService pairingService;
    ASSERT_TRUE (pairingService.started());
    LinkedServices linked;
    linked.a.setBrokerBase (pairingService.base());
    linked.b.setBrokerBase (pairingService.base());
    ASSERT_TRUE (linked.pair());
    auto& a = linked.a;
    const auto slot = linked.slotA;

    a.endWithPeer (slot);
    ASSERT_TRUE (pumpUntil ([&] { return linked.b.isDeadLink (linked.slotB); }, linked.hostA, linked.hostB));
    // With a pairing service set on both sides the ended lane reports 3, where the same ending
    // without one reported 2 and could not be reconnected.
    EXPECT_EQ (a.laneStatus (slot), 3);

    ASSERT_TRUE (a.reconnectLane (slot));
    EXPECT_EQ (linked.hostA.captureGateReasons.back(), "hosting an invite");
    ASSERT_TRUE (pumpUntil ([&] { return ! linked.hostA.codes.empty(); }, linked.hostA));
    EXPECT_EQ ((int32_t) a.currentPairingSlot(), slot) << "the invite is for the kept lane";
    EXPECT_FALSE (a.reconnectLane (slot)) << "the lane is negotiating; no second invite";
    EXPECT_EQ (a.negotiationState (slot), ConnectivityService::negotiating);
    EXPECT_EQ (linked.hostA.codes.size(), 1u);

    // b passes the slot of its own dead lane, so it joins again where it was before.
    linked.b.brokerJoinWithCode (linked.hostA.codes[0], linked.slotB);
    ASSERT_TRUE (pumpUntil ([&] { return a.isPeerLinkLive (slot) && linked.hostA.snapshot.slotEntry (slot)->isLive(); },
                            linked.hostA, linked.hostB));
    const auto lanes = a.listPeerLanes();
    ASSERT_EQ (lanes.size(), 1u) << "one peer never gets a second lane";
    EXPECT_EQ (lanes[0].name, "Bea");
    EXPECT_FALSE (lanes[0].offline);
    // b still has its eight chunks, so a count of eight after the reconnect shows that none was
    // lost and none was stored a second time.
    EXPECT_EQ (linked.hostA.slots.get (slot)->store.chunkCount(), LinkedServices::chunkCount);
}
