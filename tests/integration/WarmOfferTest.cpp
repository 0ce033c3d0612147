// The warm relay-first offer of a connectivity service whose relay credentials come from the
// HTTPS stand-in and whose invites go to the pairing stand-in. Its links are scripted, so the
// test decides when a relay candidate shows and when a description can be had; the clock is
// the test's.
#include <ScriptedLink.h>
#include <TestConnectivityHost.h>
#include <TurnStandIn.h>

#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/SignalBlob.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::engine;
using connectivity_test::pumpUntil;
using connectivity_test::ScriptedLink;
using connectivity_test::TestConnectivityHost;

namespace
{
/** A scripted offerer whose gathering the test moves along. */
class GatheringLink : public ScriptedLink
{
public:
    explicit GatheringLink (IceConfig configToUse) : config (std::move (configToUse)) {}

    bool emitCompleteDescription() override
    {
        if (! descriptionAvailable || emitted)
            return false;
        emitted = true;
        if (onGatheringComplete)
            onGatheringComplete ("v=0 warm offer " + std::to_string (++descriptionsMade), "offer");
        return true;
    }
    bool relayCandidateSeen() const override { return relaySeen; }

    const IceConfig config;
    bool relaySeen = false;
    bool descriptionAvailable = false;
    bool emitted = false;
    int descriptionsMade = 0;
};

class InviteHost : public TestConnectivityHost
{
public:
    void notifyInviteCode (const juce::String& code, int64_t) override { codes.push_back (code); }
    bool joinApprovalRequired() const override { return false; }
    std::vector<juce::String> codes;
};

struct WarmRig
{
    explicit WarmRig (std::vector<std::string> turnOptions = {}) : turn (std::move (turnOptions))
    {
        host.primary = host.slots.claimFree();
        turn.serve (host, service);
        service.setBrokerBase (pairingStub.base());
    }

    ~WarmRig() { service.teardownEngine(); }

    bool started() const { return turn.started() && pairingStub.started(); }

    bool fetchCredentials()
    {
        service.fetchRelayCredentials();
        return pumpUntil ([this] { return service.relayCredentialsFresh(); }, host);
    }

    GatheringLink* lastLink() const { return links.empty() ? nullptr : links.back(); }

    /** Lets every delayed call come due at the clock's present time, and what they post run. */
    void tick()
    {
        host.expireDelayed();
        host.pump();
    }

    TurnStandIn turn;
    StubService pairingStub { { "--routes", "pairing" } };
    InviteHost host;
    std::atomic<int64_t> now { 1700000000000 };
    std::vector<GatheringLink*> links; // message thread; each owned by the service while it lives
    ConnectivityService service { host,
                                  [this] (int32_t, IceConfig config) {
                                      auto link = std::make_unique<GatheringLink> (std::move (config));
                                      links.push_back (link.get());
                                      return link;
                                  },
                                  [this] { return now.load(); } };
};
} // namespace

TEST (WarmOffer, AnIntentWarmsARelayOnlyOfferThatTheNextInvitePublishesWithoutGathering)
{
    WarmRig rig;
    ASSERT_TRUE (rig.started());
    ASSERT_TRUE (rig.fetchCredentials());

    rig.service.notePairingIntent();
    ASSERT_EQ (rig.links.size(), 1u);
    auto* warm = rig.lastLink();
    EXPECT_TRUE (warm->channelOpened);
    EXPECT_TRUE (warm->config.relayOnly) << "the warm offer carries relay candidates only";
    ASSERT_EQ (warm->config.relays.size(), 1u);
    EXPECT_EQ (warm->config.relays[0].hostPort, "127.0.0.1:3478");
    EXPECT_TRUE (rig.service.isWarmGathering());
    EXPECT_FALSE (rig.service.warmOfferUsable());

    // A relay candidate in hand: the next check ships the description.
    warm->relaySeen = warm->descriptionAvailable = true;
    rig.tick();
    EXPECT_FALSE (rig.service.isWarmGathering());
    ASSERT_TRUE (rig.service.warmOfferUsable());
    EXPECT_EQ (decodeSignalBlob (rig.service.warmOffer()).sdp, "v=0 warm offer 1");

    // A second intent changes nothing while the offer is usable.
    rig.service.notePairingIntent();
    EXPECT_EQ (rig.links.size(), 1u);

    // The invite takes the warm transport into a slot and parks its offer as it is.
    ASSERT_TRUE (rig.service.brokerHostPublish (0));
    const auto slot = (int32_t) rig.service.currentPairingSlot();
    ASSERT_GE (slot, 1);
    EXPECT_EQ (rig.service.transport (slot), warm);
    EXPECT_FALSE (rig.service.warmOfferUsable());
    EXPECT_TRUE (rig.service.warmOffer().isEmpty());
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.host.codes.empty(); }, rig.host));
    EXPECT_EQ (rig.links.size(), 1u) << "no second transport gathered for the invite";
    EXPECT_EQ (rig.service.negotiationState (slot), ConnectivityService::negotiating);

    // The taken transport is the slot's: its link events reach the slot.
    warm->open = true;
    warm->onOpen();
    rig.host.pump();
    EXPECT_EQ (rig.host.peerConnectedCount.load(), 1);
}

TEST (WarmOffer, AnOfferWaitsForItsRelayCandidateWithinABudgetThenShipsWhatItHasOrGivesUp)
{
    WarmRig rig;
    ASSERT_TRUE (rig.started());
    ASSERT_TRUE (rig.fetchCredentials());

    // No relay candidate: nothing ships before the budget, the gathered description at it.
    rig.service.notePairingIntent();
    auto* first = rig.lastLink();
    first->descriptionAvailable = true;
    rig.now += ConnectivityService::warmGatherBudgetMs - 1;
    rig.tick();
    EXPECT_FALSE (first->emitted);
    rig.now += 1;
    rig.tick();
    EXPECT_TRUE (first->emitted);
    EXPECT_TRUE (rig.service.warmOfferUsable());

    // No description to be had: checked until budget and grace have passed, then given up.
    rig.service.prewarmRelayOffer();
    ASSERT_EQ (rig.links.size(), 2u);
    EXPECT_FALSE (rig.service.warmOfferUsable()) << "the replaced offer is gone";
    rig.now += ConnectivityService::warmGatherBudgetMs + ConnectivityService::warmGatherGraceMs - 1;
    rig.tick();
    EXPECT_TRUE (rig.service.isWarmGathering());
    rig.now += 1;
    rig.tick();
    EXPECT_FALSE (rig.service.isWarmGathering());
    EXPECT_FALSE (rig.service.warmOfferUsable());

    // The next intent replaces the offer that gave up.
    rig.service.notePairingIntent();
    ASSERT_EQ (rig.links.size(), 3u);
    EXPECT_TRUE (rig.service.isWarmGathering());
}

TEST (WarmOffer, TheIntentTimerRenewsStaleOffersAndReleasesThemOnceTheIntentIsOld)
{
    WarmRig rig;
    ASSERT_TRUE (rig.started());

    // Without fresh credentials an intent fetches them, and the fetch starts the warm offer.
    rig.service.notePairingIntent();
    EXPECT_TRUE (rig.links.empty());
    EXPECT_TRUE (rig.service.isIntentTimerRunning());
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.links.empty(); }, rig.host));
    auto* first = rig.lastLink();
    first->relaySeen = first->descriptionAvailable = true;
    rig.tick();
    ASSERT_TRUE (rig.service.warmOfferUsable());

    // Once its credentials are old the offer is not usable; the timer fetches new ones, and
    // the fetch replaces the offer.
    rig.now += ConnectivityService::relayCredentialLifetimeMs;
    EXPECT_FALSE (rig.service.warmOfferUsable());
    rig.service.timerCallback();
    ASSERT_TRUE (pumpUntil ([&] { return rig.links.size() == 2; }, rig.host));
    EXPECT_TRUE (rig.service.isWarmGathering());

    // No intent for the window: the offer goes and the timer stops.
    rig.now += ConnectivityService::pairingIntentWindowMs + 1;
    rig.service.timerCallback();
    EXPECT_FALSE (rig.service.isIntentTimerRunning());
    EXPECT_FALSE (rig.service.isWarmGathering());
    EXPECT_FALSE (rig.service.warmOfferUsable());
    rig.tick();
    EXPECT_EQ (rig.links.size(), 2u) << "a stopped timer starts nothing";
}

TEST (WarmOffer, NoOfferIsWarmedWhileAnInviteIsLatchedOrWithoutARelay)
{
    {
        WarmRig rig;
        ASSERT_TRUE (rig.started());
        ASSERT_TRUE (rig.fetchCredentials());
        rig.service.brokerHostPublish (0);
        const auto before = rig.links.size();
        rig.service.notePairingIntent();
        EXPECT_EQ (rig.links.size(), before) << "an invite is latched";
        EXPECT_FALSE (rig.service.isWarmGathering());
    }
    {
        // A refused fetch leaves nothing to warm an offer with.
        WarmRig rig ({ "--turn-refusal", "quota" });
        ASSERT_TRUE (rig.started());
        rig.service.notePairingIntent();
        bool released = false;
        rig.service.withIceConfig ([&] (IceConfig config) { released = config.relays.empty(); }, {});
        ASSERT_TRUE (pumpUntil ([&] { return released; }, rig.host));
        EXPECT_TRUE (rig.links.empty());
        EXPECT_FALSE (rig.service.relayCredentialsFresh());
        ASSERT_EQ (rig.host.relayBlocks.size(), 1u);
        EXPECT_EQ (rig.host.relayBlocks[0].kind, RelayBlock::QuotaExhausted);
    }
}

TEST (WarmOffer, TeardownReleasesTheWarmOfferAndAnIntentDuringShutdownDoesNothing)
{
    WarmRig rig;
    ASSERT_TRUE (rig.started());
    ASSERT_TRUE (rig.fetchCredentials());
    rig.service.notePairingIntent();
    ASSERT_EQ (rig.links.size(), 1u);

    rig.service.teardownEngine();
    EXPECT_FALSE (rig.service.isWarmGathering());
    EXPECT_FALSE (rig.service.isIntentTimerRunning());
    rig.links.clear(); // the warm link is gone with the teardown

    rig.service.notePairingIntent();
    rig.tick();
    EXPECT_TRUE (rig.links.empty());
}
