/*
 * Fetches relay credentials from a stub HTTPS service and tries them against a live TURN relay on
 * loopback. The service and the relay are each started with a secret: when the two match,
 * relay-only peers pass chunks through the relay, and when they differ no channel opens. The last
 * test needs no relay and maps the service's refusals, and its absence, to RelayFetchCode values.
 * In the relay tests the fetched ice.relays become the peers' configuration.
 */
#include <RtcTransportPair.h>
#include <StubService.h>
#include <TestCertificates.h>
#include <TurnServerProcess.h>

#include <engine/connectivity/RelayCredentials.h>
#include <engine/web/HttpTransport.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;
using connectivity_test::SideRecord;
using connectivity_test::TransportPair;

namespace
{
const char* turnSecret = "loopback-relay-secret";
const char* accountToken = "account-token-1";

// The relay-credential route over HTTPS, signed by a CA made for the test.
struct TurnService
{
    // The certificates come first because both the service's options and the client's trust anchor
    // are taken from them. Being declared first, they are also destroyed last.
    explicit TurnService (std::vector<std::string> extra = {})
    {
        auto options = certificates.serverOptions ("localhost");
        options.insert (options.end(), { "--routes", "turn", "--turn-token", accountToken });
        options.insert (options.end(), extra.begin(), extra.end());
        service = std::make_unique<StubService> (options);
        HttpClientOptions client;
        client.testTrustAnchorPem = certificates.caPem();
        transport = makeHttpTransport ({}, client);
    }

    bool started() const { return certificates.created() && service->started(); }
    RelayFetchResult fetch (const juce::String& token) const { return requestRelayCredentials (service->tlsBase(), token, transport); }

    TestCertificates certificates;
    std::unique_ptr<StubService> service;
    HttpTransport transport;
};

// Byte i is (seed + 31 * i) mod 256: seed 3 gives 3, 34, 65 and so on up to 251, then wraps to 26.
// The size must not be negative, since it is cast to size_t.
juce::MemoryBlock chunkOfBytes (int size, uint8_t seed)
{
    juce::MemoryBlock block ((size_t) size);
    for (int i = 0; i < size; ++i)
        static_cast<uint8_t*> (block.getData())[i] = uint8_t (seed + i * 31);
    return block;
}
} // namespace

TEST (RelayCredentialsService, RelayOnlyPeersExchangeChunksWithFetchedCredentials)
{
    if (! rtc_test::TurnServerProcess::isInstalled())
        GTEST_SKIP() << "coturn (/usr/bin/turnserver) is not installed; scripts/setup.sh installs it";
    rtc_test::TurnServerProcess turn;
    std::string why;
    ASSERT_TRUE (turn.start (why, turnSecret)) << why;
    TurnService service ({ "--turn-secret", turnSecret, "--turn-server", "127.0.0.1:" + std::to_string (turn.port) });
    ASSERT_TRUE (service.started());

    const auto fetched = service.fetch (accountToken);
    ASSERT_EQ (fetched.code, RelayFetchCode::Ok);
    ASSERT_EQ (fetched.ice.relays.size(), 1u);
    EXPECT_EQ (fetched.ice.relays[0].hostPort, "127.0.0.1:" + std::to_string (turn.port));

    // Relay-first from the fetched servers only: no public STUN server is ever asked.
    IceConfig relayOnly;
    // Only the relays are taken over. The assertion on relayOnly matters because a direct loopback
    // path would pass the test without the relay.
    relayOnly.relays = fetched.ice.relays;
    relayOnly = IceConfig::asRelayFirst (relayOnly);
    ASSERT_TRUE (relayOnly.relayOnly);
    auto configuration = makeRtcConfiguration (relayOnly);
    configuration.bindAddress = "127.0.0.1";

    TransportPair pair (configuration);
    ASSERT_TRUE (pair.connect());
    const auto forward = chunkOfBytes (200000, 3), backward = chunkOfBytes (65536, 9);
    ASSERT_TRUE (pair.offerer().send (forward));
    ASSERT_TRUE (pair.answerer().send (backward));
    ASSERT_TRUE (pair.waitUntil ([] (const SideRecord& o, const SideRecord& a) { return o.messages.size() == 1 && a.messages.size() == 1; }));
    // This wait only reads the two records: its predicate compares and returns true at once.
    // Indexing messages[0] relies on the assertion above.
    pair.waitUntil ([&] (const SideRecord& o, const SideRecord& a) {
        EXPECT_EQ (a.messages[0], forward);
        EXPECT_EQ (o.messages[0], backward);
        return true;
    });
}

TEST (RelayCredentialsService, CredentialsSignedWithAnotherSecretDoNotConnect)
{
    if (! rtc_test::TurnServerProcess::isInstalled())
        GTEST_SKIP() << "coturn is not installed";
    rtc_test::TurnServerProcess turn;
    std::string why;
    ASSERT_TRUE (turn.start (why, turnSecret)) << why;
    TurnService service ({ "--turn-secret", "not-the-relay-secret", "--turn-server", "127.0.0.1:" + std::to_string (turn.port) });
    ASSERT_TRUE (service.started());

    const auto fetched = service.fetch (accountToken);
    // The fetch still succeeds, so the wrong secret shows only at the relay.
    ASSERT_EQ (fetched.code, RelayFetchCode::Ok);
    IceConfig relayOnly;
    relayOnly.relays = fetched.ice.relays;
    auto configuration = makeRtcConfiguration (IceConfig::asRelayFirst (relayOnly));
    configuration.bindAddress = "127.0.0.1";

    // The relay refuses the allocation, so relay-only gathering yields nothing to pair over.
    TransportPair pair (configuration);
    pair.start();
    // A pass takes the full eight seconds, as only the timeout can end this wait.
    EXPECT_FALSE (pair.waitUntil ([] (const SideRecord& o, const SideRecord&) { return o.opened > 0; }, std::chrono::seconds (8)));
}

TEST (RelayCredentialsService, RefusalsOverHttpsMapToTheirOutcomes)
{
    TurnService plain ({ "--turn-server", "127.0.0.1:3478" });
    TurnService crowded ({ "--turn-refusal", "concurrency", "--turn-max-relays", "2",
                           "--turn-holders", R"(["Studio PC", {"machineLabel": "Laptop\u0007"}])" });
    TurnService exhausted ({ "--turn-refusal", "quota" });
    ASSERT_TRUE (plain.started() && crowded.started() && exhausted.started());

    EXPECT_EQ (plain.fetch ("").code, RelayFetchCode::Unauthorised);
    EXPECT_EQ (plain.fetch ("someone-else").code, RelayFetchCode::Unauthorised);
    EXPECT_EQ (exhausted.fetch (accountToken).code, RelayFetchCode::QuotaExhausted);

    const auto refused = crowded.fetch (accountToken);
    EXPECT_EQ (refused.code, RelayFetchCode::TooManyRelays);
    EXPECT_EQ (refused.maxConcurrentRelays, 2);
    EXPECT_EQ (refused.relayHolders, juce::StringArray ({ "Studio PC", "Laptop" }));

    // A service that has gone away is a plain failure.
    const auto base = plain.service->tlsBase();
    plain.service.reset();
    EXPECT_EQ (requestRelayCredentials (base, accountToken, plain.transport).code, RelayFetchCode::Failed);
}
