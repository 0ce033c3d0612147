#include <engine/lan/LanPeerTable.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

namespace
{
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
    EXPECT_EQ (rig.table.noteBeacon (beaconFrom (1, "Ada L.", 4100), "10.0.0.9"), LanPeerTable::Heard::known);

    const auto peers = rig.table.snapshot();
    ASSERT_EQ (peers.size(), 1u);
    EXPECT_EQ (peers[0].name, "Ada L.");
    EXPECT_EQ (peers[0].address, "10.0.0.9");
    EXPECT_EQ (peers[0].port, 4100);
    EXPECT_EQ (peers[0].lastHeardMs, rig.now);
    EXPECT_TRUE (peers[0].heardAgain);
}

TEST (LanPeerTable, NewPeersAreLimitedPerSourceAndInAllPerWindow)
{
    TableRig rig;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (rig.table.noteBeacon (beaconFrom (i), "10.0.0.1"), LanPeerTable::Heard::added);
    EXPECT_EQ (rig.table.noteBeacon (beaconFrom (4), "10.0.0.1"), LanPeerTable::Heard::refused);
    EXPECT_EQ (rig.table.noteBeacon (beaconFrom (0), "10.0.0.1"), LanPeerTable::Heard::known) << "known peers are not limited";

    rig.now += LanPeerTable::rateWindowMs;
    EXPECT_EQ (rig.table.noteBeacon (beaconFrom (4), "10.0.0.1"), LanPeerTable::Heard::added) << "a new window";

    // 64 new peers in all per window, whatever their sources.
    rig.now += LanPeerTable::rateWindowMs;
    int added = 0;
    for (int i = 100; i < 200; ++i)
        added += rig.table.noteBeacon (beaconFrom (i), "10.0.1." + juce::String (i)) == LanPeerTable::Heard::added ? 1 : 0;
    EXPECT_EQ (added, LanPeerTable::newPeersPerWindow);
}

TEST (LanPeerTable, AFullTableMakesRoomWithTheOldestPeerHeardOnlyOnce)
{
    TableRig rig (4);
    for (int i = 0; i < 4; ++i)
    {
        rig.table.noteBeacon (beaconFrom (i), "10.0.0." + juce::String (i));
        rig.now += 10;
    }
    rig.table.noteBeacon (beaconFrom (0), "10.0.0.0"); // heard again: stays although oldest
    rig.table.noteBeacon (beaconFrom (9), "10.0.0.9");
    EXPECT_FALSE (rig.table.find (beaconFrom (1).instanceId).has_value());
    EXPECT_TRUE (rig.table.find (beaconFrom (0).instanceId).has_value());
    EXPECT_EQ (rig.table.snapshot().size(), 4u);

    // Everyone heard again: the oldest goes.
    for (int peer : { 2, 3, 9 })
    {
        rig.now += 10;
        rig.table.noteBeacon (beaconFrom (peer), "10.0.0." + juce::String (peer));
    }
    rig.table.noteBeacon (beaconFrom (7), "10.0.0.7");
    EXPECT_FALSE (rig.table.find (beaconFrom (0).instanceId).has_value());
    EXPECT_EQ (rig.table.snapshot().size(), 4u);
}

TEST (LanPeerTable, PeersSilentForTheTimeToLiveAgeOut)
{
    TableRig rig;
    rig.table.noteBeacon (beaconFrom (1), "10.0.0.1");
    rig.now += 5000;
    rig.table.noteBeacon (beaconFrom (2), "10.0.0.2");

    rig.now += LanPeerTable::defaultTimeToLiveMs - 5000;
    rig.table.ageOut();
    EXPECT_EQ (rig.table.snapshot().size(), 2u) << "exactly the time-to-live is not older";
    rig.now += 1;
    rig.table.ageOut();
    const auto peers = rig.table.snapshot();
    ASSERT_EQ (peers.size(), 1u);
    EXPECT_EQ (peers[0].instanceId, beaconFrom (2).instanceId);
}
