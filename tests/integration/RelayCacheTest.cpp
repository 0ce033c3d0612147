#include <ScriptedLink.h>
#include <TestConnectivityHost.h>
#include <TurnStandIn.h>

#include <engine/connectivity/ConnectivityService.h>

#include <gtest/gtest.h>

#include <optional>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::engine;
using connectivity_test::pumpUntil;
using connectivity_test::ScriptedLink;
using connectivity_test::TestConnectivityHost;

namespace
{
constexpr const char* accountToken = TurnStandIn::accountToken;

// A connectivity service whose relay credentials come from the HTTPS stand-in, with a clock
// the test moves.
struct RelayRig
{
    explicit RelayRig (std::vector<std::string> routeOptions = {}, juce::String credential = accountToken)
        : turn (std::move (routeOptions))
    {
        // Called in the body because it needs host and service, which are built after turn.
        turn.serve (host, service, credential);
    }

    // Tears down while every member is still alive, since members are destroyed only after this
    // body has run.
    ~RelayRig() { service.teardownEngine(); }

    bool started() const { return turn.started(); }

    /** Asks for a configuration and pumps until it arrives (or is cancelled). */
    std::optional<IceConfig> obtain()
    {
        std::optional<IceConfig> got;
        bool cancelled = false;
        // Either callback ends the wait. A cancelled attempt leaves the result empty, so callers
        // assert that it holds a value before they use it.
        service.withIceConfig ([&] (IceConfig config) { got = std::move (config); }, [&] { cancelled = true; });
        pumpUntil ([&] { return got.has_value() || cancelled; }, host);
        return got;
    }

    TurnStandIn turn;
    TestConnectivityHost host;
    // Declared before service, whose clock callback reads it, so it exists for as long as the
    // service does. Atomic, so that a read from another thread is well defined.
    std::atomic<int64_t> now { 1700000000000 };
    ConnectivityService service { host, [] (int32_t, IceConfig) { return std::make_unique<ScriptedLink>(); },
                                  [this] { return now.load(); } };
};
} // namespace

TEST (RelayCache, FreshCredentialsAnswerAtOnceAndExpiredOnesAreFetchedAgain)
{
    RelayRig rig;
    ASSERT_TRUE (rig.started());

    const auto first = rig.obtain();
    ASSERT_TRUE (first);
    ASSERT_EQ (first->relays.size(), 1u);
    EXPECT_EQ (first->relays[0].hostPort, "127.0.0.1:3478");
    EXPECT_FALSE (first->relayOnly);
    EXPECT_EQ (rig.turn.requests.load(), 1);

    // Within the lifetime the cache answers synchronously, without the network.
    rig.now += ConnectivityService::relayCredentialLifetimeMs - 1;
    // The clock has not moved since the fetch, so the credentials are now one millisecond short of
    // their lifetime: the last moment at which they are fresh.
    EXPECT_TRUE (rig.service.relayCredentialsFresh());
    std::optional<IceConfig> cached;
    // Nothing pumps the host here, so cached is filled only if the callback runs inside this call.
    rig.service.withIceConfig ([&] (IceConfig config) { cached = config; }, {});
    ASSERT_TRUE (cached);
    EXPECT_EQ (cached->relays.size(), 1u);
    EXPECT_EQ (rig.turn.requests.load(), 1);

    // At the lifetime they are stale: the next attempt parks behind a new fetch.
    rig.now += 1;
    EXPECT_FALSE (rig.service.relayCredentialsFresh());
    const auto refreshed = rig.obtain();
    ASSERT_TRUE (refreshed);
    EXPECT_EQ (refreshed->relays.size(), 1u);
    EXPECT_EQ (rig.turn.requests.load(), 2);
    EXPECT_TRUE (rig.host.relayBlocks.empty());
}

TEST (RelayCache, RefusalsReleaseAttemptsDirectAndTellTheOwner)
{
    const struct
    {
        const char* what;
        std::vector<std::string> options;
        juce::String credential;
        int32_t kind;
        int32_t limit;
        juce::StringArray holders;
    } cases[] = {
        { "no token", {}, "", RelayBlock::Unauthorised, 0, {} },
        { "wrong token", {}, "not-mine", RelayBlock::Unauthorised, 0, {} },
        { "too many relays", { "--turn-refusal", "concurrency", "--turn-max-relays", "3", "--turn-holders", R"(["Studio PC","Laptop"])" },
          accountToken, RelayBlock::TooManyRelays, 3, { "Studio PC", "Laptop" } },
        { "quota", { "--turn-refusal", "quota" }, accountToken, RelayBlock::QuotaExhausted, 0, {} },
    };
    for (const auto& c : cases)
    {
        // A new rig for each case, so the single refusal counted below belongs to this case.
        RelayRig rig (c.options, c.credential);
        ASSERT_TRUE (rig.started()) << c.what;
        const auto got = rig.obtain();
        // A refusal still ends in the ready callback and not in the cancelled one.
        ASSERT_TRUE (got) << c.what;
        EXPECT_TRUE (got->relays.empty()) << c.what;
        // A refusal is not kept as a fresh answer.
        EXPECT_FALSE (rig.service.relayCredentialsFresh()) << c.what;
        ASSERT_EQ (rig.host.relayBlocks.size(), 1u) << c.what;
        EXPECT_EQ (rig.host.relayBlocks[0].kind, c.kind) << c.what;
        EXPECT_EQ (rig.host.relayBlocks[0].maxConcurrentRelays, c.limit) << c.what;
        EXPECT_EQ (rig.host.relayBlocks[0].relayHolders, c.holders) << c.what;
    }
}

TEST (RelayCache, AServiceThatIsDownLeavesDirectPairingWorking)
{
    RelayRig rig;
    ASSERT_TRUE (rig.started());
    // Taken away only after the rig has started and the service has been set up to use it.
    rig.turn.stub.reset();

    const auto got = rig.obtain();
    ASSERT_TRUE (got);
    EXPECT_TRUE (got->relays.empty());
    // The default urls remain, so the configuration can still serve a direct connection.
    EXPECT_EQ (got->urls, IceConfig::defaults().urls);
    EXPECT_TRUE (rig.host.relayBlocks.empty()) << "a plain failure is not a refusal";
}

TEST (RelayCache, ParkedAttemptsGoOnAfterTheTimeOutOrAreCancelled)
{
    // A request that never answers until the test lets it; declared first so that it outlives
    // the service whose pool thread reads it.
    std::atomic<bool> answer { false };
    RelayRig rig;
    ASSERT_TRUE (rig.started());
    // The loop gives up after 3000 sleeps of 5 ms, about 15 s, so the pool thread comes free even
    // if the test stops before it sets answer.
    rig.service.setRelayHttpTransport ([&] (const HttpRequest&) {
        for (int i = 0; i < 3000 && ! answer.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return HttpResponse { 503, {}, false };
    });

    int ready = 0, cancelled = 0;
    // Adds 1 for a configuration without relays and 100 for one with them, so the total of 2 below
    // also proves that this one had none.
    rig.service.withIceConfig ([&] (IceConfig config) { ready += config.relays.empty() ? 1 : 100; }, [&] { ++cancelled; });
    rig.service.withIceConfig ([&] (IceConfig) { ++ready; }, [&] { ++cancelled; });
    EXPECT_EQ (rig.service.parkedAttemptCount(), 2u);

    // The first time-out releases both; the second finds nothing.
    rig.host.expireDelayed();
    EXPECT_EQ (ready, 2);
    EXPECT_EQ (rig.service.parkedAttemptCount(), 0u);

    // The request is still unanswered, so this attempt parks as well. The first cancel reports
    // that it released something, the second that nothing was left.
    rig.service.withIceConfig ([&] (IceConfig) { ++ready; }, [&] { ++cancelled; });
    EXPECT_TRUE (rig.service.cancelParkedAttempts());
    EXPECT_FALSE (rig.service.cancelParkedAttempts());
    EXPECT_EQ (cancelled, 1);
    // The cancelled attempt got no configuration: the count is still that of the first two.
    EXPECT_EQ (ready, 2);
    // Lets the held request return before the rig's destructor tears the service down.
    answer = true;
}

TEST (RelayCache, TeardownCancelsAStalledCredentialRequestAtOnce)
{
    RelayRig rig ({ "--turn-stall" });
    ASSERT_TRUE (rig.started());
    rig.service.withIceConfig ([] (IceConfig) {}, [] {});
    const auto askedBy = juce::Time::getMillisecondCounter() + 10000;
    while (rig.turn.requests.load() == 0 && juce::Time::getMillisecondCounter() < askedBy)
        juce::Thread::sleep (5);
    ASSERT_EQ (rig.turn.requests.load(), 1);

    // The service says nothing for 30 s; teardown does not wait for it.
    const auto started = juce::Time::getMillisecondCounter();
    // The rig's destructor calls this again, so teardown runs twice in this test.
    rig.service.teardownEngine();
    // The bound of 10 s is well below the 30 s of silence, so waiting for the answer would fail.
    // The unsigned difference stays right even if the counter wraps.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u);
}
