/*
 * Checks the table of neighbours built from their beacons: who is added, updated, moved, refused,
 * evicted or aged out. Each beacon goes in with its sender address, and the returned verdict, the
 * snapshot and the log lines are compared. The clock is a number that the tests advance, so hold
 * times, rate windows and ages can be hit to the millisecond. Time passing alone removes nobody in
 * these tests; ageOut is called for that.
 */
#include <engine/lan/LanPeerTable.h>

#include <gtest/gtest.h>

#include <map>

using namespace gantrook::rewrite::engine;

namespace
{
// The peer number is spread over two id bytes so that the flood's numbers above 255 stay distinct.
// The fixed last byte keeps peer 0 from having an all-zero id, which decoding treats as invalid.
LanBeacon beaconFrom (int peer, const juce::String& name = "peer", uint16_t port = 4000)
{
    LanBeacon beacon;
    beacon.instanceId[0] = uint8_t (peer);
    beacon.instanceId[1] = uint8_t (peer >> 8);
    beacon.instanceId[15] = 1;
    beacon.name = name;
    beacon.port = port;
    return beacon;
}

// The table's clock refers back to this object through this, so a rig has to stay where it was
// built and must not be copied or moved.
struct TableRig
{
    int64_t now = 1'000'000;
    LanPeerTable table;

    explicit TableRig (size_t capacity = LanPeerTable::defaultCapacity)
        : table ([this] { return now; }, LanPeerTable::defaultTimeToLiveMs, capacity)
    {
    }
};
} // namespace

TEST (LanPeerTable, ASecondBeaconUpdatesThePeerInPlace)
{
    TableRig rig;
    EXPECT_EQ (rig.table.noteBeacon (beaconFrom (1, "Ada", 4000), "10.0.0.1"), LanPeerTable::Heard::added);
    rig.now += 1500;
    // The id alone identifies the peer: a new name and port replace the old ones and add no second
    // row.
    EXPECT_EQ (rig.table.noteBeacon (beaconFrom (1, "Ada L.", 4100), "10.0.0.1"), LanPeerTable::Heard::known);

    const auto peers = rig.table.snapshot();
    ASSERT_EQ (peers.size(), 1u);
    EXPECT_EQ (peers[0].name, "Ada L.");
    EXPECT_EQ (peers[0].address, "10.0.0.1");
    EXPECT_EQ (peers[0].port, 4100);
    EXPECT_EQ (peers[0].lastHeardMs, rig.now);
    EXPECT_TRUE (peers[0].heardAgain);
}

TEST (LanPeerTable, AKnownIdFromAnotherAddressMovesThePeerOnlyOnceItIsSilentWhereItWas)
{
    // The clock and the log callback capture these locals by reference, so they are declared
    // before the table and outlive it.
    juce::StringArray lines;
    int64_t now = 1'000'000;
    LanPeerTable table ([&] { return now; }, LanPeerTable::defaultTimeToLiveMs, LanPeerTable::defaultCapacity,
                        [&] (const juce::String& line) { lines.add (line); });
    table.noteBeacon (beaconFrom (1, "Ada", 4000), "10.0.0.1");

    // The id travels in clear: an impostor elsewhere is ignored while Ada is still heard at home.
    for (int i = 0; i < 5; ++i)
    {
        // The genuine beacon in each round restarts the hold at the old address, so the foreign
        // one never finds it silent for long enough.
        now += 1000;
        EXPECT_EQ (table.noteBeacon (beaconFrom (1, "Ada", 6666), "10.0.0.66"), LanPeerTable::Heard::impostor) << i;
        EXPECT_EQ (table.noteBeacon (beaconFrom (1, "Ada", 4000), "10.0.0.1"), LanPeerTable::Heard::known) << i;
    }
    auto ada = table.find (beaconFrom (1).instanceId);
    ASSERT_TRUE (ada.has_value());
    EXPECT_EQ (ada->address, "10.0.0.1");
    EXPECT_EQ (ada->port, 4000);
    ASSERT_EQ (lines.size(), 1) << "one line per window, however often it tries";
    EXPECT_TRUE (lines[0].contains ("10.0.0.66"));

    // Silent at home for the hold: the next beacon from elsewhere moves her, and says so.
    now += LanPeerTable::addressHoldMs - 1;
    // One millisecond before the hold ends the foreign beacon is still refused. That refusal does
    // not restart the hold, or the next one, at exactly addressHoldMs, could not move the peer.
    EXPECT_EQ (table.noteBeacon (beaconFrom (1, "Ada", 6666), "10.0.0.66"), LanPeerTable::Heard::impostor);
    now += 1;
    EXPECT_EQ (table.noteBeacon (beaconFrom (1, "Ada", 6666), "10.0.0.66"), LanPeerTable::Heard::moved);
    ada = table.find (beaconFrom (1).instanceId);
    EXPECT_EQ (ada->address, "10.0.0.66");
    EXPECT_EQ (ada->port, 6666);
    EXPECT_TRUE (lines.contains ("LAN-DISCOVERY: peer 'Ada' moved from 10.0.0.1 to 10.0.0.66"));
}

TEST (LanPeerTable, PeersThatGiveOneNameAreShownWithTheirAddresses)
{
    TableRig rig;
    rig.table.noteBeacon (beaconFrom (1, "Ada"), "10.0.0.1");
    rig.table.noteBeacon (beaconFrom (2, "ADA"), "10.0.0.2");
    rig.table.noteBeacon (beaconFrom (3, "Bea"), "10.0.0.3");
    // Keyed by address, so the test does not depend on the order of the snapshot. "Ada" and "ADA"
    // count as one name, yet each keeps its own spelling.
    std::map<juce::String, juce::String> shown;
    for (const auto& peer : rig.table.snapshot())
        shown[peer.address] = peer.shownName;
    EXPECT_EQ (shown, (std::map<juce::String, juce::String> { { "10.0.0.1", "Ada (10.0.0.1)" },
                                                              { "10.0.0.2", "ADA (10.0.0.2)" },
                                                              { "10.0.0.3", "Bea" } }));
}

TEST (LanPeerTable, NewPeersAreLimitedPerSourceAndInAllPerWindow)
{
    TableRig rig;
    // Four new peers from one address use up that source's share of the window, so the fifth is
    // refused.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (rig.table.noteBeacon (beaconFrom (i), "10.0.0.1"), LanPeerTable::Heard::added);
    EXPECT_EQ (rig.table.noteBeacon (beaconFrom (4), "10.0.0.1"), LanPeerTable::Heard::refused);
    EXPECT_EQ (rig.table.noteBeacon (beaconFrom (0), "10.0.0.1"), LanPeerTable::Heard::known) << "known peers are not limited";

    // Moving on by exactly one window is enough for the refused peer to be accepted.
    rig.now += LanPeerTable::rateWindowMs;
    EXPECT_EQ (rig.table.noteBeacon (beaconFrom (4), "10.0.0.1"), LanPeerTable::Heard::added) << "a new window";

    // 64 new peers in all per window, whatever their sources.
    rig.now += LanPeerTable::rateWindowMs;
    int added = 0;
    // Each of the hundred peers has its own address, so the limit per source is not reached and
    // only the overall limit can stop them.
    for (int i = 100; i < 200; ++i)
        added += rig.table.noteBeacon (beaconFrom (i), "10.0.1." + juce::String (i)) == LanPeerTable::Heard::added ? 1 : 0;
    EXPECT_EQ (added, LanPeerTable::newPeersPerWindow);
}

TEST (LanPeerTable, AFullTableMakesRoomWithAPeerHeardOnlyOnceFirst)
{
    // Peers 0 to 3 are first heard 10 ms apart, which gives the table a clear order of age to
    // choose from.
    TableRig rig (4);
    for (int i = 0; i < 4; ++i)
    {
        rig.table.noteBeacon (beaconFrom (i), "10.0.0." + juce::String (i));
        rig.now += 10;
    }
    rig.table.noteBeacon (beaconFrom (0), "10.0.0.0"); // heard again: stays although oldest
    // Peers 1, 2 and 3 have been heard once, and 1 is the oldest of them, so it makes room. The
    // table now holds 0, 2, 3 and 9.
    rig.table.noteBeacon (beaconFrom (9), "10.0.0.9");
    EXPECT_FALSE (rig.table.find (beaconFrom (1).instanceId).has_value());
    EXPECT_TRUE (rig.table.find (beaconFrom (0).instanceId).has_value());
    EXPECT_EQ (rig.table.snapshot().size(), 4u);

    // Everyone heard again: the peer known for the shortest time goes, not the longest-standing one.
    for (int peer : { 2, 3, 9 })
    {
        rig.now += 10;
        rig.table.noteBeacon (beaconFrom (peer), "10.0.0." + juce::String (peer));
    }
    // With no peer left that was heard only once, the time of the first beacon decides. Peer 9
    // joined last and goes, although it was also the one heard most recently.
    rig.table.noteBeacon (beaconFrom (7), "10.0.0.7");
    EXPECT_FALSE (rig.table.find (beaconFrom (9).instanceId).has_value());
    EXPECT_TRUE (rig.table.find (beaconFrom (0).instanceId).has_value());
    EXPECT_EQ (rig.table.snapshot().size(), 4u);
}

TEST (LanPeerTable, ARefreshedFloodNeitherPushesOutALongStandingNeighbourNorAPairedPeer)
{
    juce::StringArray lines;
    int64_t now = 1'000'000;
    // The capacity of 32 is far below the 320 fake ids sent in each round, so the table is under
    // pressure throughout.
    LanPeerTable table ([&] { return now; }, LanPeerTable::defaultTimeToLiveMs, 32, [&] (const juce::String& line) { lines.add (line); });
    table.noteBeacon (beaconFrom (1, "Neighbour"), "10.0.0.1");
    table.noteBeacon (beaconFrom (2, "Paired"), "10.0.0.2");
    table.setPaired ({ beaconFrom (2).instanceId }); // heard once, which would make it the first to go

    // Eight fake ids from each of forty addresses, every one of them refreshed more often than
    // the real peers, for a minute; the real ones beacon every 1.5 s as instances do.
    int fake = 1000;
    int listedRealPeers = 0, checks = 0;
    for (int round = 0; round < 40; ++round)
    {
        // Forty rounds of 1500 ms make up the minute. The neighbour speaks first in each round and
        // is then followed by the whole flood.
        now += 1500;
        table.noteBeacon (beaconFrom (1, "Neighbour"), "10.0.0.1");
        for (int source = 0; source < 40; ++source)
            for (int id = 0; id < 8; ++id)
                table.noteBeacon (beaconFrom (fake + source * 8 + id, "fake"), "10.0.1." + juce::String (source));
        if (round % 5 == 4)
            fake += 320; // the flood changes its ids now and then
        table.ageOut();
        ++checks;
        // Counted instead of asserted in each round, so a failure gives one summary and not forty
        // messages.
        listedRealPeers += table.find (beaconFrom (1).instanceId).has_value() ? 1 : 0;
        EXPECT_LE (table.snapshot().size(), 32u);
        // The paired peer sent a single beacon at the start. It is protected from eviction but not
        // from age, so its presence is required only while less than the time-to-live has passed.
        if ((round + 1) * 1500 < LanPeerTable::defaultTimeToLiveMs)
            EXPECT_TRUE (table.find (beaconFrom (2).instanceId).has_value()) << round;
    }
    EXPECT_EQ (listedRealPeers, checks) << "the long-standing neighbour is always listed";
    EXPECT_FALSE (lines.isEmpty()) << "refusals are logged";
    // The minute is divided into rate windows, and the extra one allows for a window that is only
    // partly covered.
    EXPECT_LE (lines.size(), 40 * 1500 / (int) LanPeerTable::rateWindowMs + 1) << "at most one line per window";
}

TEST (LanPeerTable, PeersSilentForTheTimeToLiveAgeOut)
{
    TableRig rig;
    rig.table.noteBeacon (beaconFrom (1), "10.0.0.1");
    rig.now += 5000;
    rig.table.noteBeacon (beaconFrom (2), "10.0.0.2");

    // Brings the first peer to exactly the time-to-live while the second is 5000 ms younger. One
    // millisecond more then removes only the first.
    rig.now += LanPeerTable::defaultTimeToLiveMs - 5000;
    rig.table.ageOut();
    EXPECT_EQ (rig.table.snapshot().size(), 2u) << "exactly the time-to-live is not older";
    rig.now += 1;
    rig.table.ageOut();
    const auto peers = rig.table.snapshot();
    ASSERT_EQ (peers.size(), 1u);
    EXPECT_EQ (peers[0].instanceId, beaconFrom (2).instanceId);
}
