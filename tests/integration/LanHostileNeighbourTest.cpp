// What a hostile neighbour on the local network tries, in network namespaces of the test's own:
// one namespace holds the instance under test, the other the neighbour with several addresses.
#include "CacheTestChunks.h"
#include "NetworkNamespacePair.h"
#include "ScriptedLink.h"
#include "TestConnectivityHost.h"

#include <engine/connectivity/ConnectivityService.h>
#include <engine/lan/LanDiscovery.h>
#include <engine/lan/SignalFramer.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::engine;
using namespace std::chrono_literals;
using connectivity_test::ScriptedLink;
using connectivity_test::TestConnectivityHost;
using rtc_test::NetworkNamespacePair;

namespace
{
// Both are added to namespace 1 beside NetworkNamespacePair::addressB, so a single process can
// appear as several sources to limits that count by address.
constexpr const char* neighbourSecond = "10.77.0.3";
constexpr const char* neighbourThird = "10.77.0.4";

// Polls on the calling thread and runs no posted work, so it suits state that changes on other
// threads. The condition is tested before the deadline, so even a limit of zero gives it one try,
// and a wait can overrun its limit by about one 20 ms sleep.
bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds limit = 8000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (20ms);
    }
    return true;
}

// The address is dotted text and the port is in host order. Port 0 is used for the source side of
// a connection, where it leaves the choice of port to the system.
sockaddr_in ipv4 (const char* address, int port)
{
    sockaddr_in result {};
    result.sin_family = AF_INET;
    result.sin_port = htons ((uint16_t) port);
    ::inet_pton (AF_INET, address, &result.sin_addr);
    return result;
}

/** A signalling connection from a chosen address of the neighbour's namespace. */
class RawRequester
{
public:
    RawRequester (NetworkNamespacePair& namespaces, const char* from, int port)
    {
        // Yields the descriptor, or -1 when any step failed; a socket that was opened but could
        // not be bound or connected is closed before -1 is returned. Callers test connected()
        // before they use the object.
        fd = namespaces.inNamespace (1, [from, port] {
            // A socket belongs to the network namespace it was created in, so it has to be made in
            // here. Afterwards the descriptor works from outside the namespace too.
            const int s = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const auto source = ipv4 (from, 0);
            const auto target = ipv4 (NetworkNamespacePair::addressA, port);
            // Binding before connecting fixes the source address the instance sees. Without it the
            // system would pick one of the neighbour's addresses, and the limits per address could
            // not be exercised.
            if (s < 0 || ::bind (s, reinterpret_cast<const sockaddr*> (&source), sizeof (source)) != 0
                || ::connect (s, reinterpret_cast<const sockaddr*> (&target), sizeof (target)) != 0)
            {
                if (s >= 0)
                    ::close (s);
                return -1;
            }
            return s;
        });
    }

    ~RawRequester()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool connected() const { return fd >= 0; }

    void ask (const juce::String& name)
    {
        const auto frame = encodeSignalFrame ({ SignalMessage::hello, name, {} });
        // MSG_NOSIGNAL turns a send on a connection the instance has closed into a failed
        // assertion instead of a SIGPIPE that ends the test process. The assertion leaves ask()
        // alone; the calling test carries on.
        ASSERT_EQ (::send (fd, frame.getData(), frame.getSize(), MSG_NOSIGNAL), (ssize_t) frame.getSize());
    }

    /** Whether the instance ended the connection within the limit; what it sent first is kept. */
    bool endedWithin (std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
        {
            pollfd watched { fd, POLLIN, 0 };
            // Waits in slices of 20 ms so that the deadline is looked at again even when the
            // instance sends nothing.
            if (::poll (&watched, 1, 20) <= 0)
                continue;
            char bytes[512];
            const auto got = ::recv (fd, bytes, sizeof (bytes), 0);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as the connection having ended.
            if (got <= 0)
                return true;
            received.append (bytes, (size_t) got);
        }
        return false;
    }

    // Raw frame bytes, gathered only while endedWithin() runs. Checking that it is empty therefore
    // means something only after that call has returned true.
    std::string received;

private:
    int fd = -1;
};

/** A connectivity service that listens inside namespace 0, its links scripted. */
struct ListeningService
{
    explicit ListeningService (NetworkNamespacePair& namespaces)
    {
        host.name = "Bea";
        // The listener is started inside namespace 0 so that its socket belongs there and the
        // neighbour reaches it at addressA. The role and the ICE configuration are ignored, since
        // these tests look at requests and not at links.
        namespaces.inNamespace (0, [this] {
            service = std::make_unique<ConnectivityService> (host, [] (int32_t, IceConfig) -> std::unique_ptr<LinkTransport> {
                return std::make_unique<ScriptedLink>();
            });
            service->startLanListenerOnly();
            return true;
        });
    }

    ~ListeningService()
    {
        // The engine is stopped while the service and the host still exist, because the service
        // reports to the host.
        service->teardownEngine();
        service.reset();
    }

    // Runs what the service has posted to the host while it waits. Notices such as lanRequests
    // show up through this, so waitFor() would not do in its place.
    bool pumpUntil (const std::function<bool()>& done) { return connectivity_test::pumpUntil (done, host); }

    std::vector<uint64_t> openIds() const
    {
        std::vector<uint64_t> ids;
        for (const auto& request : service->openLanPairRequests())
            ids.push_back (request.requestId);
        return ids;
    }

    // Declared before the service so that it is destroyed after it.
    TestConnectivityHost host;
    std::unique_ptr<ConnectivityService> service;
};

// On failure the reason goes to why, and the callers skip instead of failing, since a machine may
// not allow network namespaces to be created.
bool makeNamespaces (NetworkNamespacePair& namespaces, std::string& why)
{
    if (! namespaces.create ({}, why))
        return false;
    if (! namespaces.addAddress (1, neighbourSecond) || ! namespaces.addAddress (1, neighbourThird))
    {
        why = "the neighbour's further addresses could not be added";
        return false;
    }
    return true;
}
} // namespace

TEST (LanHostileNeighbour, RequestsCrowdOutOnlyTheirOwnAddressesAndNoneIsToldDeclined)
{
    NetworkNamespacePair namespaces;
    std::string why;
    if (! makeNamespaces (namespaces, why))
        GTEST_SKIP() << "no network namespaces: " << why;
    ListeningService bea (namespaces);
    const auto port = bea.service->lanSignalPort();
    ASSERT_GT (port, 0);

    std::vector<std::unique_ptr<RawRequester>> requests;
    const auto ask = [&] (const char* from, const juce::String& name) {
        // Held by pointer because a copied RawRequester would share its descriptor, and each copy
        // would close it.
        requests.push_back (std::make_unique<RawRequester> (namespaces, from, port));
        ASSERT_TRUE (requests.back()->connected());
        requests.back()->ask (name);
    };
    // Waiting for an exact count after each ask keeps lanRequests in the same order as requests.
    // The list is a history: a request that is closed later stays in it, so the count keeps
    // rising.
    const auto prompted = [&] (size_t count) { return bea.pumpUntil ([&] { return bea.host.lanRequests.size() == count; }); };

    // Two from the neighbour's first address, two from its second.
    ask (NetworkNamespacePair::addressB, "Ada 1");
    ASSERT_TRUE (prompted (1));
    ask (NetworkNamespacePair::addressB, "Ada 2");
    ASSERT_TRUE (prompted (2));
    ask (neighbourSecond, "Cyd 1");
    ASSERT_TRUE (prompted (3));
    ask (neighbourSecond, "Cyd 2");
    ASSERT_TRUE (prompted (4));
    EXPECT_EQ (bea.host.lanRequests[2].address, neighbourSecond) << "the prompt shows where a request came from";

    // A third from the first address ends that address's oldest, never the other's.
    ask (NetworkNamespacePair::addressB, "Ada 3");
    ASSERT_TRUE (prompted (5));
    // This watches the socket and pumps nothing, so the close must come from work the service has
    // already done or does on its own threads. The withdrawal notice, by contrast, needs the
    // pumping below.
    EXPECT_TRUE (requests[0]->endedWithin (3000ms));
    EXPECT_TRUE (requests[0]->received.empty()) << "nobody declined it";
    EXPECT_TRUE (bea.pumpUntil ([&] { return bea.host.lanRequestsClosed.size() == 1; }));
    EXPECT_EQ (bea.host.lanRequestsClosed[0], bea.host.lanRequests[0].requestId);

    // A fifth waiting request from a third address fills the prompt; the next one from there is
    // the one refused, while every other address's requests stay.
    ask (neighbourThird, "Eve 1");
    // Six prompts have been shown by now and five requests still wait: Ada 2, Ada 3, Cyd 1, Cyd 2
    // and Eve 1. Ada 1 was pushed out earlier.
    ASSERT_TRUE (prompted (6));
    ask (neighbourThird, "Eve 2");
    EXPECT_TRUE (requests.back()->endedWithin (3000ms));
    EXPECT_TRUE (requests.back()->received.empty());
    EXPECT_EQ (bea.openIds().size(), ConnectivityService::maxPendingLanRequests);
    // Indexes 1 to 5 are the requests that must survive; 0 was pushed out and the last, 6, was
    // refused. Each live connection uses up its whole 100 ms, so the loop takes about half a
    // second.
    for (size_t i = 1; i + 1 < requests.size(); ++i)
        EXPECT_FALSE (requests[i]->endedWithin (100ms)) << i;
}

TEST (LanHostileNeighbour, SwitchingDiscoveryOffClosesAcceptedAndWaitingRequestsAtOnce)
{
    NetworkNamespacePair namespaces;
    std::string why;
    if (! makeNamespaces (namespaces, why))
        GTEST_SKIP() << "no network namespaces: " << why;
    ListeningService bea (namespaces);
    // Both limits, for consent and for the link, are 45 seconds, far beyond the 3 second waits
    // below. A connection that ends within those waits was closed by the switch-off and not by a
    // deadline.
    bea.service->setLanTimeouts (45000, 45000);
    const auto port = bea.service->lanSignalPort();
    ASSERT_GT (port, 0);

    RawRequester accepted (namespaces, NetworkNamespacePair::addressB, port);
    RawRequester waiting (namespaces, neighbourSecond, port);
    ASSERT_TRUE (accepted.connected() && waiting.connected());
    accepted.ask ("Ada");
    // The second request is sent only after the first has its prompt, so lanRequests[0] is certain
    // to be the one accepted below.
    ASSERT_TRUE (bea.pumpUntil ([&] { return bea.host.lanRequests.size() == 1; }));
    waiting.ask ("Cyd");
    ASSERT_TRUE (bea.pumpUntil ([&] { return bea.host.lanRequests.size() == 2; }));
    ASSERT_TRUE (bea.service->acceptLanInvite (bea.host.lanRequests[0].requestId, 0));
    // The accepted request must hold a slot before discovery is stopped, otherwise the slot checks
    // at the end would pass without proving anything. Which of the two slots it takes does not
    // matter.
    ASSERT_TRUE (bea.pumpUntil ([&] { return bea.service->transport (1) != nullptr || bea.service->transport (2) != nullptr; }));

    bea.service->stopLanDiscovery();
    EXPECT_TRUE (accepted.endedWithin (3000ms)) << "the accepted request's connection is closed, not left to its deadline";
    EXPECT_TRUE (waiting.endedWithin (3000ms));
    EXPECT_TRUE (waiting.received.empty());
    // One notice for two closed connections: the accepted request was already answered, so only
    // Cyd's prompt is left to withdraw.
    EXPECT_TRUE (bea.pumpUntil ([&] { return bea.host.lanRequestsClosed.size() == 1; }));
    EXPECT_EQ (bea.service->lanSessionCount(), 0u);
    EXPECT_TRUE (bea.openIds().empty());
    for (int32_t slot = 1; slot <= ConnectivityService::slotCount; ++slot)
        EXPECT_EQ (bea.service->transport (slot), nullptr) << slot;
}

TEST (LanHostileNeighbour, AKnownPeersIdFromAnotherAddressNeitherMovesItNorHidesBehindItsName)
{
    NetworkNamespacePair namespaces;
    std::string why;
    if (! namespaces.create ({}, why))
        GTEST_SKIP() << "no network namespaces: " << why;
    ASSERT_TRUE (namespaces.routeMulticast());

    // Added to Ada's clock so that the address hold can run out without a real wait. It is atomic
    // because discovery may read the clock from a thread of its own while the test changes it.
    std::atomic<int64_t> skewMs { 0 };
    cache_test::CapturedLog log;
    LanDiscovery ada (log.sink(), [&] { return juce::Time::currentTimeMillis() + skewMs.load(); });
    ada.setName ("Ada");
    namespaces.inNamespace (0, [&ada] {
        ada.setEnabled (true);
        return true;
    });
    // Held by pointer so that the test can destroy her part way through and so silence her real
    // beacons.
    auto bea = std::make_unique<LanDiscovery>();
    bea->setName ("Bea");
    namespaces.inNamespace (1, [&bea] {
        bea->setEnabled (true);
        return true;
    });
    // Finds Bea by her id and not by her name, and returns a copy of the entry. It reads bea, so
    // it must not be called after bea.reset(); the last lookup uses hijack.instanceId for that
    // reason.
    const auto heardBea = [&] {
        for (const auto& peer : ada.discoveredPeers())
            if (peer.instanceId == bea->instanceId())
                return std::optional<DiscoveredPeer> (peer);
        return std::optional<DiscoveredPeer>();
    };
    ASSERT_TRUE (waitFor ([&] { return heardBea().has_value(); }));
    ASSERT_EQ (heardBea()->address, NetworkNamespacePair::addressB);
    // Added once Bea announces herself, so that her own beacons leave from her one address.
    ASSERT_TRUE (namespaces.addAddress (1, neighbourSecond) && namespaces.addAddress (1, neighbourThird));

    // The neighbour's second address claims Bea's id, which beacons carry in clear, and a third
    // gives a new id under Bea's name, dressed in invisible characters that clean away.
    const auto send = [&] (const char* from, const LanBeacon& beacon) {
        namespaces.inNamespace (1, [&] {
            juce::DatagramSocket socket;
            if (! socket.bindToPort (0, from))
                return false;
            const auto bytes = encodeLanBeacon (beacon);
            return socket.write (NetworkNamespacePair::addressA, lanBeacon::udpPort, bytes.getData(), (int) bytes.getSize()) > 0;
        });
    };
    LanBeacon hijack;
    hijack.instanceId = bea->instanceId();
    hijack.nonce = 77;
    // Differs from the port Bea really listens on, so a takeover would show in the port check as
    // well as in the address check.
    hijack.port = 1;
    hijack.name = "Bea";
    LanBeacon lookalike;
    lookalike.instanceId[0] = 0x5a;
    lookalike.nonce = 78;
    lookalike.port = 2;
    // The characters are U+200B, U+202E and U+2028. The literal is split because e and a are
    // hexadecimal digits and would otherwise be read as part of the escape before them.
    lookalike.name = juce::String::fromUTF8 ("B\xe2\x80\x8b" "e\xe2\x80\xae" "a\xe2\x80\xa8");
    // Ten rounds spread over about a second give the impostor many chances to win while the real
    // Bea is still running.
    for (int i = 0; i < 10; ++i)
    {
        send (neighbourSecond, hijack);
        send (neighbourThird, lookalike);
        std::this_thread::sleep_for (100ms);
    }

    ASSERT_TRUE (heardBea().has_value());
    EXPECT_EQ (heardBea()->address, NetworkNamespacePair::addressB) << "Bea's address holds while Bea is heard there";
    EXPECT_EQ (heardBea()->port, bea->listenerPort());
    // Two entries and not three: the hijacking beacon carries Bea's id and so adds no peer, while
    // the lookalike has an id of its own.
    ASSERT_TRUE (waitFor ([&] { return ada.discoveredPeers().size() == 2; }));
    std::vector<juce::String> shown;
    for (const auto& peer : ada.discoveredPeers())
    {
        EXPECT_EQ (peer.name, "Bea") << "the separator, the override and the zero-width space are gone";
        shown.push_back (peer.shownName);
    }
    // Sorted because the order of the peers is not part of what is tested. The address appears in
    // the shown name, since the cleaned names are equal and could not tell the two apart.
    std::sort (shown.begin(), shown.end());
    EXPECT_EQ (shown, (std::vector<juce::String> { "Bea (" + juce::String (NetworkNamespacePair::addressB) + ")",
                                                   "Bea (" + juce::String (neighbourThird) + ")" }));
    const auto lines = log.all();
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [] (const std::string& line) {
        return line.find ("came from " + std::string (neighbourSecond)) != std::string::npos;
    })) << "the impostor's beacon is logged";

    // Once Bea has been silent at her address for the hold, a beacon from elsewhere moves her, and says so.
    bea.reset();
    // One millisecond past the hold. Bea is destroyed first, because a beacon of hers heard after
    // the jump would start the hold afresh.
    skewMs = LanPeerTable::addressHoldMs + 1;
    send (neighbourSecond, hijack);
    EXPECT_TRUE (waitFor ([&] {
        for (const auto& peer : ada.discoveredPeers())
            if (peer.instanceId == hijack.instanceId)
                return peer.address == neighbourSecond;
        return false;
    }, 3000ms));
    // Read again because lines was taken before the move.
    const auto moved = log.all();
    EXPECT_TRUE (std::any_of (moved.begin(), moved.end(), [] (const std::string& line) {
        return line.find ("moved from " + std::string (NetworkNamespacePair::addressB) + " to " + neighbourSecond) != std::string::npos;
    }));
}
