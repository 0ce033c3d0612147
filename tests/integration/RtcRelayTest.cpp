/*
 * Checks the relay-only setting of Connection over loopback. With a TURN server running, two peers
 * must offer relayed candidates only and then carry a message stream each way at once, each
 * compared by a verifier fed from the onMessage callback. With no server configured, gathering
 * must still finish, with nothing to offer.
 */
#include "RtcMessageStream.h"
#include "RtcPeers.h"
#include "TurnServerProcess.h"

#include <gtest/gtest.h>

using namespace rtc_test;

TEST (RtcRelay, RelayOnlyPeersConnectThroughTurnAndCarryMessages)
{
    if (! TurnServerProcess::isInstalled())
        GTEST_SKIP() << "coturn (/usr/bin/turnserver) is not installed; scripts/setup.sh installs it";

    TurnServerProcess turn;
    std::string why;
    ASSERT_TRUE (turn.start (why)) << why;

    auto config = loopbackConfig();
    config.ice.relayOnly = true;
    config.ice.servers.push_back ({ IceServer::Kind::Turn, "127.0.0.1", turn.port, TurnServerProcess::user, TurnServerProcess::password });

    const MessageStream forward (11, 40), backward (12, 40);
    // Declared outside the block because the callbacks hold references to them: the pair is
    // destroyed first, so the wrong counts at the end are read when no message can arrive any
    // more.
    StreamVerifier atAnswerer (forward), atOfferer (backward);
    {
        PeerPair pair (config, config);
        pair.answerer->onMessage = [&] (ChannelId, ChannelMessage&& message) { atAnswerer.receive (message); };
        pair.offerer->onMessage = [&] (ChannelId, ChannelMessage&& message) { atOfferer.receive (message); };
        const auto channels = pair.openChannel();
        ASSERT_TRUE (channels);

        // Only relayed candidates are offered, and the pair in use starts at a relay on both sides.
        for (auto* observer : { pair.offerer.get(), pair.answerer.get() })
        {
            observer->waitUntil ([] (PeerObserver& o) { return o.gathering == GatheringState::Complete; });
            ASSERT_FALSE (observer->localCandidates.empty());
            for (const auto& candidate : observer->localCandidates)
                EXPECT_EQ (candidate.type, CandidateType::Relayed) << candidate.toAttributeValue();
        }
        for (auto* connection : { pair.offering.get(), pair.answering.get() })
        {
            const auto selected = connection->selectedPair();
            ASSERT_TRUE (selected);
            EXPECT_EQ (selected->first.type, CandidateType::Relayed);
            EXPECT_EQ (selected->first.address, "127.0.0.1");
        }

        std::thread backwardSender ([&] { sendStream (*pair.answering, *pair.answerer, channels->second, backward, 120s); });
        // EXPECT and not ASSERT: returning before the join would destroy a joinable std::thread,
        // which ends the process.
        EXPECT_TRUE (sendStream (*pair.offering, *pair.offerer, channels->first, forward, 120s));
        backwardSender.join();
        // A finished send does not mean that the messages have arrived, so the received counts are
        // awaited before the pair goes.
        EXPECT_TRUE (pair.answerer->waitUntil ([&] (PeerObserver&) { return atAnswerer.received == forward.size(); }, 120s));
        EXPECT_TRUE (pair.offerer->waitUntil ([&] (PeerObserver&) { return atOfferer.received == backward.size(); }, 120s));
    }
    EXPECT_EQ (atAnswerer.wrong, 0u);
    EXPECT_EQ (atOfferer.wrong, 0u);
}

TEST (RtcRelay, RelayOnlyGathersNothingWithoutAReachableRelay)
{
    // No relay server at all: relay-only gathering ends with no candidate to offer.
    auto config = loopbackConfig();
    config.ice.relayOnly = true;
    auto observer = std::make_shared<PeerObserver>();
    Connection connection (config, observer);
    std::string error;
    // Creating the channel is what starts gathering here; no second peer is needed.
    ASSERT_TRUE (connection.createChannel (reliableChannel(), error)) << error;
    ASSERT_TRUE (observer->waitUntil ([] (PeerObserver& o) { return o.gathering == GatheringState::Complete; }));
    EXPECT_TRUE (observer->localCandidates.empty());
    EXPECT_TRUE (connection.localDescription()->candidates.empty());
    // Tells an empty result that is final from a gathering still under way.
    EXPECT_TRUE (connection.localDescription()->endOfCandidates);
}
