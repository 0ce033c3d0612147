/*
 * Drives real connections over loopback through negotiation, messaging, size limits, buffering,
 * failure and teardown. In most tests a PeerPair holds an offering and an answering Connection,
 * each reporting to its own PeerObserver; a test acts on a connection, blocks in the observer's
 * waitUntil until the expected event is recorded, and only then checks results. Message callbacks
 * are set before openChannel(), so that nothing arrives unseen. Tests that need a missing peer, a
 * foreign offer or an unusual lifetime build their connections by hand.
 */
#include "RtcMessageStream.h"
#include "RtcPeers.h"

#include <rtc/Certificate.h>
#include <rtc/SctpLibrary.h>
#include <rtc/ThreadReaper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace rtc_test;

namespace
{
std::vector<uint8_t> bytesOf (const std::string& text) { return std::vector<uint8_t> (text.begin(), text.end()); }

// Gathers delivered messages, with the mutex guarding the vector because callbacks and the waiting
// test may run on different threads. Tests index messages without the lock only after count() has
// shown that everything expected is in.
struct Inbox
{
    std::mutex mutex;
    std::vector<ChannelMessage> messages;

    std::function<void (ChannelId, ChannelMessage&&)> collector()
    {
        // The closure points at this Inbox and does not copy it, so what it stores is what count()
        // sees.
        return [this] (ChannelId, ChannelMessage&& message) {
            std::lock_guard lock (mutex);
            messages.push_back (std::move (message));
        };
    }

    size_t count()
    {
        std::lock_guard lock (mutex);
        return messages.size();
    }
};
} // namespace

TEST (RtcConnection, LoopbackPeersOpenAChannelAndExchangeMessagesOfEveryKind)
{
    PeerPair pair;
    Inbox offererInbox, answererInbox;
    pair.offerer->onMessage = offererInbox.collector();
    pair.answerer->onMessage = answererInbox.collector();

    // The result holds the offerer's channel id first and the answerer's second. Each id is to be
    // used only with its own connection.
    const auto channels = pair.openChannel();
    ASSERT_TRUE (channels);
    EXPECT_TRUE (pair.offerer->reached (ConnectionState::Connected));
    EXPECT_EQ (pair.offering->state(), ConnectionState::Connected);
    EXPECT_EQ (pair.answering->state(), ConnectionState::Connected);
    ASSERT_EQ (pair.answerer->incoming.size(), 1u);
    EXPECT_EQ (pair.answering->channelParameters (channels->second)->label, "test");

    // The answerer takes the DTLS client's part, so the offerer, as server, opens on an odd stream.
    EXPECT_EQ (pair.answerer->description->setup, SetupRole::Active);
    EXPECT_EQ (pair.offering->channelStream (channels->first), std::optional<uint16_t> (1));
    // The channel ids belong to each side, but the stream number is shared on the wire, so both
    // ends must report 1.
    EXPECT_EQ (pair.answering->channelStream (channels->second), std::optional<uint16_t> (1));

    const auto binary = bytesOf ("binary bytes");
    const auto text = bytesOf ("some text");
    // This is exactly the limit that loopbackConfig() leads a connection to announce, as the last
    // test's answer shows, so it checks that the bound itself is allowed.
    const std::vector<uint8_t> largest (262144, 0x5A);
    EXPECT_EQ (pair.offering->send (channels->first, binary.data(), binary.size(), false), SctpTransport::SendResult::Sent);
    EXPECT_EQ (pair.offering->send (channels->first, text.data(), text.size(), true), SctpTransport::SendResult::Sent);
    // SCTP cannot carry a message of no bytes, so empty ones need special treatment on the wire.
    // The receiver must still see empty data and the right kind, which received[2] and received[3]
    // check below.
    EXPECT_NE (pair.offering->send (channels->first, nullptr, 0, false), SctpTransport::SendResult::Failed);
    EXPECT_NE (pair.offering->send (channels->first, nullptr, 0, true), SctpTransport::SendResult::Failed);
    EXPECT_NE (pair.offering->send (channels->first, largest.data(), largest.size(), false), SctpTransport::SendResult::Failed);
    EXPECT_NE (pair.answering->send (channels->second, text.data(), text.size(), true), SctpTransport::SendResult::Failed);

    // Five messages are due: the binary one, the text, the two empty ones and the largest. Their
    // positions in the inbox follow the order of sending, so the checks below prove the order too.
    ASSERT_TRUE (pair.answerer->waitUntil ([&] (PeerObserver&) { return answererInbox.count() == 5; }));
    ASSERT_TRUE (pair.offerer->waitUntil ([&] (PeerObserver&) { return offererInbox.count() == 1; }));

    const auto& received = answererInbox.messages;
    EXPECT_EQ (received[0].data, binary);
    EXPECT_FALSE (received[0].isText);
    EXPECT_EQ (received[1].data, text);
    EXPECT_TRUE (received[1].isText);
    EXPECT_TRUE (received[2].data.empty());
    EXPECT_FALSE (received[2].isText);
    EXPECT_TRUE (received[3].data.empty());
    EXPECT_TRUE (received[3].isText);
    EXPECT_EQ (received[4].data, largest);
    EXPECT_EQ (offererInbox.messages[0].data, text);
}

namespace
{
// The full run moves about 2.6 GB; builds with sanitizers run a share of it, the
// Release benchmark the whole. VANTROPE_RTC_BULK_MESSAGES sets the count per direction.
uint32_t bulkMessageCount()
{
    // The variable wins over the build's default, also under sanitizers. Text that does not begin
    // with a number gives 0.
    if (const auto* text = std::getenv ("VANTROPE_RTC_BULK_MESSAGES"))
        return uint32_t (std::strtoul (text, nullptr, 10));
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    // The test for __has_feature stands in an #if of its own because a compiler without it could
    // not parse the inner condition. Such a compiler takes the full count below, sanitizers or
    // not.
    return 400;
#endif
#endif
    // Ten thousand each way is 20000 messages, so 2.6 GB comes to about 130 kB a message.
    return 10000;
}
} // namespace

TEST (RtcConnection, CarriesRandomSizedMessagesEachWayInOrderAndIntact)
{
    const auto count = bulkMessageCount();
    // The two directions use different seeds, so their streams are told apart. A sender and its
    // verifier work from the same MessageStream, which is how the receiving side knows what should
    // come.
    const MessageStream forward (0xF0F0F0F0, count), backward (0x0F0F0F0F, count);
    // The verifiers are declared before the pair and so outlive it: the callbacks below refer to
    // them while the pair is torn down.
    StreamVerifier atAnswerer (forward), atOfferer (backward);

    PeerPair pair;
    pair.answerer->onMessage = [&] (ChannelId, ChannelMessage&& message) { atAnswerer.receive (message); };
    pair.offerer->onMessage = [&] (ChannelId, ChannelMessage&& message) { atOfferer.receive (message); };
    const auto channels = pair.openChannel();
    ASSERT_TRUE (channels);

    const auto start = std::chrono::steady_clock::now();
    // Each flag is written by one thread and read only after that thread has been joined, so
    // neither has to be atomic.
    bool forwardSent = false, backwardSent = false;
    // Separate threads make both directions run at once, so sending in one has to cope with
    // receiving in the other.
    std::thread forwardSender ([&] { forwardSent = sendStream (*pair.offering, *pair.offerer, channels->first, forward, 900s); });
    std::thread backwardSender ([&] { backwardSent = sendStream (*pair.answering, *pair.answerer, channels->second, backward, 900s); });
    forwardSender.join();
    backwardSender.join();
    EXPECT_TRUE (forwardSent);
    EXPECT_TRUE (backwardSent);

    // A finished sender does not mean a finished transfer, as data may still be buffered or on its
    // way. The clock is therefore stopped only after both receivers have the full count.
    EXPECT_TRUE (pair.answerer->waitUntil ([&] (PeerObserver&) { return atAnswerer.received == count; }, 300s));
    EXPECT_TRUE (pair.offerer->waitUntil ([&] (PeerObserver&) { return atOfferer.received == count; }, 300s));
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ (atAnswerer.wrong, 0u);
    EXPECT_EQ (atOfferer.wrong, 0u);
    EXPECT_EQ (atAnswerer.received, count);
    EXPECT_EQ (atOfferer.received, count);
    // Bytes times 8 over seconds over a million: 1.3 GB in 10 s is 1040 Mbit/s. The cast to int
    // cuts off the fraction.
    RecordProperty ("megabits_per_second_each_way", std::to_string (int (double (atAnswerer.bytes) * 8 / seconds / 1e6)));
    std::printf ("%u messages each way, %.1f MB each way in %.1f s: %.0f Mbit/s each way\n", count,
                 double (atAnswerer.bytes) / 1e6, seconds, double (atAnswerer.bytes) * 8 / seconds / 1e6);
}

namespace
{
// Swaps the announced fingerprint for that of another certificate: the key behind
// the description no longer matches what it claims.
std::string withForeignFingerprint (const std::string& sdp)
{
    // A freshly generated certificate gives a fingerprint that is valid in form, so the
    // description still parses and only the later comparison can fail.
    const auto foreign = rtc::impl::Certificate::generate();
    // The SDP must contain a fingerprint line ended by CRLF, or the last substr would throw. Since
    // end points at the CRLF, the line break is kept and the next attribute still starts on its
    // own line.
    const auto start = sdp.find ("a=fingerprint:");
    const auto end = sdp.find ("\r\n", start);
    return sdp.substr (0, start) + "a=fingerprint:" + foreign->fingerprint().toAttributeValue() + sdp.substr (end);
}

// The side whose certificate was refused has found nothing wrong itself, so either way of ending
// is accepted for it.
bool failedOrClosed (PeerObserver& o) { return o.reached (ConnectionState::Failed) || o.reached (ConnectionState::Closed); }
} // namespace

TEST (RtcConnection, RefusesAPeerWhoseCertificateDoesNotMatchItsFingerprint)
{
    // The answerer is the DTLS client and checks the offerer's certificate; the
    // offerer, as server, checks the answerer's. Either check must refuse.
    for (const bool tamperWithOffer : { true, false })
    {
        PeerPair pair;
        (tamperWithOffer ? pair.offerer : pair.answerer)->rewriteDescription = withForeignFingerprint;

        std::string error;
        // The channel is created directly, since openChannel() is for a channel that should open
        // and this one must not.
        const auto channel = pair.offering->createChannel (reliableChannel(), error);
        ASSERT_TRUE (channel) << error;

        // The peer that receives the altered description is the one that checks. With a changed
        // offer that is the answerer; with a changed answer it is the offerer.
        auto& checking = tamperWithOffer ? *pair.answerer : *pair.offerer;
        auto& checked = tamperWithOffer ? *pair.offerer : *pair.answerer;
        const auto& checkingConnection = tamperWithOffer ? *pair.answering : *pair.offering;
        ASSERT_TRUE (checking.waitUntil ([] (PeerObserver& o) { return o.reached (ConnectionState::Failed); }));
        // The reason is checked as well as the state, so that a failure from some other cause,
        // such as ICE, does not pass for a refusal.
        EXPECT_NE (checkingConnection.failureReason().find ("does not match its fingerprint"), std::string::npos)
            << checkingConnection.failureReason();
        EXPECT_TRUE (checked.waitUntil (failedOrClosed));

        EXPECT_FALSE (pair.offerer->reached (ConnectionState::Connected));
        EXPECT_FALSE (pair.answerer->reached (ConnectionState::Connected));
        EXPECT_TRUE (pair.offerer->opened.empty());
        EXPECT_TRUE (pair.answerer->opened.empty());
        // A channel that never opened must still be reported closed, and exactly once, so that its
        // owner is not left waiting.
        EXPECT_TRUE (pair.offerer->waitUntil ([&] (PeerObserver& o) { return o.closed.count (*channel) == 1; }));
    }
}

TEST (RtcConnection, FailsWhenNoCandidatePairWorks)
{
    auto observer = std::make_shared<PeerObserver>();
    Connection offering (loopbackConfig(), observer);
    std::string error;
    ASSERT_TRUE (offering.createChannel (reliableChannel(), error)) << error;
    // The local description arrives through the observer, and the answer below is built from it,
    // so it has to be there first.
    ASSERT_TRUE (observer->waitUntil ([] (PeerObserver& o) { return o.description.has_value(); }));

    // An answer from a peer that is not there: its only candidate is a loopback port nobody listens on.
    auto answer = *observer->description;
    answer.type = DescriptionType::Answer;
    answer.setup = SetupRole::Active;
    answer.iceUfrag = "gone";
    // ICE asks for at least 4 characters in the ufrag and 22 in the password; shorter ones could
    // be refused before a single check is sent.
    answer.icePwd = "aaaaaaaaaaaaaaaaaaaaaaaa";
    CandidateLine nobody;
    // The priority is the usual one for a host candidate: 126 * 2^24 + 65535 * 2^8 + 255 =
    // 2130706431.
    ASSERT_TRUE (CandidateLine::parse ("candidate:1 1 UDP 2130706431 127.0.0.1 9 typ host", nobody, error));
    answer.candidates = { nobody };
    // With the list marked as ended, the connection need not hold out for further candidates and
    // can give up once this one has failed.
    answer.endOfCandidates = true;
    ASSERT_TRUE (offering.setRemoteDescription (answer.toSdp(), DescriptionType::Answer, error)) << error;

    EXPECT_TRUE (observer->waitUntil ([] (PeerObserver& o) { return o.reached (ConnectionState::Failed); }, 60s));
    EXPECT_NE (offering.failureReason().find ("ICE"), std::string::npos) << offering.failureReason();
    EXPECT_FALSE (observer->reached (ConnectionState::Connected));
}

TEST (RtcConnection, RefusesNegotiationStepsOutOfOrder)
{
    PeerPair pair;
    std::string error;

    // An answer without an offer, a candidate without a description, a malformed description.
    auto lone = std::make_shared<PeerObserver>();
    Connection connection (loopbackConfig(), lone);
    // The answer is complete in form, so the refusal below comes from the missing offer and not
    // from parsing.
    const std::string someAnswer =
        "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=ice-ufrag:abcd\r\n"
        "a=ice-pwd:aaaaaaaaaaaaaaaaaaaaaaaa\r\na=fingerprint:sha-256 "
        "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00\r\n"
        "a=setup:active\r\n";
    EXPECT_FALSE (connection.setRemoteDescription (someAnswer, DescriptionType::Answer, error));
    EXPECT_EQ (error, "there is no local offer to answer");
    EXPECT_FALSE (connection.addRemoteCandidate ("a=candidate:1 1 UDP 1 127.0.0.1 9 typ host", "0", error));
    EXPECT_FALSE (connection.setRemoteDescription ("v=0\r\nnot sdp\r\n", DescriptionType::Offer, error));
    EXPECT_FALSE (error.empty());
    EXPECT_FALSE (connection.addRemoteCandidate ("a=candidate:garbage", "0", error));

    // A second remote description, a candidate for an unknown mid, a send on a channel that is not open.
    const auto channels = pair.openChannel();
    ASSERT_TRUE (channels);
    // This is the offer the answerer has already accepted. Nothing is wrong with its content, so
    // only its being the second one can get it refused.
    const auto offer = *pair.offerer->description;
    EXPECT_FALSE (pair.answering->setRemoteDescription (offer.toSdp(), DescriptionType::Offer, error));
    EXPECT_EQ (error, "a remote description is already set");
    EXPECT_FALSE (pair.answering->addRemoteCandidate ("a=candidate:1 1 UDP 1 127.0.0.1 9 typ host", "video", error));
    const uint8_t byte = 1;
    // No channel has the id 9999. It must give NotOpen, a result of its own, and not Failed.
    EXPECT_EQ (pair.offering->send (9999, &byte, 1, false), SctpTransport::SendResult::NotOpen);
}

TEST (RtcConnection, HonoursMessageSizeLimitsOnBothSides)
{
    // The answerer accepts 1000 bytes; the offerer may send no more than that, and
    // drops what is larger than its own limit of 2000 bytes.
    auto offerConfig = loopbackConfig();
    offerConfig.maxMessageSize = 2000;
    auto answerConfig = loopbackConfig();
    answerConfig.maxMessageSize = 1000;
    PeerPair pair (offerConfig, answerConfig);

    Inbox offererInbox;
    pair.offerer->onMessage = offererInbox.collector();
    const auto channels = pair.openChannel();
    ASSERT_TRUE (channels);
    // Each side reports the limit the other announced, so the configured numbers appear crossed
    // over.
    EXPECT_EQ (pair.offering->remoteMaxMessageSize(), 1000u);
    EXPECT_EQ (pair.answering->remoteMaxMessageSize(), 2000u);

    // The sizes sit on the bounds: 1000 bytes is allowed towards the answerer and 1001 is not. The
    // 2000 bytes go the other way, where the offerer's limit counts and the answerer's own 1000
    // does not restrict what it sends.
    const std::vector<uint8_t> fits (1000, 1), tooLarge (1001, 2), bigger (2000, 3);
    EXPECT_EQ (pair.offering->send (channels->first, tooLarge.data(), tooLarge.size(), false), SctpTransport::SendResult::TooLarge);
    EXPECT_NE (pair.offering->send (channels->first, fits.data(), fits.size(), false), SctpTransport::SendResult::TooLarge);
    EXPECT_NE (pair.answering->send (channels->second, bigger.data(), bigger.size(), false), SctpTransport::SendResult::TooLarge);

    // An oversized message travels only when the peer ignores our limit; here the
    // largest allowed one must arrive.
    ASSERT_TRUE (pair.offerer->waitUntil ([&] (PeerObserver&) { return offererInbox.count() == 1; }));
    EXPECT_EQ (offererInbox.messages[0].data, bigger);
}

TEST (RtcConnection, AMessageOverTheLocalLimitFromAPeerThatIgnoresItIsReportedWithItsSizeAndNotDelivered)
{
    // The answerer accepts 1000 bytes but tells the offerer it takes 262144, as a peer's
    // signalling could, so the offerer's larger messages reach its SCTP layer.
    auto answerConfig = loopbackConfig();
    answerConfig.maxMessageSize = 1000;
    PeerPair pair (loopbackConfig(), answerConfig);
    // Only the announced number changes; the answerer's configured limit stays at 1000. If the
    // attribute is not found, the SDP goes on as it was.
    pair.answerer->rewriteDescription = [] (std::string sdp) {
        const std::string limit = "a=max-message-size:1000";
        if (const auto at = sdp.find (limit); at != std::string::npos)
            sdp.replace (at, limit.size(), "a=max-message-size:262144");
        return sdp;
    };

    Inbox answererInbox;
    pair.answerer->onMessage = answererInbox.collector();
    const auto channels = pair.openChannel();
    ASSERT_TRUE (channels);

    const std::vector<uint8_t> tooLarge (70000, 4), fits (1000, 5);
    // A TooLarge here would mean the offerer knew the real limit, and the message would never
    // reach the receiver's check.
    ASSERT_NE (pair.offering->send (channels->first, tooLarge.data(), tooLarge.size(), false), SctpTransport::SendResult::TooLarge);
    ASSERT_NE (pair.offering->send (channels->first, fits.data(), fits.size(), false), SctpTransport::SendResult::TooLarge);

    ASSERT_TRUE (pair.answerer->waitUntil ([&] (PeerObserver&) { return answererInbox.count() == 2; }));
    // The drop takes a place in the inbox as a message with no data and droppedSize 70000. A
    // droppedSize of 0 marks a real delivery, which is how a drop differs from an empty message.
    EXPECT_EQ (answererInbox.messages[0].droppedSize, tooLarge.size());
    EXPECT_TRUE (answererInbox.messages[0].data.empty());
    EXPECT_EQ (answererInbox.messages[1].droppedSize, 0u);
    EXPECT_EQ (answererInbox.messages[1].data, fits) << "the channel goes on after the drop";
}

TEST (RtcConnection, ClosingOneSideClosesTheChannelAndTheConnectionOnTheOther)
{
    PeerPair pair;
    const auto channels = pair.openChannel();
    ASSERT_TRUE (channels);

    // A channel closed alone closes on both sides and the connection stays up.
    pair.offering->closeChannel (channels->first);
    EXPECT_TRUE (pair.offerer->waitUntil ([&] (PeerObserver& o) { return o.closed.count (channels->first) == 1; }));
    EXPECT_TRUE (pair.answerer->waitUntil ([&] (PeerObserver& o) { return o.closed.count (channels->second) == 1; }));
    EXPECT_EQ (pair.offering->state(), ConnectionState::Connected);

    // A new channel still opens, then the whole connection closes.
    const auto again = pair.openChannel();
    ASSERT_TRUE (again);
    pair.answering->close();
    EXPECT_TRUE (pair.answerer->waitUntil ([] (PeerObserver& o) { return o.reached (ConnectionState::Closed); }));
    EXPECT_TRUE (pair.offerer->waitUntil ([] (PeerObserver& o) { return o.reached (ConnectionState::Closed); }));
    EXPECT_TRUE (pair.offerer->waitUntil ([&] (PeerObserver& o) { return o.closed.count (again->first) == 1; }));
    // An orderly close by the peer must end in Closed. Failed would make a normal hang-up look
    // like a lost connection.
    EXPECT_FALSE (pair.offerer->reached (ConnectionState::Failed));

    std::string error;
    EXPECT_FALSE (pair.answering->createChannel (reliableChannel(), error));
}

TEST (RtcConnection, ReportsBufferedAmountAndItsLowThreshold)
{
    PeerPair pair;
    const auto channels = pair.openChannel();
    ASSERT_TRUE (channels);
    // The threshold is set before sending, so that the buffer can rise above it and then fall
    // through it.
    pair.offering->setBufferedAmountLowThreshold (channels->first, 65536);

    // More than usrsctp's own buffer at once: the rest waits in front of it and is counted.
    const std::vector<uint8_t> message (262144, 7);
    uint64_t peak = 0;
    // Forty messages of 262144 bytes are 10485760 bytes. The result of each send is not looked at,
    // because the count of 40 at the receiver shows whether all were taken.
    for (int i = 0; i < 40; ++i)
    {
        pair.offering->send (channels->first, message.data(), message.size(), false);
        // Sampled after each send, because the buffer drains meanwhile and a single reading at the
        // end could miss the high point.
        peak = std::max (peak, pair.offering->bufferedAmount (channels->first));
    }
    // The low event needs a fall from above the threshold, so the peak has to have passed 65536
    // first.
    EXPECT_GT (peak, 65536u);
    EXPECT_TRUE (pair.offerer->waitUntil ([] (PeerObserver& o) { return o.bufferedAmountLowCount > 0; }));
    // 10 MB through SCTP: on a starved machine its retransmission timer backs off, as the bulk
    // test's limit allows for.
    EXPECT_TRUE (pair.answerer->waitUntil ([] (PeerObserver& o) { return o.messageCount == 40; }, 300s));
    EXPECT_EQ (pair.offering->bufferedAmount (channels->first), 0u);
}

namespace
{
// Destroys its connection from inside the connection's own callback.
class SelfDestroyingObserver : public PeerObserver
{
public:
    std::unique_ptr<Connection> owned;
    // Counts state and channel callbacks that come after the connection has been destroyed; the
    // test requires 0. Both this and the flag are atomic because the test thread reads them while
    // callbacks may run on another.
    std::atomic<int> callsAfterDestruction { 0 };
    std::atomic<bool> destroyed { false };

    void stateChanged (ConnectionState state) override
    {
        if (destroyed)
            ++callsAfterDestruction;
        // The base class records the state first, so the observer's history includes Connected
        // even though the connection is destroyed next.
        PeerObserver::stateChanged (state);
        if (state == ConnectionState::Connected && ! destroyed)
        {
            // The order matters. The peer link is cut before the connection goes, the flag is set
            // only after reset() returns, so callbacks made during destruction are not counted as
            // late, and notifyChanged() comes last, so the waiting test wakes to find the flag
            // set.
            setPeer (nullptr);
            owned.reset();
            destroyed = true;
            notifyChanged();
        }
    }

    void channelClosed (ChannelId id) override
    {
        if (destroyed)
            ++callsAfterDestruction;
        PeerObserver::channelClosed (id);
    }
};
} // namespace

TEST (RtcConnection, MayBeDestroyedFromItsOwnCallback)
{
    auto offerer = std::make_shared<SelfDestroyingObserver>();
    auto answerer = std::make_shared<PeerObserver>();
    // The connection takes its observer in the constructor, so the observer has to exist first and
    // is given ownership afterwards.
    offerer->owned = std::make_unique<Connection> (loopbackConfig(), offerer);
    auto answering = std::make_unique<Connection> (loopbackConfig(), answerer);
    // This plain pointer is good only until the callback resets owned. The test uses it to start
    // the negotiation and not after the wait for destruction.
    auto* offering = offerer->owned.get();
    offerer->setPeer (answering.get());
    answerer->setPeer (offering);

    std::string error;
    ASSERT_TRUE (offering->createChannel (reliableChannel(), error)) << error;
    ASSERT_TRUE (offerer->waitUntil ([&] (PeerObserver&) { return offerer->destroyed.load(); }));

    // The peer sees the connection go; the destroyed side reports nothing more.
    EXPECT_TRUE (answerer->waitUntil ([] (PeerObserver& o) { return o.reached (ConnectionState::Closed); }));
    // The observer lets go of its peer before the second connection is destroyed. Both connections
    // are then gone when the thread and SCTP counts are taken.
    answerer->setPeer (nullptr);
    answering.reset();
    EXPECT_EQ (offerer->callsAfterDestruction, 0);

    // Its thread ends by itself and is joined by whoever asks; the SCTP stack is finished with it.
    rtc::impl::ThreadReaper::joinAll();
    EXPECT_EQ (rtc::impl::ThreadReaper::pending(), 0u);
    EXPECT_EQ (rtc::impl::SctpLibrary::users(), 0);
}

TEST (RtcConnection, AnswersAnOfferInTheOlderSctpFormInTheSameForm)
{
    // An offer as python3-aiortc 1.4 writes it (the DTLS/SCTP form, transport attributes last).
    const std::string offer =
        "v=0\r\no=- 4006447341 4006447341 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
        "a=msid-semantic:WMS *\r\nm=application 34375 DTLS/SCTP 5000\r\nc=IN IP4 127.0.0.1\r\na=mid:0\r\n"
        "a=sctpmap:5000 webrtc-datachannel 65535\r\na=max-message-size:65536\r\n"
        "a=candidate:f957a2332b1715da3b0ef8ba684454eb 1 udp 2130706431 127.0.0.1 34375 typ host\r\n"
        "a=end-of-candidates\r\na=ice-ufrag:j54K\r\na=ice-pwd:C6Vx0R1fyj4WwItvLgtL5U\r\n"
        "a=fingerprint:sha-256 7F:0E:90:A1:C7:F3:01:0A:93:76:08:F0:49:7C:B9:13:83:37:6F:B0:50:12:27:2C:95:B2:50:DE:1B:8A:DE:DF\r\n"
        "a=setup:actpass\r\n";

    // No peer is attached: the offer is fixed text, and the test looks only at the answer produced
    // and never connects.
    auto observer = std::make_shared<PeerObserver>();
    Connection answering (loopbackConfig(), observer);
    std::string error;
    ASSERT_TRUE (answering.setRemoteDescription (offer, DescriptionType::Offer, error)) << error;
    // Waiting for gathering to complete is what lets the checks below expect a candidate and the
    // end-of-candidates mark in the answer.
    ASSERT_TRUE (observer->waitUntil ([] (PeerObserver& o) { return o.gathering == GatheringState::Complete; }));

    const auto answer = answering.localDescription();
    ASSERT_TRUE (answer);
    EXPECT_EQ (answer->type, DescriptionType::Answer);
    EXPECT_TRUE (answer->legacySctpSyntax);
    // The offer says actpass, which leaves the choice of role to the answerer, and it takes the
    // active one.
    EXPECT_EQ (answer->setup, SetupRole::Active);
    EXPECT_EQ (answer->mid, "0");
    // The answer announces this side's own limit and does not echo the 65536 from the offer.
    EXPECT_EQ (answer->maxMessageSize, std::optional<uint64_t> (262144));
    EXPECT_TRUE (answer->endOfCandidates);
    // An assertion, because the next line reads the first candidate and would run past the end of
    // an empty list.
    ASSERT_FALSE (answer->candidates.empty());
    EXPECT_EQ (answer->candidates[0].address, "127.0.0.1");

    const auto text = answer->toSdp();
    // The answer must keep the older protocol name with the SCTP port 5000 at the end of the line.
    // Port 9 is the customary placeholder, as the real address is in the candidates.
    EXPECT_NE (text.find ("m=application 9 DTLS/SCTP 5000\r\n"), std::string::npos) << text;
    EXPECT_NE (text.find ("a=sctpmap:5000 webrtc-datachannel"), std::string::npos) << text;
    EXPECT_NE (text.find ("a=fingerprint:sha-256 "), std::string::npos) << text;
    // The sending limit comes from the offer's max-message-size line. The 65535 in its sctpmap
    // line is a stream count and must not be taken for it.
    EXPECT_EQ (answering.remoteDescription()->receivableMessageSize(), 65536u);
}
