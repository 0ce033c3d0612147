// The relay retry of a failed LAN dial, against a LAN endpoint on loopback that takes each
// connection and hangs up, and relay credentials from the HTTPS stand-in: a dial that ends
// without a link is retried once with relay servers, and the retry is never retried itself.
#include <ScriptedLink.h>
#include <TestConnectivityHost.h>
#include <TurnStandIn.h>

#include <engine/connectivity/ConnectivityService.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::engine;
using connectivity_test::pumpUntil;
using connectivity_test::ScriptedLink;
using connectivity_test::TestConnectivityHost;

namespace
{

/** A LAN signalling port that accepts every connection, reads what arrives for a moment and
    hangs up, as a peer does whose link never comes about; or, holding on, keeps each
    connection until the dialler closes it. */
class HangingUpEndpoint
{
public:
    explicit HangingUpEndpoint (bool holdOn = false) : holding (holdOn)
    {
        // Port 0 lets the system choose a free port, which port() then reports. The thread starts
        // only once the port is bound; after a failed bind DialRig::started() is false.
        if (listener.createListener (0, "127.0.0.1"))
            thread = std::thread ([this] { run(); });
    }

    ~HangingUpEndpoint()
    {
        // Closing the listener makes the wait in run() return null, which ends its loop. Joining
        // first would block, since nothing else here stops that wait.
        listener.close();
        if (thread.joinable())
            thread.join();
    }

    int port() const { return listener.getBoundPort(); }
    std::atomic<int> connections { 0 };
    std::atomic<int> closedByDialler { 0 };

private:
    void run()
    {
        // Connections are served one after another on this thread. While one is held, a second
        // dial is not counted until the first is let go.
        while (auto* accepted = listener.waitForNextConnection())
        {
            std::unique_ptr<juce::StreamingSocket> connection (accepted);
            connections.fetch_add (1);
            char buffer[256];
            if (! holding)
            {
                if (connection->waitUntilReady (true, 1000) == 1)
                    connection->read (buffer, sizeof (buffer), false);
                connection->close();
                continue;
            }
            // Bounded: a dialler that never closes ends the wait after a minute.
            for (int waits = 0; waits < 600; ++waits)
                if (connection->waitUntilReady (true, 100) == 1 && connection->read (buffer, sizeof (buffer), false) <= 0)
                {
                    // Readable with nothing to read means that the dialler closed or the read
                    // failed. Bytes that do arrive are dropped and the waiting goes on.
                    closedByDialler.fetch_add (1);
                    break;
                }
            connection->close();
        }
    }

    const bool holding;
    juce::StreamingSocket listener;
    std::thread thread;
};

struct DialRig
{
    explicit DialRig (bool endpointHoldsOn = false) : endpoint (endpointHoldsOn) { turn.serve (host, service); }

    ~DialRig() { service.teardownEngine(); }

    bool started() const { return turn.started() && endpoint.port() > 0; }

    bool anyAttempt()
    {
        for (int32_t slot = 1; slot <= ConnectivityService::slotCount; ++slot)
            if (service.hasRecentAttempt (slot))
                return true;
        return false;
    }

    TurnStandIn turn;
    HangingUpEndpoint endpoint;
    TestConnectivityHost host;
    std::vector<IceConfig> linkConfigs; // message thread
    ConnectivityService service { host, [this] (int32_t, IceConfig config) {
                                     // Kept in order of creation: for a retried dial, index 0 is
                                     // the dial's own link and index 1 the retry's.
                                     linkConfigs.push_back (config);
                                     return std::make_unique<ScriptedLink>();
                                 } };
};

const LanInstanceId peerId { 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1 };
} // namespace

TEST (LanRelayDial, ADialThatEndsWithoutALinkIsRetriedOnceWithRelayServers)
{
    DialRig rig;
    ASSERT_TRUE (rig.started());

    rig.service.dialLanPeer ({ "127.0.0.1", rig.endpoint.port() }, peerId, "Bea");
    // Two connections and two links are the dial and its retry. The endpoint hangs up on each, so
    // the first session ends without a link, and that sets the retry off.
    ASSERT_TRUE (pumpUntil ([&] { return rig.endpoint.connections.load() == 2 && rig.linkConfigs.size() == 2; }, rig.host))
        << "connections " << rig.endpoint.connections.load() << ", links " << rig.linkConfigs.size();
    EXPECT_EQ (rig.turn.requests.load(), 2) << "the dial's own request, then the retry's";
    ASSERT_EQ (rig.linkConfigs[1].relays.size(), 1u);
    EXPECT_EQ (rig.linkConfigs[1].relays[0].hostPort, "127.0.0.1:3478");
    EXPECT_FALSE (rig.linkConfigs[1].relayOnly) << "the retry may still meet directly";

    // The retry's session ends too: its attempt goes and nothing dials again.
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.anyAttempt(); }, rig.host));
    // A retried retry would dial at once; give it the time to show.
    for (const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500); std::chrono::steady_clock::now() < settled;)
    {
        // Pumping goes on during the wait, so work queued for the host still runs; sleeping alone
        // could hide a further dial.
        rig.host.pump();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    EXPECT_EQ (rig.endpoint.connections.load(), 2);
    EXPECT_EQ (rig.turn.requests.load(), 2);
}

TEST (LanRelayDial, ARetryNeedsAnEndpointASlotNotRetriedYetAndACloudApi)
{
    DialRig rig;
    ASSERT_TRUE (rig.started());
    // Slots 0 and 6 lie on either side of the peer slots; then come an empty address and port 0.
    // Each call spoils one argument only.
    EXPECT_FALSE (rig.service.startLanRelayDial (0, "127.0.0.1", 4000, "Bea", 1));
    EXPECT_FALSE (rig.service.startLanRelayDial (6, "127.0.0.1", 4000, "Bea", 1));
    EXPECT_FALSE (rig.service.startLanRelayDial (2, "", 4000, "Bea", 1));
    EXPECT_FALSE (rig.service.startLanRelayDial (2, "127.0.0.1", 0, "Bea", 1));

    const auto attempt = rig.service.recordAttempt (peerId, "127.0.0.1", rig.endpoint.port(), 2);
    ASSERT_TRUE (rig.service.startLanRelayDial (2, "127.0.0.1", rig.endpoint.port(), "Bea", attempt));
    EXPECT_FALSE (rig.service.startLanRelayDial (2, "127.0.0.1", rig.endpoint.port(), "Bea", attempt)) << "once per slot";

    rig.host.relayBase = {};
    // Slot 3 has had no retry yet. On slot 2 the once-per-slot rule would refuse the call anyway
    // and say nothing about the empty relay base.
    EXPECT_FALSE (rig.service.startLanRelayDial (3, "127.0.0.1", rig.endpoint.port(), "Bea", attempt)) << "no cloud API";
}

TEST (LanRelayDial, ARetryWithoutCredentialsOrForAnOlderPairingDropsItsAttempt)
{
    DialRig rig;
    ASSERT_TRUE (rig.started());

    RelayFetchResult refused;
    refused.code = RelayFetchCode::TooManyRelays;
    RelayFetchResult granted;
    granted.code = RelayFetchCode::Ok;
    granted.ice.relays.push_back ({ "127.0.0.1:3478", "u", "p" });
    const RelayFetchResult noRelays { RelayFetchCode::Ok };

    // The second case succeeds but lists no relay, so the result code alone does not allow a
    // retry. The third carries usable credentials, so only its outdated generation can be the
    // reason for dropping the attempt.
    const struct
    {
        const char* what;
        const RelayFetchResult& result;
        bool olderPairing;
    } cases[] = {
        { "refused", refused, false },
        { "no relay servers", noRelays, false },
        { "the pairing moved on", granted, true },
    };
    for (const auto& c : cases)
    {
        // Read before the pairing is abandoned, so in the third case finishRelayDial gets a
        // generation that is no longer current, as when credentials arrive late.
        const auto generation = rig.service.currentPairingGeneration();
        const auto attempt = rig.service.recordAttempt (peerId, "127.0.0.1", rig.endpoint.port(), 2);
        if (c.olderPairing)
            rig.service.abandonPairingAttempt();
        rig.service.finishRelayDial (c.result, 2, "127.0.0.1", rig.endpoint.port(), "Bea", peerId, attempt, generation);
        EXPECT_FALSE (rig.service.hasRecentAttempt (2)) << c.what;
        EXPECT_EQ (rig.endpoint.connections.load(), 0) << c.what;
    }
}

TEST (LanRelayDial, CancellingEveryPairingClosesADialledSessionWithoutARetryAndReleasesAnInvite)
{
    StubService pairingService;
    ASSERT_TRUE (pairingService.started());
    // The endpoint holds on, so the dialled session is still open when the cancel comes. If it
    // hung up, the session would end by itself and set off the retry.
    DialRig rig (true);
    ASSERT_TRUE (rig.started());
    rig.service.setBrokerBase (pairingService.base());

    rig.service.dialLanPeer ({ "127.0.0.1", rig.endpoint.port() }, peerId, "Bea");
    ASSERT_TRUE (pumpUntil ([&] { return rig.endpoint.connections.load() == 1 && rig.linkConfigs.size() == 1; }, rig.host));
    // The invite makes a second link beside the dialled one, so the cancel below has two kinds of
    // pairing to end.
    ASSERT_TRUE (rig.service.brokerHostPublish (0));
    ASSERT_TRUE (pumpUntil ([&] { return rig.linkConfigs.size() == 2; }, rig.host));
    const auto inviteSlot = (int32_t) rig.service.currentPairingSlot();
    ASSERT_NE (inviteSlot, 0);

    rig.service.cancelAllPairing();
    EXPECT_EQ (rig.service.currentPairingSlot(), 0u);
    EXPECT_EQ (rig.service.transport (inviteSlot), nullptr);
    EXPECT_EQ (rig.host.slots.get (inviteSlot), nullptr) << "the invite's slot held no lane";
    // The endpoint counts a close only when the connection ends from the other side, so this shows
    // that the cancel closed the socket and did not merely forget the attempt.
    ASSERT_TRUE (pumpUntil ([&] { return rig.endpoint.closedByDialler.load() == 1 && ! rig.anyAttempt(); }, rig.host));

    // A cancelled dial is not retried through the relay.
    for (const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500); std::chrono::steady_clock::now() < settled;)
    {
        rig.host.pump();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    EXPECT_EQ (rig.endpoint.connections.load(), 1);
    EXPECT_EQ (rig.turn.requests.load(), 1) << "only the dial's own credential request";
    for (int32_t slot = 1; slot <= ConnectivityService::slotCount; ++slot)
        EXPECT_EQ (rig.service.transport (slot), nullptr) << slot;
}
