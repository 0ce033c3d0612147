/*
 * Publishes a transport position, an anchor and the live state of peer slots to a snapshot and
 * reads them back. The count of live peers is kept by setSlotLive and has to move only when a
 * slot's flag really changes, so repeated calls are tested too. Everything here runs on one
 * thread, so these tests show the values and not how concurrent readers fare.
 */
#include <engine/state/TransportSnapshot.h>

#include <gtest/gtest.h>

#include <set>
#include <utility>

using namespace gantrook::rewrite::engine;

TEST (TransportSnapshot, StartsStoppedAtDefaultTempoWithoutAnchor)
{
    const TransportSnapshot snapshot;
    const auto position = snapshot.read();
    EXPECT_EQ (position.bpm, 120.0);
    EXPECT_EQ (position.ppq, 0.0);
    EXPECT_FALSE (position.playing);
    EXPECT_FALSE (snapshot.isPlaying());

    const auto anchor = snapshot.readAnchor();
    EXPECT_FALSE (anchor.isSet());
    // Unset is marked by index -1, because 0 is a valid sample position.
    EXPECT_EQ (anchor.sampleIndex, -1);
    EXPECT_EQ (anchor.ppq, 0.0);

    EXPECT_TRUE (snapshot.codecReady.load());
    EXPECT_FALSE (snapshot.tempoKnown.load());
    EXPECT_EQ (snapshot.framesCaptured.load(), 0u);
    EXPECT_EQ (snapshot.livePeers(), 0u);
}

TEST (TransportSnapshot, ReadsBackWhatWasPublishedAndAnchorResets)
{
    TransportSnapshot snapshot;
    snapshot.publishTransport ({ 97.5, 12.25, true });
    const auto position = snapshot.read();
    EXPECT_EQ (position.bpm, 97.5);
    EXPECT_EQ (position.ppq, 12.25);
    EXPECT_TRUE (position.playing);
    EXPECT_TRUE (snapshot.isPlaying());

    snapshot.publishAnchor ({ 0, -3.5 });
    EXPECT_TRUE (snapshot.readAnchor().isSet());   // sample 0 is a real anchor
    EXPECT_EQ (snapshot.readAnchor().ppq, -3.5);

    snapshot.publishAnchor ({ 48000, 2.0 });
    EXPECT_EQ (snapshot.readAnchor().sampleIndex, 48000);

    snapshot.resetAnchor();
    EXPECT_FALSE (snapshot.readAnchor().isSet());
    EXPECT_EQ (snapshot.readAnchor().ppq, 0.0);
}

TEST (TransportSnapshot, SlotEntriesExistForSlotsOneToFiveOnly)
{
    TransportSnapshot snapshot;
    // Values on both sides of the range 1 to 5 give a null entry, and setting them live is refused
    // without touching the count.
    for (int slot : { -1, 0, 6, 1000 })
    {
        EXPECT_EQ (snapshot.slotEntry (slot), nullptr) << slot;
        EXPECT_FALSE (snapshot.setSlotLive (slot, true)) << slot;
    }
    EXPECT_EQ (snapshot.livePeers(), 0u);

    // Collecting the addresses shows that no two slots share an entry.
    std::set<const TransportSnapshot::SlotEntry*> distinct;
    for (int slot = 1; slot <= 5; ++slot)
    {
        const auto* entry = std::as_const (snapshot).slotEntry (slot);
        ASSERT_NE (entry, nullptr) << slot;
        EXPECT_EQ (entry, snapshot.slotEntry (slot));
        EXPECT_FALSE (entry->isLive());
        distinct.insert (entry);
    }
    EXPECT_EQ (distinct.size(), 5u);
}

TEST (TransportSnapshot, LivePeersFollowsChangesOfTheLiveFlags)
{
    TransportSnapshot snapshot;
    auto& slotTwo = *snapshot.slotEntry (2);

    EXPECT_TRUE (snapshot.setSlotLive (2, true));
    // Set between two identical calls: the second returns true but changes nothing, so pathKind
    // keeps its 4 and the count stays 1.
    slotTwo.pathKind = 4;
    EXPECT_TRUE (snapshot.setSlotLive (2, true));
    EXPECT_EQ (snapshot.livePeers(), 1u);
    EXPECT_EQ (slotTwo.pathKind.load(), 4);

    snapshot.setSlotLive (5, true);
    EXPECT_EQ (snapshot.livePeers(), 2u);

    // Closing the slot also resets its pathKind to 0.
    snapshot.setSlotLive (2, false);
    EXPECT_FALSE (slotTwo.isLive());
    EXPECT_EQ (slotTwo.pathKind.load(), 0);
    // Neither a second close nor closing a slot that was not live may lower the count, which still
    // has slot 5 in it.
    snapshot.setSlotLive (2, false);
    snapshot.setSlotLive (3, false);   // never opened
    EXPECT_EQ (snapshot.livePeers(), 1u);

    snapshot.setSlotLive (5, false);
    EXPECT_EQ (snapshot.livePeers(), 0u);
}
