/*
 * Streams messages both ways at once between two connections over an emulated link, and checks
 * that they arrive complete and in order. The two ends live in this process but are each built
 * inside a network namespace of their own, and are linked to each other through their observers.
 * Verifiers check the messages on receipt, and the counts of dropped and forwarded frames show
 * that the link really was lossy.
 */
#include "NetworkNamespacePair.h"
#include "RtcMessageStream.h"
#include "RtcPeers.h"

#include <gtest/gtest.h>

using namespace rtc_test;

namespace
{
ConnectionConfig configOn (const char* address)
{
    ConnectionConfig config;
    config.ice.localAddresses = { address };
    return config;
}
} // namespace

// Each end sits in its own network namespace; the link between them loses 5 % of
// the frames each way and delays the others by 50 ms each way.
TEST (RtcLossyLink, MessagesArriveIntactAndInOrderDespiteLossAndDelay)
{
    NetworkNamespacePair namespaces;
    std::string why;
    // A machine that cannot create namespaces skips the test with the reason instead of failing
    // it.
    if (! namespaces.create ({ 0.05, 50ms }, why))
        GTEST_SKIP() << "no network namespaces: " << why;

    const MessageStream forward (21, 40, 65536), backward (22, 40, 65536);
    StreamVerifier atAnswerer (forward), atOfferer (backward);

    auto offerer = std::make_shared<PeerObserver>();
    auto answerer = std::make_shared<PeerObserver>();
    // A socket belongs to the network namespace of the thread that creates it, so each connection
    // is constructed inside its own end.
    auto offering = namespaces.inNamespace (0, [&] {
        return std::make_unique<Connection> (configOn (NetworkNamespacePair::addressA), offerer);
    });
    auto answering = namespaces.inNamespace (1, [&] {
        return std::make_unique<Connection> (configOn (NetworkNamespacePair::addressB), answerer);
    });
    ASSERT_TRUE (offering && answering);
    offerer->setPeer (answering.get());
    answerer->setPeer (offering.get());
    // The handlers are set before the channel exists, so no message can arrive before its verifier
    // is in place.
    answerer->onMessage = [&] (ChannelId, ChannelMessage&& message) { atAnswerer.receive (message); };
    offerer->onMessage = [&] (ChannelId, ChannelMessage&& message) { atOfferer.receive (message); };

    std::string error;
    const auto channel = offering->createChannel (reliableChannel(), error);
    ASSERT_TRUE (channel) << error;
    ASSERT_TRUE (offerer->waitUntil ([&] (PeerObserver& o) { return o.opened.count (*channel) > 0; }, 60s));
    ASSERT_TRUE (answerer->waitUntil ([] (PeerObserver& o) { return ! o.opened.empty(); }, 60s));
    const auto remoteChannel = *answerer->opened.begin();
    EXPECT_EQ (offering->selectedPair()->first.address, NetworkNamespacePair::addressA);

    // The other direction is sent from the test's own thread, so both load the link at the same
    // time.
    std::thread backwardSender ([&] { sendStream (*answering, *answerer, remoteChannel, backward, 240s); });
    EXPECT_TRUE (sendStream (*offering, *offerer, *channel, forward, 240s));
    backwardSender.join();
    // A lambda, because the assertions below evaluate their message on failure only, and the
    // counts are then those of that moment.
    const auto progress = [&] {
        return "received " + std::to_string (atAnswerer.received) + " and " + std::to_string (atOfferer.received)
             + ", buffered " + std::to_string (offering->bufferedAmount (*channel)) + " and "
             + std::to_string (answering->bufferedAmount (remoteChannel)) + ", states " + std::to_string (int (offering->state()))
             + " and " + std::to_string (int (answering->state())) + ", frames dropped " + std::to_string (namespaces.dropped)
             + " of " + std::to_string (namespaces.dropped + namespaces.forwarded);
    };
    EXPECT_TRUE (answerer->waitUntil ([&] (PeerObserver&) { return atAnswerer.received == forward.size(); }, 240s)) << progress();
    EXPECT_TRUE (offerer->waitUntil ([&] (PeerObserver&) { return atOfferer.received == backward.size(); }, 240s)) << progress();
    EXPECT_EQ (atAnswerer.wrong, 0u);
    EXPECT_EQ (atOfferer.wrong, 0u);
    // Without a dropped frame the run would prove nothing about loss.
    EXPECT_GT (namespaces.dropped, 0u);
    RecordProperty ("frames_dropped", std::to_string (namespaces.dropped));
    RecordProperty ("frames_forwarded", std::to_string (namespaces.forwarded));

    // Each observer was given a raw pointer to the other side's connection, so both are unlinked
    // before either connection is destroyed.
    offerer->setPeer (nullptr);
    answerer->setPeer (nullptr);
    offering.reset();
    answering.reset();
}
