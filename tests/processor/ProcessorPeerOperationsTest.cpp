// Two processors in one process pair by paste link over in-memory links and use the peer
// operations the editor reaches through the processor.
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
struct PairedProcessors
{
    PairedProcessors()
    {
        for (auto* processor : { a.get(), b.get() })
            processor->setLinkTransportFactory (board.factory());
        a->onPeerConnected = [this] { ++connectedA; };
        b->onPeerConnected = [this] { ++connectedB; };
    }

    void pair()
    {
        juce::String offer, answer;
        a->getConnectivity().hostPasteLink ([&] (juce::String blob) { offer = blob; }, 0);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return offer.isNotEmpty(); }));
        b->getConnectivity().applyPastedBlob (offer, [&] (juce::String blob) { answer = blob; }, 0);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return answer.isNotEmpty(); }));
        a->getConnectivity().applyPastedBlob (answer, {}, 0);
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
    ASSERT_NE (slotA, 0);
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

    const auto before = logSize();
    EXPECT_TRUE (peers.a->resyncPeer (slotA));
    EXPECT_TRUE (logLinesSince (before).contains ("XFER: resyncPeer slot " + juce::String (slotA) + " dispatched=1"));
    EXPECT_FALSE (peers.a->resyncPeer (0));
}

TEST (ProcessorPeers, APeerThatGoesAwayLeavesAKeptLaneThatTheUserCanRemove)
{
    PairedProcessors peers;
    peers.pair();
    const auto slot = peers.a->getPrimaryPeerSlot();
    EXPECT_FALSE (peers.a->removePeerLane (slot)) << "a live lane stays";

    peers.b.reset();
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        return ! peers.a->getTransportSnapshot().slotEntry (slot)->isLive() && peers.a->getConnectivity().isDeadLink (slot);
    }));
    pumpMessagesFor (std::chrono::milliseconds (20));

    EXPECT_EQ (peers.a->laneStatus (slot), 3) << "offline, and re-invitable through the pairing service every processor knows";
    EXPECT_GT (peers.a->peerLastSeenMs (slot), 0);

    EXPECT_TRUE (peers.a->removePeerLane (slot));
    EXPECT_EQ (peers.a->laneStatus (slot), 0);
    EXPECT_NE (peers.a->getPeerSlots().get (slot), nullptr) << "the primary slot is kept for the next pairing";
    EXPECT_TRUE (peers.a->peerSlotName (slot).isEmpty());
}
