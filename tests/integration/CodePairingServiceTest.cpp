// Two connectivity services pair by code through the local pairing service over WebRTC links on
// loopback, with the broker exchanges on their own pool threads; teardown stops an invite that
// is parked and polling, and a service without a pairing service refuses at once.
#include "RtcTransportPair.h"
#include "StubService.h"
#include "TestConnectivityHost.h"

#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>

#include <gtest/gtest.h>

namespace
{
using gantrook::rewrite::ConnectivityService;
using gantrook::rewrite::engine::BrokerError;

/** A host that also records what code pairing tells the editor (message thread). */
struct CodeHost : connectivity_test::TestConnectivityHost
{
    void notifyInviteCode (const juce::String& code, int64_t expiresAt) override { codes.emplace_back (code, expiresAt); }
    void notifyPairingError (BrokerError error) override { errors.push_back (error); }
    void notifyJoinApprovalRequested() override { ++approvals; }
    bool joinApprovalRequired() const override { return approvalRequired; }

    bool approvalRequired = true;
    std::vector<std::pair<juce::String, int64_t>> codes;
    std::vector<BrokerError> errors;
    int approvals = 0;
};

std::unique_ptr<gantrook::rewrite::engine::LinkTransport> loopbackLink (int32_t role, gantrook::rewrite::engine::IceConfig)
{
    return std::make_unique<gantrook::rewrite::engine::RtcLinkTransport> (std::make_unique<gantrook::rewrite::engine::RtcTransport> (
        static_cast<gantrook::rewrite::engine::RtcTransport::Role> (role), connectivity_test::loopbackRtcConfiguration()));
}
} // namespace

TEST (CodePairingService, AHeldAnswerIsAppliedOnApprovalAndBothLinksOpen)
{
    StubService stub;
    ASSERT_TRUE (stub.started());
    CodeHost hostSide, joinSide;
    ConnectivityService hosting (hostSide, loopbackLink), joining (joinSide, loopbackLink);
    hosting.setBrokerBase (stub.base());
    joining.setBrokerBase (stub.base());

    ASSERT_TRUE (hosting.brokerHostPublish (0));
    ASSERT_TRUE (connectivity_test::pumpUntil ([&] { return ! hostSide.codes.empty(); }, hostSide));
    joining.brokerJoinWithCode (hostSide.codes[0].first, 0);

    ASSERT_TRUE (connectivity_test::pumpUntil ([&] { return hostSide.approvals == 1; }, hostSide, joinSide));
    EXPECT_TRUE (hosting.hasDeferredAnswer());
    hosting.applyDeferredAnswer();
    ASSERT_TRUE (connectivity_test::pumpUntil (
        [&] { return hostSide.peerConnectedCount.load() == 1 && joinSide.peerConnectedCount.load() == 1; }, hostSide, joinSide));
    EXPECT_TRUE (hostSide.errors.empty() && joinSide.errors.empty());
    EXPECT_EQ (hostSide.captureGateReasons.front(), "hosting an invite");
    EXPECT_EQ (joinSide.captureGateReasons.front(), "joining by code");

    joining.teardownEngine();
    hosting.teardownEngine();
}

TEST (CodePairingService, TeardownStopsAParkedInviteAndTheServiceInvitesAgainAfterward)
{
    StubService stub;
    ASSERT_TRUE (stub.started());
    CodeHost hostSide;
    ConnectivityService hosting (hostSide, loopbackLink);
    hosting.setBrokerBase (stub.base());

    ASSERT_TRUE (hosting.brokerHostPublish (0));
    ASSERT_TRUE (connectivity_test::pumpUntil ([&] { return ! hostSide.codes.empty(); }, hostSide));

    // The exchange is polling; teardown waits for it to notice the stop and never kills it.
    hosting.teardownEngine();
    hostSide.pump();
    EXPECT_TRUE (hostSide.errors.empty()) << "a stopped exchange ends as aborted, without a word";
    EXPECT_EQ (hosting.currentPairingSlot(), 0u);

    hosting.resumeAfterTeardown();
    ASSERT_TRUE (hosting.brokerHostPublish (0));
    ASSERT_TRUE (connectivity_test::pumpUntil ([&] { return hostSide.codes.size() == 2; }, hostSide));
    EXPECT_NE (hostSide.codes[1].first, hostSide.codes[0].first);
    // Destroyed while the second invite polls: the destructor stops the pool first.
}

TEST (CodePairingService, WithoutAPairingServiceBothSidesRefuseAtOnce)
{
    CodeHost side;
    ConnectivityService service (side, loopbackLink);

    EXPECT_FALSE (service.brokerHostPublish (0));
    service.brokerJoinWithCode ("amber-basil-cedar", 0);
    EXPECT_EQ (side.errors, (std::vector<BrokerError> { BrokerError::NotConfigured, BrokerError::NotConfigured }));
    EXPECT_EQ (service.transport (1), nullptr);
    EXPECT_TRUE (side.captureGateReasons.empty()) << "nothing was started";
}

TEST (CodePairingService, ALinkThatCannotBeMadeEndsEitherSideWithItsErrorAndHoldsNothing)
{
    StubService stub;
    ASSERT_TRUE (stub.started());
    const auto noLink = [] (int32_t, gantrook::rewrite::engine::IceConfig) -> std::unique_ptr<gantrook::rewrite::engine::LinkTransport> {
        return nullptr;
    };
    CodeHost side;
    ConnectivityService service (side, noLink);
    service.setBrokerBase (stub.base());

    // Twice: a failed invite leaves no latch behind, so the second is a real attempt too.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_TRUE (service.brokerHostPublish (0));
    EXPECT_EQ (side.errors, (std::vector<BrokerError> { BrokerError::NetworkError, BrokerError::NetworkError }));
    EXPECT_EQ (service.currentPairingSlot(), 0u);

    // The joiner redeems a real offer, then cannot bring up its answering link.
    gantrook::rewrite::engine::HttpRequest park;
    park.url = stub.base() + "/pair/host";
    park.body = R"({"offerSDP":"v=0 an offer"})";
    park.headers.set ("Content-Type", "application/json");
    const auto code = juce::JSON::parse (gantrook::rewrite::engine::makeHttpTransport ({}) (park).body)["code"].toString();
    side.errors.clear();
    service.brokerJoinWithCode (code, 0);
    ASSERT_TRUE (connectivity_test::pumpUntil ([&] { return ! side.errors.empty(); }, side));
    EXPECT_EQ (side.errors, std::vector<BrokerError> { BrokerError::MalformedResponse });
    for (int slot = 1; slot <= 5; ++slot)
        EXPECT_EQ (side.slots.get (slot), nullptr) << "slot " << slot << " was released";
}
