// LAN pairing on loopback: a requester asks over a real signalling connection, the consenting
// service's owner answers through its notices, and the pairing ends as the user decided, timed
// out or was pushed out. The dialling side is a second service; links are scripted, except
// where two services link over WebRTC.
#include "RtcTransportPair.h"
#include "ScriptedLink.h"
#include "TestConnectivityHost.h"

#include <base/DiagnosticsLog.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <engine/lan/SignalSession.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace
{
using gantrook::rewrite::ConnectivityService;
using gantrook::rewrite::engine::LanInstanceId;
using gantrook::rewrite::engine::LanOutcome;
using gantrook::rewrite::engine::LinkTransport;
using gantrook::rewrite::engine::SignalMessage;
using gantrook::rewrite::engine::SignalSession;
using connectivity_test::pumpUntil;
using connectivity_test::ScriptedLink;
using connectivity_test::TestConnectivityHost;

/** A service that listens on loopback without announcing itself; its links are scripted unless
    a factory is given. */
struct LanSide
{
    // The default factory captures this, so a LanSide has to stay where it was built. Each link is
    // noted with its role before ownership passes to the service, which lets a test inspect a link
    // it does not own.
    explicit LanSide (const juce::String& name, gantrook::rewrite::engine::LinkTransportFactory factory = {})
    {
        host.name = name;
        if (! factory)
            factory = [this] (int32_t role, gantrook::rewrite::engine::IceConfig) -> std::unique_ptr<LinkTransport> {
                auto link = std::make_unique<ScriptedLink>();
                links.push_back ({ role, link.get() });
                return link;
            };
        service = std::make_unique<ConnectivityService> (host, std::move (factory));
        service->startLanListenerOnly();
    }

    ~LanSide()
    {
        // A test may have torn the engine down already, as the first one does, so teardownEngine()
        // has to bear a second call.
        service->teardownEngine();
        service.reset();
    }

    int port() const { return service->lanSignalPort(); }
    // Null both when the slot has no transport and when its transport is not a scripted one.
    ScriptedLink* scripted (int32_t slot) const { return dynamic_cast<ScriptedLink*> (service->transport (slot)); }
    bool pumpUntil (const std::function<bool()>& done) { return connectivity_test::pumpUntil (done, host); }

    // The host and the list of links come before the service so that they outlive it; the service
    // reports to the one and its factory writes to the other.
    TestConnectivityHost host;
    // The pointers do not own their links. One is good only while the service keeps that link,
    // though the entry itself stays and still counts how many links were made.
    std::vector<std::pair<int32_t, ScriptedLink*>> links; // message thread
    std::unique_ptr<ConnectivityService> service;
};

/** A peer that asks for pairing over a raw signalling connection and keeps what it is sent. */
class Requester
{
public:
    explicit Requester (int port)
    {
        auto socket = std::make_unique<juce::StreamingSocket>();
        // When the connection fails within its 2 seconds the session stays null and no reader is
        // started, which is what connected() reports.
        if (socket->connect ("127.0.0.1", port, 2000))
            session = std::make_shared<SignalSession> (std::move (socket));
        if (session == nullptr)
            return;
        // Set before the reader starts, so that no message can arrive without a handler. The
        // handler runs on the reader's thread, hence the lock.
        session->setMessageHandler ([this] (const SignalMessage& message) {
            const std::lock_guard lock (mutex);
            received.push_back (message);
        });
        reader = std::thread ([this] {
            while (! stopping && session->pumpOnce())
                continue;
            // Reached whichever side ended the session, after leave() as well as after a close by
            // the service. A test that wants to see the service close the connection must not have
            // called leave() on it.
            ended = true;
        });
    }

    ~Requester()
    {
        // The order matters: the flag stops the loop, closing the session releases a reader that
        // is waiting in pumpOnce(), and the join keeps the members alive until the thread has
        // gone. Destroying a thread that is still joinable would end the process.
        stopping = true;
        if (session != nullptr)
            session->close();
        if (reader.joinable())
            reader.join();
    }

    bool connected() const { return session != nullptr; }
    // Needs a session, so call it only on a requester that connected.
    void send (uint8_t kind, const juce::String& text, const juce::String& shortField = {}) { session->send ({ kind, text, shortField }); }
    void ask (const juce::String& name) { send (SignalMessage::hello, name); }
    void leave() { session->close(); }

    // Copies the kinds under the lock. The list is final once ended is true, because the reader
    // that fills it has left its loop by then.
    std::vector<uint8_t> kindsReceived()
    {
        const std::lock_guard lock (mutex);
        std::vector<uint8_t> kinds;
        for (const auto& message : received)
            kinds.push_back (message.kind);
        return kinds;
    }

    std::atomic<bool> ended { false };

private:
    std::shared_ptr<SignalSession> session;
    std::atomic<bool> stopping { false };
    std::mutex mutex;
    std::vector<SignalMessage> received;
    std::thread reader;
};

// Gives 0 when no request has been shown, an id that acceptLanInvite() refuses.
uint64_t lastRequestId (const TestConnectivityHost& host) { return host.lanRequests.empty() ? 0 : host.lanRequests.back().requestId; }

bool contains (const std::vector<uint64_t>& ids, uint64_t id) { return std::find (ids.begin(), ids.end(), id) != ids.end(); }

// Keeps the order in which the service lists its requests; the tests compare whole vectors, so
// that order is part of what they check.
std::vector<uint64_t> openIds (const ConnectivityService& service)
{
    std::vector<uint64_t> ids;
    for (const auto& request : service.openLanPairRequests())
        ids.push_back (request.requestId);
    return ids;
}

// Repeats a whole string rather than a byte, so a character of several bytes in UTF-8 is never
// cut.
juce::String repeated (const juce::String& unit, int times)
{
    juce::String text;
    for (int i = 0; i < times; ++i)
        text << unit;
    return text;
}
} // namespace

// A dial takes the endpoint as one value: a host and a name in each other's place do not compile.
template <typename Service, typename = void>
struct TakesHostAndNameAsLooseTexts : std::false_type
{
};
// Chosen only if dialLanPeer() can be called with a text, a port, an id and a second text. If that
// call does not compile, substitution fails quietly and the primary template answers false, which
// the assertion below requires.
template <typename Service>
struct TakesHostAndNameAsLooseTexts<Service, std::void_t<decltype (std::declval<Service&>().dialLanPeer (
                                                  std::declval<juce::String>(), 0, LanInstanceId {}, std::declval<juce::String>()))>>
    : std::true_type
{
};
static_assert (! TakesHostAndNameAsLooseTexts<ConnectivityService>::value);

TEST (LanPairing, TheEngineTeardownClosesTheSignallingListener)
{
    LanSide ada ("Ada");
    // Read while the listener is up, so that the attempt after the teardown goes to the port that
    // was really in use.
    const auto port = ada.port();
    ASSERT_GT (port, 0);
    ada.service->teardownEngine();
    EXPECT_FALSE (Requester (port).connected()) << "nothing takes a LAN session once the engine is torn down";
}

TEST (LanPairing, ARequestReachesTheConsentNoticeWithACleanedNameAndTheAddressItCameFrom)
{
    struct Case
    {
        juce::String claimed, shown;
    };
    // Control characters go but the printable rest of an escape sequence stays, so ESC [31m leaves
    // [31m. Direction marks go too. The cut at 31 counts characters and not bytes: forty accented
    // letters of two bytes each keep 31 letters, which is 62 bytes.
    const Case cases[] {
        { "Ada", "Ada" },
        { juce::String::fromUTF8 ("Ada\x07\x1b[31m\r\nLovelace"), "Ada[31mLovelace" },
        { juce::String::fromUTF8 ("\xe2\x80\xae" "adA\xe2\x81\xa6 Bea\xe2\x80\x8f"), "adA Bea" },
        { repeated (juce::String::fromUTF8 ("\xc3\xa9"), 40), repeated (juce::String::fromUTF8 ("\xc3\xa9"), 31) },
        { repeated ("x", 65536), repeated ("x", 31) },
    };

    for (const auto& c : cases)
    {
        // A new service for each case, so that front() is this case's request and the list of open
        // requests holds one entry.
        LanSide consenting ("Bea");
        Requester requester (consenting.port());
        ASSERT_TRUE (requester.connected());
        requester.ask (c.claimed);

        ASSERT_TRUE (consenting.pumpUntil ([&] { return ! consenting.host.lanRequests.empty(); })) << c.shown;
        const auto& request = consenting.host.lanRequests.front();
        EXPECT_EQ (request.name, c.shown);
        EXPECT_EQ (request.address, "127.0.0.1") << "the user sees where the request came from";
        const auto open = consenting.service->openLanPairRequests();
        ASSERT_EQ (open.size(), 1u);
        EXPECT_EQ (open[0].name, c.shown);
        EXPECT_EQ (open[0].address, "127.0.0.1");

        // The log carries the cleaned name only.
        const auto log = gantrook::rewrite::diagnosticsLogFile().loadFileAsString();
        EXPECT_TRUE (log.contains ("LAN pair request from '" + c.shown + "' (consent pending)")) << c.shown;
    }
    // Searched once more after the last case and over the whole file, since a raw name could also
    // have reached a line other than the consent one.
    const auto log = gantrook::rewrite::diagnosticsLogFile().loadFileAsString();
    EXPECT_FALSE (log.containsChar (0x1b));
    EXPECT_FALSE (log.containsChar (0x202e));
}

TEST (LanPairing, ASecondHelloOnOneConnectionDoesNotRenameTheRequest)
{
    LanSide consenting ("Bea");
    Requester requester (consenting.port());
    requester.ask ("Ada");
    ASSERT_TRUE (consenting.pumpUntil ([&] { return ! consenting.host.lanRequests.empty(); }));
    requester.ask ("Cyd");
    requester.leave(); // read after the second hello: the withdrawal names the request as it stood

    // The withdrawal comes after the connection has been read to its end. By then the second hello
    // has been handled too, so a count of one prompt is final.
    ASSERT_TRUE (consenting.pumpUntil ([&] { return ! consenting.host.lanRequestsClosed.empty(); }));
    EXPECT_EQ (consenting.host.lanRequests.size(), 1u);
    EXPECT_EQ (consenting.host.lanRequestsClosedNames, std::vector<juce::String> { "Ada" });
}

TEST (LanPairing, DecliningSendsADeclineClosesTheConnectionAndLeavesNothingToAnswer)
{
    LanSide consenting ("Bea");
    Requester requester (consenting.port());
    requester.ask ("Ada");
    ASSERT_TRUE (consenting.pumpUntil ([&] { return ! consenting.host.lanRequests.empty(); }));
    const auto id = lastRequestId (consenting.host);

    EXPECT_TRUE (consenting.service->declineLanInvite (id));
    // Once the reader has ended, no further message can be added, so the comparison below covers
    // everything the service sent: one decline and nothing else.
    ASSERT_TRUE (consenting.pumpUntil ([&] { return requester.ended.load(); }));
    EXPECT_EQ (requester.kindsReceived(), std::vector<uint8_t> { SignalMessage::decline });

    // The id is spent by the first answer. A later accept or decline returns false and has no
    // effect, which the empty list of links confirms.
    EXPECT_FALSE (consenting.service->acceptLanInvite (id, 0));
    EXPECT_FALSE (consenting.service->declineLanInvite (id));
    EXPECT_TRUE (consenting.host.lanRequestsClosed.empty()) << "the user answered it: no withdrawal notice";
    EXPECT_EQ (consenting.service->lanSessionCount(), 0u);
    EXPECT_TRUE (consenting.links.empty());
}

TEST (LanPairing, AnswersToRequestsThatAreGoneOrAlreadyAnsweredAreRefused)
{
    LanSide consenting ("Bea");
    Requester first (consenting.port()), second (consenting.port());
    first.ask ("Ada");
    second.ask ("Cyd");
    ASSERT_TRUE (consenting.pumpUntil ([&] { return consenting.host.lanRequests.size() == 2; }));
    // The two connections race, so either request may be prompted first. The ids are matched by
    // name: if Cyd came first, lanRequests[1] is Ada's.
    const auto adaId = consenting.host.lanRequests[0].name == "Ada" ? consenting.host.lanRequests[0].requestId
                                                                     : consenting.host.lanRequests[1].requestId;
    const auto cydId = adaId == consenting.host.lanRequests[0].requestId ? consenting.host.lanRequests[1].requestId
                                                                         : consenting.host.lanRequests[0].requestId;

    // Ada leaves before the user answers: her prompt is withdrawn and an answer finds nothing.
    first.leave();
    // The answer is tried only after the withdrawal has arrived, because until then Ada's request
    // might still be open and could be accepted.
    ASSERT_TRUE (consenting.pumpUntil ([&] { return contains (consenting.host.lanRequestsClosed, adaId); }));
    EXPECT_FALSE (consenting.service->acceptLanInvite (adaId, 0));

    EXPECT_TRUE (consenting.service->acceptLanInvite (cydId, 0));
    EXPECT_FALSE (consenting.service->acceptLanInvite (cydId, 0)) << "accepted once";
    EXPECT_FALSE (consenting.service->declineLanInvite (cydId));
    // Neither 0 nor 9999 belongs to a request made here; an unknown id is refused just like a
    // spent one.
    EXPECT_FALSE (consenting.service->acceptLanInvite (0, 0));
    EXPECT_FALSE (consenting.service->acceptLanInvite (9999, 0));
}

TEST (LanPairing, AnUnansweredRequestTimesOutWithdrawsItsPromptAndClosesTheConnection)
{
    LanSide consenting ("Bea");
    // Only the consent limit is shortened, to 300 ms. The link limit keeps its usual value, so the
    // ending seen here comes from the missing answer.
    consenting.service->setLanTimeouts (300, ConnectivityService::lanLinkTimeoutMs);
    Requester requester (consenting.port());
    requester.ask ("Ada");
    ASSERT_TRUE (consenting.pumpUntil ([&] { return ! consenting.host.lanRequests.empty(); }));
    const auto id = lastRequestId (consenting.host);

    // The requester's reader and the service's session count change on different sides of the
    // connection, so both are waited for before the notices are compared.
    ASSERT_TRUE (consenting.pumpUntil ([&] { return requester.ended.load() && consenting.service->lanSessionCount() == 0; }));
    EXPECT_EQ (consenting.host.lanRequestsClosed, std::vector<uint64_t> { id });
    EXPECT_FALSE (consenting.service->acceptLanInvite (id, 0));
    EXPECT_TRUE (consenting.service->openLanPairRequests().empty());
}

TEST (LanPairing, TheSamePeerAskingAgainReplacesItsFirstRequestButAnotherNameDoesNot)
{
    LanSide consenting ("Bea");
    Requester first (consenting.port());
    first.ask ("Ada");
    ASSERT_TRUE (consenting.pumpUntil ([&] { return consenting.host.lanRequests.size() == 1; }));
    const auto firstId = lastRequestId (consenting.host);

    // This request comes from the same loopback address as the first, so the name is the one thing
    // that sets them apart.
    Requester other (consenting.port());
    other.ask ("Cyd");
    ASSERT_TRUE (consenting.pumpUntil ([&] { return consenting.host.lanRequests.size() == 2; }));
    const auto otherId = lastRequestId (consenting.host);

    Requester again (consenting.port());
    again.ask ("Ada");
    // Three prompts have been shown in total, but the first request has been replaced, which
    // leaves two sessions. The next wait checks those.
    ASSERT_TRUE (consenting.pumpUntil ([&] { return consenting.host.lanRequests.size() == 3 && first.ended.load(); }));
    const auto againId = lastRequestId (consenting.host);

    ASSERT_TRUE (consenting.pumpUntil ([&] { return consenting.service->lanSessionCount() == 2; }));
    EXPECT_EQ (consenting.host.lanRequestsClosed, std::vector<uint64_t> { firstId });
    // The replacement does not inherit the place of the request it replaces: Cyd's comes first and
    // Ada's new one follows.
    EXPECT_EQ (openIds (*consenting.service), (std::vector<uint64_t> { otherId, againId }));
    EXPECT_FALSE (other.ended.load());
    EXPECT_FALSE (consenting.service->acceptLanInvite (firstId, 0));
}

TEST (LanPairing, ARequestOverItsAddressesShareEndsThatAddresssOldestUnansweredNeverAsDeclined)
{
    LanSide consenting ("Bea");
    const auto perSource = (int) ConnectivityService::maxPendingLanRequestsPerSource;
    std::vector<std::unique_ptr<Requester>> requesters;
    // Asks one time more than the share allows. With a share of two, the peers are 0, 1 and 2, and
    // Peer 2 pushes out Peer 0. The names differ so that the rule which replaces a repeated
    // request by the same name stays out of it.
    for (int i = 0; i <= perSource; ++i)
    {
        requesters.push_back (std::make_unique<Requester> (consenting.port()));
        requesters.back()->ask ("Peer " + juce::String (i));
        // Waiting for each prompt keeps lanRequests in the order of requesters, which the index
        // lookups below rely on.
        ASSERT_TRUE (consenting.pumpUntil ([&] { return consenting.host.lanRequests.size() == (size_t) i + 1; }));
    }

    // Nobody answered the oldest: its sender sees the connection end, not a decline.
    ASSERT_TRUE (consenting.pumpUntil ([&] { return requesters[0]->ended.load(); }));
    // An empty list tells being pushed out apart from being declined, where a decline message
    // comes before the close.
    EXPECT_TRUE (requesters[0]->kindsReceived().empty());
    const auto oldestId = consenting.host.lanRequests[0].requestId;
    ASSERT_TRUE (consenting.pumpUntil ([&] { return contains (consenting.host.lanRequestsClosed, oldestId); }));

    std::vector<uint64_t> waiting;
    for (size_t i = 1; i < requesters.size(); ++i)
        waiting.push_back (consenting.host.lanRequests[i].requestId);
    // Comparing the whole list shows that the later requests kept their ids and their order, and
    // that nothing else was dropped.
    EXPECT_EQ (openIds (*consenting.service), waiting);
    for (size_t i = 1; i < requesters.size(); ++i)
        EXPECT_FALSE (requesters[i]->ended.load()) << i;
    EXPECT_FALSE (consenting.service->acceptLanInvite (oldestId, 0));
}

TEST (LanPairing, OffersAndCandidatesSentBeforeConsentReachTheLinkInOrderAndTheSixtyFifthIsDropped)
{
    LanSide consenting ("Bea");
    Requester requester (consenting.port());
    requester.send (SignalMessage::offer, "v=0 offer");
    // One offer and 70 candidates make 71 messages, of which 64 are kept: the offer and candidates
    // 0 to 62. Candidates 63 to 69 are dropped, so the earliest messages win.
    for (int i = 0; i < 70; ++i)
        requester.send (SignalMessage::candidate, "candidate:" + juce::String (i), "0");
    requester.ask ("Ada"); // last, so everything before it has been read when the prompt shows
    ASSERT_TRUE (consenting.pumpUntil ([&] { return ! consenting.host.lanRequests.empty(); }));

    ASSERT_TRUE (consenting.service->acceptLanInvite (lastRequestId (consenting.host), 0));
    // The link exists as soon as the accept returns, since no relay service is set up for which it
    // would have to wait.
    ASSERT_EQ (consenting.links.size(), 1u);
    EXPECT_EQ (consenting.links[0].first, LinkTransport::answerer);
    auto* link = consenting.links[0].second;
    ASSERT_EQ (link->remote.size(), 64u);
    EXPECT_EQ (link->remote[0], "offer:v=0 offer");
    // The offer takes index 0, which shifts the candidates by one: remote[63] is candidate 62. In
    // the recorded text the first 0 is the short field sent with the candidate.
    for (size_t i = 1; i < 64; ++i)
        EXPECT_EQ (link->remote[i], "candidate:0:candidate:" + std::to_string (i - 1));

    requester.send (SignalMessage::candidate, "candidate:late", "1");
    requester.send (SignalMessage::candidate, "", "1"); // an empty candidate is refused
    // The limit applied to messages kept before consent. With the link made, the late candidate
    // goes straight through and becomes entry 65.
    ASSERT_TRUE (consenting.pumpUntil ([&] { return link->remote.size() == 65; }));
    EXPECT_EQ (link->remote.back(), "candidate:1:candidate:late");
    EXPECT_EQ (consenting.host.captureGateReasons.back(), "accepting a LAN invite");
}

TEST (LanPairing, AClaimedNameOfAKeptCollaboratorGetsTheirLaneOnlyWhenTheUserAcceptsWithIt)
{
    struct Case
    {
        const char* claimed;
        int32_t laneHint;
        bool keptLaneReused;
    };
    // A lane is reused when both conditions hold: the hint points at it and the claimed name
    // matches its name. The second case shows that letter case and surrounding spaces do not spoil
    // the match.
    const Case cases[] {
        { "Bea", 0, false },     // the prompt shows the name and address; the user did not pick the lane
        { " bea ", 2, true },    // the user picked Bea's lane for a request that names her
        { "Mallory", 2, false }, // a hint that does not match the claimed name is not honoured
        { "Bea", 3, false },     // nor a hint naming another slot
    };

    for (const auto& c : cases)
    {
        LanSide consenting ("Ada");
        // Gives slot 2 a lane under Bea's name without any link, standing for a collaborator kept
        // from earlier.
        consenting.service->setPeerIdentity (2, "Bea", 1);
        ASSERT_TRUE (consenting.service->slotHasLane (2));

        Requester requester (consenting.port());
        requester.ask (c.claimed);
        ASSERT_TRUE (consenting.pumpUntil ([&] { return ! consenting.host.lanRequests.empty(); }));
        EXPECT_EQ (consenting.host.lanRequests[0].address, "127.0.0.1");

        ASSERT_TRUE (consenting.service->acceptLanInvite (lastRequestId (consenting.host), c.laneHint)) << c.claimed;
        ASSERT_EQ (consenting.links.size(), 1u) << c.claimed;
        // Compares the link itself and not just whether slot 2 is taken. If the link went to
        // another slot, slot 2 yields null and the result is false.
        const bool onKeptLane = consenting.scripted (2) == consenting.links[0].second;
        EXPECT_EQ (onKeptLane, c.keptLaneReused) << c.claimed << " hint " << c.laneHint;
        // Holds for the accepted " bea " as well: the request gets the lane but does not rename
        // it.
        EXPECT_EQ (consenting.service->peerName (2), "Bea") << "the kept lane keeps its name";
    }
}

TEST (LanPairing, AnAcceptedLinkThatNeverOpensTimesOutOnBothSidesAndFreesTheSlots)
{
    LanSide dialling ("Ada"), consenting ("Bea");
    // The link limit is 400 ms on both sides, so the attempt fails quickly. The consenting side's
    // 45 seconds for an answer keep its prompt open until the test accepts it.
    dialling.service->setLanTimeouts (2000, 400);
    consenting.service->setLanTimeouts (45000, 400);

    const LanInstanceId beaId { 7, 7, 7 };
    dialling.service->dialLanPeer ({ "127.0.0.1", consenting.port() }, beaId, "Bea");
    // Each service posts to its own host, so both hosts are pumped while the two talk to each
    // other.
    ASSERT_TRUE (pumpUntil ([&] { return ! consenting.host.lanRequests.empty(); }, dialling.host, consenting.host));
    EXPECT_EQ (consenting.host.lanRequests[0].name, "Ada");
    // The dialling side already has its link here, before the other user has answered. It is the
    // offerer and opens the channel; the consenting side makes its link on accepting.
    ASSERT_EQ (dialling.links.size(), 1u);
    EXPECT_EQ (dialling.links[0].first, LinkTransport::offerer);
    EXPECT_TRUE (dialling.links[0].second->channelOpened);
    ASSERT_TRUE (consenting.service->acceptLanInvite (lastRequestId (consenting.host), 0));

    // Scripted links never open: each side gives up once and lets its slot go.
    ASSERT_TRUE (pumpUntil ([&] {
        return ! dialling.host.lanOutcomes.empty() && ! consenting.host.lanOutcomes.empty()
            && dialling.service->lanSessionCount() == 0 && consenting.service->lanSessionCount() == 0;
    }, dialling.host, consenting.host));
    // Comparing the whole list shows that each side reported the failure once. Each outcome names
    // the other side, Bea for Ada and Ada for Bea.
    EXPECT_EQ (dialling.host.lanOutcomes, (decltype (dialling.host.lanOutcomes) { { LanOutcome::peerUnreachable, "Bea" } }));
    EXPECT_EQ (consenting.host.lanOutcomes, (decltype (consenting.host.lanOutcomes) { { LanOutcome::peerUnreachable, "Ada" } }));
    // Slots are numbered from 1, so slotCount itself is included.
    for (int32_t slot = 1; slot <= ConnectivityService::slotCount; ++slot)
    {
        EXPECT_EQ (dialling.service->transport (slot), nullptr) << slot;
        EXPECT_EQ (consenting.service->transport (slot), nullptr) << slot;
    }
}

TEST (LanPairing, DialsEndAsTheyShouldWhenRefusedDeclinedUnreachableOrRepeated)
{
    LanSide dialling ("Ada"), consenting ("Bea");
    const LanInstanceId beaId { 1, 2, 3 };

    // Dialling this very instance.
    dialling.service->dialLanPeer ({ "127.0.0.1", dialling.port() }, beaId, "Myself");
    EXPECT_EQ (dialling.host.lanOutcomes.back(), std::make_pair (LanOutcome::connectRefused, juce::String ("Myself")));

    // Nobody listens on the port.
    int closedPort = 0;
    {
        juce::StreamingSocket probe;
        // Port 0 lets the system choose a free port. The probe closes at the end of the block, so
        // the number is one on which nothing listens when it is dialled.
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        closedPort = probe.getBoundPort();
    }
    dialling.service->dialLanPeer ({ "127.0.0.1", closedPort }, {}, "Nobody");
    ASSERT_TRUE (pumpUntil ([&] { return dialling.host.lanOutcomes.size() == 2; }, dialling.host));
    EXPECT_EQ (dialling.host.lanOutcomes.back(), std::make_pair (LanOutcome::peerUnreachable, juce::String ("Nobody")));

    // The same endpoint twice: the second dial is only reported.
    dialling.service->dialLanPeer ({ "127.0.0.1", consenting.port() }, beaId, "Bea");
    // Reported at once while the first dial goes on undisturbed; the prompt awaited below comes
    // from that first one.
    dialling.service->dialLanPeer ({ "127.0.0.1", consenting.port() }, beaId, "Bea");
    EXPECT_EQ (dialling.host.lanOutcomes.back(), std::make_pair (LanOutcome::dialAlreadyRunning, juce::String ("Bea")));

    // Bea's user declines: Ada hears it once, and her seat goes.
    ASSERT_TRUE (pumpUntil ([&] { return ! consenting.host.lanRequests.empty(); }, dialling.host, consenting.host));
    ASSERT_TRUE (consenting.service->declineLanInvite (lastRequestId (consenting.host)));
    ASSERT_TRUE (pumpUntil ([&] { return dialling.service->lanSessionCount() == 0; }, dialling.host, consenting.host));
    // Leaves time for a second report of the decline and then runs whatever was posted. The four
    // outcomes are the refused call to itself, the unreachable port, the repeated dial and one
    // decline.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    dialling.host.pump();
    EXPECT_EQ (dialling.host.lanOutcomes.size(), 4u);
    EXPECT_EQ (dialling.host.lanOutcomes.back(), std::make_pair (LanOutcome::pairDeclined, juce::String ("Bea")));
    for (int32_t slot = 1; slot <= ConnectivityService::slotCount; ++slot)
        EXPECT_EQ (dialling.service->transport (slot), nullptr) << slot;

    // With the attempt gone, Bea may be dialled again.
    dialling.service->dialLanPeer ({ "127.0.0.1", consenting.port() }, beaId, "Bea");
    ASSERT_TRUE (pumpUntil ([&] { return consenting.host.lanRequests.size() == 2; }, dialling.host, consenting.host));
}

TEST (LanPairing, TwoServicesPairOverTheSignallingConnectionOverWebRtcAndAKeptLaneIsDialledAgain)
{
    const auto factory = [] (int32_t role, gantrook::rewrite::engine::IceConfig) -> std::unique_ptr<LinkTransport> {
        // The role number is cast straight to RtcTransport::Role, so the role values of
        // LinkTransport and that enumeration have to agree.
        return std::make_unique<gantrook::rewrite::engine::RtcLinkTransport> (std::make_unique<connectivity_test::RtcTransport> (
            static_cast<connectivity_test::RtcTransport::Role> (role), connectivity_test::loopbackRtcConfiguration()));
    };
    LanSide dialling ("Ada", factory), consenting ("Bea", factory);

    const LanInstanceId beaId { 9, 8, 7 };
    dialling.service->dialLanPeer ({ "127.0.0.1", consenting.port() }, beaId, "Bea");
    ASSERT_TRUE (pumpUntil ([&] { return ! consenting.host.lanRequests.empty(); }, dialling.host, consenting.host));
    ASSERT_TRUE (consenting.service->acceptLanInvite (lastRequestId (consenting.host), 0));

    // Zero means not found yet, as slots start at 1. The two sides choose their slots
    // independently, so each is looked up on its own.
    int32_t adaSlot = 0, beaSlot = 0;
    ASSERT_TRUE (pumpUntil ([&] {
        for (int32_t slot = 1; slot <= ConnectivityService::slotCount; ++slot)
        {
            // Live is not enough: the slot must carry the other side's name too, so that the slot
            // found is the one for this pairing.
            if (dialling.host.snapshot.slotEntry (slot)->isLive() && dialling.service->peerName (slot) == "Bea")
                adaSlot = slot;
            if (consenting.host.snapshot.slotEntry (slot)->isLive() && consenting.service->peerName (slot) == "Ada")
                beaSlot = slot;
        }
        return adaSlot != 0 && beaSlot != 0;
    }, dialling.host, consenting.host));

    EXPECT_EQ (dialling.service->laneStatus (adaSlot), 1) << "a LAN lane whose endpoint is known can be dialled again";
    EXPECT_EQ (dialling.service->lanSessionCount(), 1u) << "the signalling connection stays after success";
    EXPECT_TRUE (dialling.host.lanOutcomes.empty());
    EXPECT_TRUE (consenting.host.lanOutcomes.empty());

    // Dialling a peer that is connected already is refused at once.
    dialling.service->dialLanPeer ({ "127.0.0.1", consenting.port() }, beaId, "Bea");
    EXPECT_EQ (dialling.host.lanOutcomes.back(), std::make_pair (LanOutcome::peerAlreadyConnected, juce::String ("Bea")));

    // Bea ends the link; Ada's lane stays and is dialled again where it was reached. Bea's user
    // accepts with Ada's kept lane, so both land where they were.
    consenting.service->endWithPeer (beaSlot);
    // Ada learns of the ending over the link, so both hosts are pumped until her side shows it.
    // Redialling sooner could find the lane still connected.
    ASSERT_TRUE (pumpUntil ([&] { return dialling.service->isDeadLink (adaSlot); }, dialling.host, consenting.host));
    EXPECT_TRUE (dialling.service->reconnectLane (adaSlot));
    // Returns true as well, so the result does not tell the caller whether this call started the
    // attempt. The request count at the end shows that it did not.
    EXPECT_TRUE (dialling.service->reconnectLane (adaSlot)) << "already running: nothing more starts";
    ASSERT_TRUE (pumpUntil ([&] { return consenting.host.lanRequests.size() == 2; }, dialling.host, consenting.host));
    // Passing beaSlot stands for the user picking Ada's lane. It is honoured because the request
    // claims the name that lane carries.
    ASSERT_TRUE (consenting.service->acceptLanInvite (lastRequestId (consenting.host), beaSlot));
    ASSERT_TRUE (pumpUntil ([&] {
        return dialling.host.snapshot.slotEntry (adaSlot)->isLive() && consenting.host.snapshot.slotEntry (beaSlot)->isLive();
    }, dialling.host, consenting.host));
    // Gives a stray second request time to arrive before the count is taken.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    connectivity_test::pumpUntil ([] { return true; }, dialling.host, consenting.host);
    EXPECT_EQ (consenting.host.lanRequests.size(), 2u) << "one redial, one request";
}

TEST (LanPairing, ARequesterThatLeavesWhileTheAcceptedLinkWaitsForRelaysIsReportedNotSeated)
{
    std::promise<void> relayAnswer;
    // Shared because the handler below is stored as a callable, which may be copied, and every
    // copy has to wait for the same release.
    auto answered = relayAnswer.get_future().share();
    LanSide consenting ("Bea");
    // With a relay address set, an accept has to ask for relays before the link can be made. That
    // opens the gap in which this requester leaves.
    consenting.host.relayBase = "http://127.0.0.1:9";
    consenting.service->setRelayHttpTransport ([answered] (const gantrook::rewrite::engine::HttpRequest&) {
        answered.wait(); // the relay service is slow
        gantrook::rewrite::engine::HttpResponse response;
        // Once released, the lookup is reported as failed.
        response.transportFailed = true;
        return response;
    });

    Requester requester (consenting.port());
    requester.ask ("Ada-parked");
    ASSERT_TRUE (consenting.pumpUntil ([&] { return ! consenting.host.lanRequests.empty(); }));
    ASSERT_TRUE (consenting.service->acceptLanInvite (lastRequestId (consenting.host), 0));
    // The accept has succeeded although no link exists: the attempt is parked until the relay
    // answer comes.
    EXPECT_EQ (consenting.service->parkedAttemptCount(), 1u);

    // Ada goes before the link could be made; her reader ends while her request is in no list.
    requester.leave();
    // The log is the one place where the end of the reader can be seen without running posted
    // work. The name is used by no other test here, so the line cannot come from another one, and
    // slotId=0 shows that the request had no slot yet.
    const auto readerEnded = [] {
        return gantrook::rewrite::diagnosticsLogFile().loadFileAsString().contains ("reader exit (graceful peer close OR SignalFramer "
                                                                                   "framing failure: oversize/malformed frame); "
                                                                                   "peer='Ada-parked' slotId=0");
    };
    // Neither host is passed, so the service's posted work stays queued. The relay answer is
    // released only after the reader has ended, which fixes the order: gone first, relays second.
    ASSERT_TRUE (pumpUntil (readerEnded)); // nothing posted runs: only the log is watched
    relayAnswer.set_value();

    // The parked attempt resumes once the host is pumped again, finds the requester gone and
    // reports it as unreachable.
    ASSERT_TRUE (consenting.pumpUntil ([&] { return ! consenting.host.lanOutcomes.empty(); }));
    EXPECT_EQ (consenting.host.lanOutcomes.front(), std::make_pair (LanOutcome::peerUnreachable, juce::String ("Ada-parked")));
    EXPECT_TRUE (consenting.links.empty()) << "no link is made for a requester that has gone";
    EXPECT_EQ (consenting.service->lanSessionCount(), 0u);
}
