/*
 * Runs several LanDiscovery instances in a pair of network namespaces and checks that they find
 * each other, forget one that has gone, and close their port when switched off. Each Neighbour
 * wraps one instance with its own log and movable clock, and is switched on inside a chosen
 * namespace. Results arrive from background threads, so the tests poll with waitFor instead of
 * checking once. Where no namespaces can be created, the tests are skipped.
 */
#include "CacheTestChunks.h"
#include "NetworkNamespacePair.h"

#include <engine/lan/LanDiscovery.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace gantrook::rewrite::engine;
using namespace std::chrono_literals;
using rtc_test::NetworkNamespacePair;

namespace
{
/** An instance's discovery inside one of the test's namespaces, with a clock the test can move. */
struct Neighbour
{
    // Declared before the discovery, whose clock reads it, so it is built first and destroyed
    // last. It is atomic because the test moves it while discovery is running.
    std::atomic<int64_t> skewMs { 0 };
    cache_test::CapturedLog log;
    LanDiscovery discovery { log.sink(), [this] { return juce::Time::currentTimeMillis() + skewMs.load(); } };

    Neighbour (NetworkNamespacePair& namespaces, int side, const juce::String& name)
    {
        // Set before switching on, so the name is in place for the first announcement.
        discovery.setName (name);
        // Threads started there, and the sockets they open, belong to that namespace.
        namespaces.inNamespace (side, [this] {
            discovery.setEnabled (true);
            return true;
        });
    }

    std::optional<DiscoveredPeer> peerNamed (const juce::String& name) const
    {
        for (const auto& peer : discovery.discoveredPeers())
            if (peer.name == name)
                return peer;
        return std::nullopt;
    }
};

bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds limit = 8000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it is tried at least once, however short the
    // limit.
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (20ms);
    }
    return true;
}
} // namespace

TEST (LanDiscoveryNamespaces, NeighboursHearEachOtherAndForgetASilentOne)
{
    NetworkNamespacePair namespaces;
    std::string why;
    if (! namespaces.create ({}, why))
        GTEST_SKIP() << "no network namespaces: " << why;
    ASSERT_TRUE (namespaces.routeMulticast());

    const juce::String longName (juce::CharPointer_UTF8 ("Zo\xc3\xab's \xe3\x83\x9f\xe3\x82\xad\xe3\x82\xb7\xe3\x83\xb3\xe3\x82\xb0 "
                                                         "\xe2\x99\xaa r\xc3\xa9gie \xc3\x85ngstr\xc3\xb6m"));
    // The name has 28 characters but takes 44 bytes in UTF-8, so it lies between the two bounds
    // only when counted in bytes.
    ASSERT_LE (longName.getNumBytesAsUTF8(), 63u);
    ASSERT_GT (longName.getNumBytesAsUTF8(), 31u);

    Neighbour ada (namespaces, 0, "Ada");
    // Held by pointer so that the test can end this neighbour alone while the others keep running.
    auto bea = std::make_unique<Neighbour> (namespaces, 1, "Bea");
    Neighbour zoe (namespaces, 1, longName);

    ASSERT_TRUE (waitFor ([&] { return ada.peerNamed ("Bea") && ada.peerNamed (longName); }));
    ASSERT_TRUE (waitFor ([&] { return bea->peerNamed ("Ada").has_value(); }));

    const auto heardBea = *ada.peerNamed ("Bea");
    EXPECT_EQ (heardBea.address, NetworkNamespacePair::addressB);
    EXPECT_EQ (heardBea.port, bea->discovery.listenerPort());
    EXPECT_EQ (heardBea.instanceId, bea->discovery.instanceId());
    EXPECT_FALSE (ada.peerNamed ("Ada").has_value()) << "an instance never lists itself";

    const auto newPeerLines = ada.log.all();
    // Exactly one line, however many announcements have been heard from her by now.
    EXPECT_EQ (std::count (newPeerLines.begin(), newPeerLines.end(),
                           "LAN-DISCOVERY: new peer 'Bea' " + std::string (NetworkNamespacePair::addressB) + ":"
                               + std::to_string (heardBea.port)),
               1);

    // Bea goes quiet; once the time-to-live has passed on Ada's clock she is forgotten.
    const auto beaId = heardBea.instanceId;
    bea.reset();
    // The jump makes everyone Ada heard before it too old, Zoë included. Zoë comes back with her
    // next announcement, but Bea, ended on the line above, cannot, which is why the last check
    // waits for Zoë again.
    ada.skewMs = LanPeerTable::defaultTimeToLiveMs + 1;
    EXPECT_TRUE (waitFor ([&] {
        for (const auto& peer : ada.discovery.discoveredPeers())
            if (peer.instanceId == beaId)
                return false;
        return true;
    }, 2000ms));
    EXPECT_TRUE (waitFor ([&] { return ada.peerNamed (longName).has_value(); })) << "Zoë still announces herself";
}

TEST (LanDiscoveryNamespaces, SwitchedOffNothingListensAndOnAgainKeepsTheInstanceId)
{
    NetworkNamespacePair namespaces;
    std::string why;
    if (! namespaces.create ({}, why))
        GTEST_SKIP() << "no network namespaces: " << why;

    Neighbour ada (namespaces, 0, "Ada");
    // Remembered while discovery is on, because listenerPort gives 0 once it is off and the probe
    // needs the old number.
    const auto port = ada.discovery.listenerPort();
    const auto id = ada.discovery.instanceId();
    ASSERT_GT (port, 0);

    ada.discovery.setEnabled (false);
    EXPECT_EQ (ada.discovery.listenerPort(), 0);
    // The probe has to run in Ada's own namespace, where her address and port belong.
    const bool refused = namespaces.inNamespace (0, [port] {
        juce::StreamingSocket probe;
        return ! probe.connect (NetworkNamespacePair::addressA, port, 500);
    });
    EXPECT_TRUE (refused) << "no signalling port is open while discovery is off";

    // Switched on from inside the namespace again, since the new threads and sockets belong to
    // wherever they are started.
    namespaces.inNamespace (0, [&ada] {
        ada.discovery.setEnabled (true);
        return true;
    });
    EXPECT_EQ (ada.discovery.instanceId(), id);
    // Only the instance id has to stay the same; the port may be a different one after the
    // restart.
    EXPECT_GT (ada.discovery.listenerPort(), 0);
}
