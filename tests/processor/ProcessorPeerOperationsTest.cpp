// Two processors in one process pair by paste link over in-memory links and use the peer
// operations the editor reaches through the processor.
#include "PastedLinkExchange.h"
#include "CacheTestChunks.h"
#include "LinkedTransports.h"
#include "ProcessorHarness.h"

#include <engine/connectivity/ConnectivityService.h>

#include <gtest/gtest.h>

#include <memory>

using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;

namespace
{
// Member order carries the lifetimes: the message loop and the switchboard are built before the
// processors and destroyed after them. The callbacks capture this, so the object must stay where
// it was constructed.
struct PairedProcessors
{
    PairedProcessors()
    {
        // Both processors take their links from the same board, and they must have the factory
        // before pair() starts the exchange that creates the links.
        for (auto* processor : { a.get(), b.get() })
            processor->setLinkTransportFactory (board.factory());
        a->onPeerConnected = [this] { ++connectedA; };
        b->onPeerConnected = [this] { ++connectedB; };
    }

    // The ASSERT macros return from the enclosing function, which therefore has to be void; a
    // constructor could not hold them. A failure here ends pair() but not the test that called it.
    void pair()
    {
        ASSERT_TRUE (exchangePastedLinks (a->getConnectivity(), b->getConnectivity()));
        // Two connections are not enough, because the tests read peer names straight afterwards:
        // the wait also needs a name on each side's primary slot. Each counter must stand at
        // exactly 1, so a repeated connect callback does not pass for a pairing.
        ASSERT_TRUE (pumpMessagesUntil ([&] {
            return connectedA == 1 && connectedB == 1 && a->peerSlotName (a->getPrimaryPeerSlot()).isNotEmpty()
                && b->peerSlotName (b->getPrimaryPeerSlot()).isNotEmpty();
        }));
    }

    const juce::ScopedJuceInitialiser_GUI messageLoop;
    connectivity_test::LinkSwitchboard board;
    std::unique_ptr<PluginProcessor> a = std::make_unique<PluginProcessor>();
    std::unique_ptr<PluginProcessor> b = std::make_unique<PluginProcessor>();
    int connectedA = 0, connectedB = 0;
};
} // namespace

TEST (ProcessorPeers, APasteLinkPairingSeatsEachPeerOnThePrimarySlot)
{
    PairedProcessors peers;
    const auto slotA = peers.a->getPrimaryPeerSlot();
    // Peer slots count from 1. A slot of 0 would also make the slotA - 1 indexes further down wrap
    // round.
    ASSERT_NE (slotA, 0);
    // The captures are stored before any link exists, so they can reach a only if the pairing
    // itself starts the transfer of what b already holds.
    for (int i = 0; i < 4; ++i)
        peers.b->getOwnStore().put (cache_test::audioChunk (cache_test::audioKey (i), (uint32_t) i + 1));
    peers.pair();

    // b's sender offers its captures and a's link asks for them.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return peers.a->getPeerSlots().get (slotA)->store.chunkCount() == 4; }));

    EXPECT_EQ (peers.a->peerSlotName (slotA), peers.b->getDisplayName());
    EXPECT_EQ (peers.b->peerSlotName (peers.b->getPrimaryPeerSlot()), peers.a->getDisplayName());
    EXPECT_TRUE (peers.a->isCaptureGateOpen());
    EXPECT_TRUE (peers.b->isCaptureGateOpen());
    EXPECT_TRUE (peers.a->getTransportSnapshot().slotEntry (slotA)->isLive());
    EXPECT_TRUE (peers.a->canAddPeer());
    EXPECT_GT (peers.a->peerJoinedMs (slotA), 0) << "the roster shows since when";

    // The peer's identity record put the session into the list the start screen offers again.
    const auto bName = peers.b->getDisplayName();
    // The identity record is handled separately from the connection, so the list is polled until
    // its front entry names b. The emptiness check comes first because front() on an empty list is
    // undefined.
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        const auto recent = peers.a->recentSessions();
        return ! recent.empty() && recent.front().peers.contains (bName);
    }));
    EXPECT_EQ (peers.a->recentSessions().front().sessionId, peers.a->getSessionId());
    // The list must also have been written to its file, not just held in memory.
    EXPECT_TRUE (peers.a->getRecentSessionList().getFile().loadFileAsString().contains (bName));

    // What the build notice of a's editor reads: b runs this build and a understood it.
    const auto facts = peers.a->sessionOwnerPeerLinks()[(size_t) slotA - 1];
    EXPECT_TRUE (facts.live);
    EXPECT_EQ (facts.appVersion, gantrook::rewrite::ConnectivityService::applicationVersion);
    EXPECT_TRUE (facts.recordUnderstood);
    EXPECT_EQ (facts.unreadableRecords, 0u);
    const auto counters = peers.a->diagnosticsCounters();
    EXPECT_TRUE (counters.peerLinks[(size_t) slotA - 1].connected);

    // Marking the log's size first limits the search to lines written by this one call.
    const auto before = logSize();
    EXPECT_TRUE (peers.a->resyncPeer (slotA));
    EXPECT_TRUE (logLinesSince (before).contains ("XFER: resyncPeer slot " + juce::String (slotA) + " dispatched=1"));
    // Slot 0 is the instance's own lane, so there is no peer to ask and the call reports false.
    EXPECT_FALSE (peers.a->resyncPeer (0));
}

TEST (ProcessorPeers, APeerThatGoesAwayLeavesAKeptLaneThatTheUserCanRemove)
{
    PairedProcessors peers;
    peers.pair();
    const auto slot = peers.a->getPrimaryPeerSlot();
    EXPECT_FALSE (peers.a->removePeerLane (slot)) << "a live lane stays";

    // Destroying b ends the link from the far side. a learns of it only while messages are pumped,
    // and its transport snapshot and its connectivity service must both have registered the loss
    // before the lane counts as offline.
    peers.b.reset();
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        return ! peers.a->getTransportSnapshot().slotEntry (slot)->isLive() && peers.a->getConnectivity().isDeadLink (slot);
    }));
    // Lets follow-up messages of the disconnection run before the status is read.
    pumpMessagesFor (std::chrono::milliseconds (20));

    EXPECT_EQ (peers.a->laneStatus (slot), 3) << "offline, and re-invitable through the pairing service every processor knows";
    EXPECT_GT (peers.a->peerLastSeenMs (slot), 0);

    // The same call that was refused while the peer was live now succeeds. It clears the name and
    // the status but keeps the slot record.
    EXPECT_TRUE (peers.a->removePeerLane (slot));
    EXPECT_EQ (peers.a->laneStatus (slot), 0);
    EXPECT_NE (peers.a->getPeerSlots().get (slot), nullptr) << "the primary slot is kept for the next pairing";
    EXPECT_TRUE (peers.a->peerSlotName (slot).isEmpty());
}

TEST (ProcessorPeers, StrokesReachThePeerOnItsLanesAndClearRemovesOnlyTheSendersOwn)
{
    PairedProcessors peers;
    peers.pair();
    using Annotation = gantrook::rewrite::engine::WireProtocol::AnnotationMsg;
    std::vector<std::pair<int, Annotation>> heardByB;
    peers.b->onAnnotation = [&] (int slot, const Annotation& message) { heardByB.emplace_back (slot, message); };

    // Stroke ids never repeat and never are 0, whichever editor asks.
    const auto first = peers.a->nextAnnotationStrokeId();
    const auto second = peers.a->nextAnnotationStrokeId();
    EXPECT_NE (first, 0u);
    EXPECT_NE (first, second);

    // A stroke across a's own lane and b's lane as a knows it, then three more: four strokes a
    // second at most, while a removal always goes.
    Annotation stroke;
    stroke.strokeId = first;
    // lanePeer is relative to whoever holds the message: 0 is the holder's own lane, any other
    // number the slot of a peer. The receiver therefore has to translate both points.
    stroke.points = { { 2.0f, 0, 0, 0, 0.25f }, { 3.0f, (uint32_t) peers.a->getPrimaryPeerSlot(), 0, 0, 0.5f } };
    // The limit counts messages, not ids: the same stroke is sent each time, and the fifth is
    // still refused.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (peers.a->broadcastAnnotation (stroke));
    EXPECT_FALSE (peers.a->broadcastAnnotation (stroke)) << "the fifth stroke in one second is dropped";
    EXPECT_TRUE (peers.a->clearOwnAnnotations());

    // The removal was sent last, so once it is at the back of the list everything before it has
    // arrived. Four strokes and one removal make five; the dropped stroke must not be among them.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! heardByB.empty() && heardByB.back().second.action == Annotation::removeAllStrokes; }));
    ASSERT_EQ (heardByB.size(), 5u);
    const auto slotOfA = peers.b->getPrimaryPeerSlot();
    EXPECT_EQ (heardByB[0].first, slotOfA);
    EXPECT_EQ (heardByB[0].second.strokeId, first);
    ASSERT_EQ (heardByB[0].second.points.size(), 2u);
    EXPECT_EQ (heardByB[0].second.points[0].lanePeer, (uint32_t) slotOfA) << "a's own lane is a's slot at b";
    EXPECT_EQ (heardByB[0].second.points[1].lanePeer, 0u) << "b's lane as a knows it is b's own lane";
    EXPECT_EQ (heardByB.back().first, slotOfA) << "the removal names its sender, so only that sender's strokes go";
}
