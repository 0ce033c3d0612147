/*
 * Runs pairs of peer connections over loopback in one process and checks what each end observes:
 * open and closed channels, messages, candidates and refusals. A connecting test joins its peers
 * with one SignalLink for each direction, then calls openChannel on the offerer, which sets off
 * the negotiation. With the link's last argument true the signals cross by themselves; with false
 * the test carries the descriptions over by hand. Events come in while the test runs, so it waits
 * for them through waitUntil before checking the outcome.
 */
#include "RtcApiPeer.h"
#include "TurnServerProcess.h"

#include <rtc/Layer.h>
#include <rtc/SctpLibrary.h>
#include <rtc/ThreadReaper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <regex>
#include <thread>

using namespace rtc_test;
using State = rtc::PeerConnection::State;
using GatheringState = rtc::PeerConnection::GatheringState;

namespace
{
// A text message with the same bytes does not count, as get_if yields null for the other
// alternative of the variant. Messages keep arriving during a test, so callers run this inside a
// waitUntil predicate.
bool hasBinary (const ApiPeer& peer, const rtc::binary& expected)
{
    for (const auto& message : peer.messages)
        if (const auto* bytes = std::get_if<rtc::binary> (&message); bytes != nullptr && *bytes == expected)
            return true;
    return false;
}

bool hasText (const ApiPeer& peer, const std::string& expected)
{
    for (const auto& message : peer.messages)
        if (const auto* text = std::get_if<std::string> (&message); text != nullptr && *text == expected)
            return true;
    return false;
}

// Counts by searching again from one character past each hit, so a description with three
// candidate lines gives 3 and one without gives 0. The line a=end-of-candidates does not contain
// the search text and is left out.
size_t candidateLines (const std::string& sdp)
{
    size_t count = 0;
    for (auto at = sdp.find ("a=candidate:"); at != std::string::npos; at = sdp.find ("a=candidate:", at + 1))
        ++count;
    return count;
}

// Both channels open, then a binary and a text message each way.
void expectMessagesBothWays (ApiPeer& offerer, ApiPeer& answerer)
{
    // A fatal assertion leaves only this helper, so the calling test still runs the lines after
    // the call.
    ASSERT_TRUE (offerer.waitUntil ([] (ApiPeer& p) { return p.open; }));
    // The answerer's channel comes from the remote side and is null until then, so it is awaited
    // together with the open before the label is read through it.
    ASSERT_TRUE (answerer.waitUntil ([] (ApiPeer& p) { return p.open && p.channel != nullptr; }));
    EXPECT_EQ (answerer.currentChannel()->label(), "test");

    // 262144 bytes is exactly the limit a peer with the default loopback configuration announces,
    // so the large message sits right on the boundary.
    const auto toAnswerer = bytesOf (262144, 1);
    const auto toOfferer = bytesOf (1000, 2);
    offerer.currentChannel()->send (toAnswerer);
    offerer.currentChannel()->send (std::string ("text to the answerer"));
    answerer.currentChannel()->send (toOfferer);
    answerer.currentChannel()->send (std::string ("text to the offerer"));

    EXPECT_TRUE (answerer.waitUntil ([&] (ApiPeer& p) { return hasBinary (p, toAnswerer) && hasText (p, "text to the answerer"); }));
    EXPECT_TRUE (offerer.waitUntil ([&] (ApiPeer& p) { return hasBinary (p, toOfferer) && hasText (p, "text to the offerer"); }));
}
} // namespace

TEST (RtcPeerConnection, TrickledCandidatesConnectAndCarryMessagesBothWays)
{
    ApiPeer offerer, answerer;
    SignalLink toAnswerer (offerer, answerer, true);
    SignalLink toOfferer (answerer, offerer, true);

    EXPECT_FALSE (offerer.connection->localDescription());
    offerer.openChannel();
    expectMessagesBothWays (offerer, answerer);
    EXPECT_TRUE (offerer.reached (State::Connected));
    EXPECT_EQ (offerer.connection->state(), State::Connected);

    // After gathering, the local description carries every candidate that was trickled.
    ASSERT_TRUE (offerer.waitUntil ([] (ApiPeer& p) { return p.gathering == GatheringState::Complete; }));
    const auto local = offerer.connection->localDescription();
    ASSERT_TRUE (local);
    EXPECT_EQ (local->typeString(), "offer");
    EXPECT_GE (offerer.candidates.size(), 1u);
    // The equal count catches a line too many, the loop below a candidate whose text is missing.
    EXPECT_EQ (candidateLines (std::string (*local)), offerer.candidates.size());
    for (const auto& candidate : offerer.candidates)
        EXPECT_NE (std::string (*local).find (std::string (candidate)), std::string::npos) << std::string (candidate);

    // On loopback both ends of the selected pair are host candidates.
    rtc::Candidate selectedLocal, selectedRemote;
    // Starts as Unknown, so the Host seen further down must have been filled in by
    // getSelectedCandidatePair.
    EXPECT_EQ (selectedLocal.type(), rtc::Candidate::Type::Unknown);
    ASSERT_TRUE (offerer.connection->getSelectedCandidatePair (&selectedLocal, &selectedRemote));
    EXPECT_EQ (selectedLocal.type(), rtc::Candidate::Type::Host);
    // Pins the enum's numeric value, the same 1 that refreshPathKind is expected to give for a
    // loopback link in the RtcTransport tests.
    EXPECT_EQ (int (selectedLocal.type()), 1);
    EXPECT_EQ (selectedRemote.type(), rtc::Candidate::Type::Host);
    EXPECT_NE (selectedLocal.candidate().find ("127.0.0.1"), std::string::npos);

    EXPECT_TRUE (toAnswerer.takeErrors().empty());
    EXPECT_TRUE (toOfferer.takeErrors().empty());

    // Closing reports the channel and the connection closed on both sides.
    toAnswerer.cut();
    toOfferer.cut();
    offerer.connection->close();
    EXPECT_TRUE (offerer.waitUntil ([] (ApiPeer& p) { return p.closed && p.reached (State::Closed); }));
    // With the signalling cut, the answerer can learn of the close only through the peer
    // connection itself.
    EXPECT_TRUE (answerer.waitUntil ([] (ApiPeer& p) { return p.closed; }));
    EXPECT_FALSE (offerer.currentChannel()->isOpen());
}

TEST (RtcPeerConnection, CompleteDescriptionsWithoutTrickleConnect)
{
    ApiPeer offerer, answerer;
    // Nothing is trickled here, so each description must be taken after gathering has completed;
    // an earlier copy would lack candidates that no later signal would supply.
    SignalLink toAnswerer (offerer, answerer, false);
    SignalLink toOfferer (answerer, offerer, false);

    offerer.openChannel();
    ASSERT_TRUE (offerer.waitUntil ([] (ApiPeer& p) { return p.gathering == GatheringState::Complete; }));
    const auto offer = offerer.connection->localDescription();
    ASSERT_TRUE (offer);
    EXPECT_GE (candidateLines (std::string (*offer)), 1u);
    EXPECT_NE (std::string (*offer).find ("a=end-of-candidates"), std::string::npos);
    toAnswerer.forwardDescription (std::string (*offer), offer->typeString());

    ASSERT_TRUE (answerer.waitUntil ([] (ApiPeer& p) { return p.gathering == GatheringState::Complete; }));
    const auto answer = answerer.connection->localDescription();
    ASSERT_TRUE (answer);
    EXPECT_EQ (answer->type(), rtc::Description::Type::Answer);
    EXPECT_GE (candidateLines (std::string (*answer)), 1u);
    toOfferer.forwardDescription (std::string (*answer), answer->typeString());

    expectMessagesBothWays (offerer, answerer);
    EXPECT_TRUE (toAnswerer.takeErrors().empty());
    EXPECT_TRUE (toOfferer.takeErrors().empty());
}

// The answer of a paste link reaches the offerer only once a person has carried it across: the
// answering side, its checks long answered, must still be waiting for the offerer's nomination.
TEST (RtcPeerConnection, AnAnswerAppliedSecondsLaterStillConnects)
{
    ApiPeer offerer, answerer;
    SignalLink toAnswerer (offerer, answerer, false);
    SignalLink toOfferer (answerer, offerer, false);

    offerer.openChannel();
    ASSERT_TRUE (offerer.waitUntil ([] (ApiPeer& p) { return p.gathering == GatheringState::Complete; }));
    const auto offer = offerer.connection->localDescription();
    ASSERT_TRUE (offer);
    toAnswerer.forwardDescription (std::string (*offer), offer->typeString());
    // The answerer already has the offer with its candidates, while the offerer knows nothing of
    // the answerer until the answer is forwarded after the pause.
    ASSERT_TRUE (answerer.waitUntil ([] (ApiPeer& p) { return p.gathering == GatheringState::Complete; }));
    const auto answer = answerer.connection->localDescription();
    ASSERT_TRUE (answer);

    // Longer than the ICE library's own wait after its last check before it calls a link failed.
    std::this_thread::sleep_for (std::chrono::seconds (7));
    EXPECT_FALSE (answerer.reached (State::Failed));

    toOfferer.forwardDescription (std::string (*answer), answer->typeString());
    expectMessagesBothWays (offerer, answerer);
    // reached looks back over the states seen so far, so this also covers a failure that the late
    // answer passed through on its way to a working link.
    EXPECT_FALSE (answerer.reached (State::Failed));
}

TEST (RtcPeerConnection, RefusesBadRemoteInput)
{
    ApiPeer peer;

    // In turn: nothing, text that is not SDP, a version line alone, and a readable session that
    // has only an audio section.
    for (const auto* text : { "", "garbage", "v=0\r\n", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n" })
        EXPECT_THROW (rtc::Description (text, "offer"), std::invalid_argument) << text;
    // Each entry breaks one thing: no text, the bare prefix, a line that stops after the
    // transport, port 99999 above the 65535 maximum, and a missing typ keyword before host.
    for (const auto* text : { "", "candidate:", "a=candidate:1 1 UDP", "candidate:1 1 UDP 5 127.0.0.1 99999 typ host",
                              "candidate:1 1 UDP 5 127.0.0.1 9 host" })
        EXPECT_THROW (rtc::Candidate (text, "0"), std::invalid_argument) << text;

    // A remote candidate needs a remote description; an answer needs a local offer.
    const rtc::Candidate candidate ("a=candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ host", "0");
    // The a= prefix is optional on input; candidate() leaves it off and the string conversion puts
    // it on.
    EXPECT_EQ (candidate.candidate(), "candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ host");
    EXPECT_EQ (std::string (candidate), "a=candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ host");
    EXPECT_THROW (peer.connection->addRemoteCandidate (candidate), std::logic_error);

    // A second peer supplies a real offer, so the refusals that follow are about the type or the
    // order of calls and not about the text.
    ApiPeer other;
    other.openChannel();
    ASSERT_TRUE (other.waitUntil ([] (ApiPeer& p) { return ! p.descriptions.empty(); }));
    const auto offerText = std::string (other.descriptions.front());
    EXPECT_THROW (rtc::Description (offerText, "bogus"), std::invalid_argument);
    EXPECT_THROW (peer.connection->setRemoteDescription (rtc::Description (offerText, "answer")), std::exception);

    // An offer without a type is taken as an offer; a second remote description is refused.
    peer.connection->setRemoteDescription (rtc::Description (offerText));
    EXPECT_THROW (peer.connection->setRemoteDescription (rtc::Description (offerText, "offer")), std::logic_error);
    // The mid must belong to the remote description: "7" is refused, while the same candidate with
    // "0" is accepted right after.
    EXPECT_THROW (peer.connection->addRemoteCandidate (rtc::Candidate (candidate.candidate(), "7")), std::logic_error);
    EXPECT_NO_THROW (peer.connection->addRemoteCandidate (candidate));
    ASSERT_TRUE (peer.waitUntil ([] (ApiPeer& p) { return ! p.descriptions.empty(); }));
    EXPECT_EQ (peer.descriptions.front().type(), rtc::Description::Type::Answer);
    EXPECT_EQ (peer.descriptions.front().typeString(), "answer");

    peer.connection->close();
    ASSERT_TRUE (peer.waitUntil ([] (ApiPeer& p) { return p.reached (State::Closed); }));
    EXPECT_THROW (peer.connection->createDataChannel ("late"), std::runtime_error);
}

TEST (RtcPeerConnection, SendRefusesMessagesTooLargeForThePeerAndClosedChannels)
{
    auto small = loopbackConfiguration();
    small.maxMessageSize = 1000;
    // Only the answerer gets the small limit. A limit governs what the other end may send, so the
    // offerer's channel reports 1000 and the answerer's 262144.
    ApiPeer offerer, answerer (small);
    SignalLink toAnswerer (offerer, answerer, true);
    SignalLink toOfferer (answerer, offerer, true);

    offerer.openChannel();
    EXPECT_THROW (offerer.currentChannel()->send (bytesOf (10, 0)), std::runtime_error); // not open yet
    ASSERT_TRUE (offerer.waitUntil ([] (ApiPeer& p) { return p.open; }));
    ASSERT_TRUE (answerer.waitUntil ([] (ApiPeer& p) { return p.open; }));

    auto channel = offerer.currentChannel();
    EXPECT_EQ (channel->maxMessageSize(), 1000u);
    EXPECT_THROW (channel->send (bytesOf (1001, 0)), std::runtime_error);
    EXPECT_NO_THROW (channel->send (bytesOf (1000, 3)));
    EXPECT_TRUE (answerer.waitUntil ([] (ApiPeer& p) { return hasBinary (p, bytesOf (1000, 3)); }));
    EXPECT_EQ (answerer.currentChannel()->maxMessageSize(), 262144u);

    channel->close();
    // isOpen turns false and sending is refused at once, while the closed events come later and
    // need a wait.
    EXPECT_FALSE (channel->isOpen());
    EXPECT_THROW (channel->send (bytesOf (10, 0)), std::runtime_error);
    EXPECT_TRUE (offerer.waitUntil ([] (ApiPeer& p) { return p.closed; }));
    EXPECT_TRUE (answerer.waitUntil ([] (ApiPeer& p) { return p.closed; }));
    EXPECT_THROW (answerer.currentChannel()->send (bytesOf (10, 0)), std::runtime_error);
}

TEST (RtcPeerConnection, BufferedAmountFallsBelowTheThreshold)
{
    ApiPeer offerer, answerer;
    SignalLink toAnswerer (offerer, answerer, true);
    SignalLink toOfferer (answerer, offerer, true);
    offerer.openChannel();
    ASSERT_TRUE (offerer.waitUntil ([] (ApiPeer& p) { return p.open; }));

    auto channel = offerer.currentChannel();
    // Set before any send, so that the amount first climbs past 65536 and the event can fire when
    // it drains back.
    channel->setBufferedAmountLowThreshold (65536);

    // The 40 messages make 40 * 262144 = 10485760 bytes. The buffer drains while the loop is
    // sending, so the highest value is noted after each send instead of reading the amount once at
    // the end.
    size_t peak = 0;
    const auto message = bytesOf (262144, 9);
    for (int i = 0; i < 40; ++i)
    {
        channel->send (message);
        peak = std::max (peak, channel->bufferedAmount());
    }
    EXPECT_GT (peak, 65536u);
    EXPECT_TRUE (answerer.waitUntil ([] (ApiPeer& p) { return p.messages.size() == 40; }, 60s));
    EXPECT_TRUE (offerer.waitUntil ([] (ApiPeer& p) { return p.bufferedAmountLowCount > 0; }));
    EXPECT_EQ (channel->bufferedAmount(), 0u);
}

// The relay-only policy with a TURN server given as host, port and credentials, as relay
// credentials arrive: only relayed candidates, and the selected pair is relayed.
TEST (RtcPeerConnection, RelayOnlyConfigurationConnectsThroughTurn)
{
    if (! TurnServerProcess::isInstalled())
        GTEST_SKIP() << "coturn (/usr/bin/turnserver) is not installed; scripts/setup.sh installs it";
    // Declared before the peers, so it is destroyed after them and the relay stays up while they
    // close.
    TurnServerProcess turn;
    std::string why;
    ASSERT_TRUE (turn.start (why)) << why;

    auto relayOnly = loopbackConfiguration();
    relayOnly.iceServers.emplace_back ("127.0.0.1", std::to_string (turn.port), TurnServerProcess::user, TurnServerProcess::password,
                                       rtc::IceServer::RelayType::TurnUdp);
    // Both peers run on this machine and could connect directly; the policy keeps host candidates
    // out so that the relay has to be used.
    relayOnly.iceTransportPolicy = rtc::TransportPolicy::Relay;
    // Set explicitly because expectMessagesBothWays sends a message of exactly this size.
    relayOnly.maxMessageSize = 262144;

    ApiPeer offerer (relayOnly), answerer (relayOnly);
    SignalLink toAnswerer (offerer, answerer, true);
    SignalLink toOfferer (answerer, offerer, true);
    offerer.openChannel();
    expectMessagesBothWays (offerer, answerer);

    ASSERT_TRUE (offerer.waitUntil ([] (ApiPeer& p) { return p.gathering == GatheringState::Complete; }));
    ASSERT_FALSE (offerer.candidates.empty());
    for (const auto& candidate : offerer.candidates)
    {
        EXPECT_EQ (candidate.type(), rtc::Candidate::Type::Relayed) << candidate.candidate();
        EXPECT_NE (candidate.candidate().find ("typ relay"), std::string::npos);
    }
    rtc::Candidate local, remote;
    ASSERT_TRUE (offerer.connection->getSelectedCandidatePair (&local, &remote));
    // 4 is the numeric value of Relayed, which the RtcTransport relay test expects from
    // refreshPathKind.
    EXPECT_EQ (int (local.type()), 4);
}
