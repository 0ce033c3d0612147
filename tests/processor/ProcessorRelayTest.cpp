// The processor's part in relay credentials: its pairing attempts ask the cloud API that the
// environment names, with the account credential it was handed, and a refusal that held an
// attempt up reaches onRelayBlocked with what the refusal said.
#include "ProcessorHarness.h"
#include "ScopedEnvironment.h"
#include "ScriptedLink.h"
#include "StubService.h"
#include "TestCertificates.h"

#include <engine/connectivity/ConnectivityService.h>
#include <engine/web/HttpTransport.h>

#include <gtest/gtest.h>

#include <optional>

using gantrook::rewrite::PluginProcessor;
using gantrook::rewrite::engine::IceConfig;
using gantrook::rewrite::engine::RelayBlock;
using namespace processor_testing;

// Each row runs a fresh stub service and a fresh processor, starts one pairing attempt, and reads
// the result from the relays passed to the link factory and from the blocks reported.
TEST (ProcessorRelay, PairingAttemptsAskTheCloudApiWithTheAccountCredentialAndRefusalsReachTheEditor)
{
    // The stub is told to expect this token in every row, so the row with an empty credential is
    // the one that fails authorisation.
    const char* token = "account-token-1";
    const struct
    {
        const char* what;
        // Extra arguments for the stub, added after the common ones. The holders list mixes a
        // plain string with an object that has a label, and both forms must come out as names.
        std::vector<std::string> options;
        juce::String credential;
        size_t relays;
        // Empty when no refusal is expected.
        std::optional<int32_t> blockKind;
        int32_t limit;
        juce::StringArray holders;
    } cases[] = {
        { "accepted", {}, token, 1, std::nullopt, 0, {} },
        { "no credential", {}, "", 0, RelayBlock::Unauthorised, 0, {} },
        { "too many relays", { "--turn-refusal", "concurrency", "--turn-max-relays", "2", "--turn-holders", R"(["Studio PC",{"label":"Laptop"}])" },
          token, 0, RelayBlock::TooManyRelays, 2, { "Studio PC", "Laptop" } },
        { "quota", { "--turn-refusal", "quota" }, token, 0, RelayBlock::QuotaExhausted, 0, {} },
    };

    const TestCertificates certificates;
    ASSERT_TRUE (certificates.created());
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    for (const auto& c : cases)
    {
        auto options = certificates.serverOptions ("localhost");
        options.insert (options.end(), { "--routes", "turn", "--turn-token", token, "--turn-server", "127.0.0.1:3478" });
        options.insert (options.end(), c.options.begin(), c.options.end());
        StubService stub (options);
        ASSERT_TRUE (stub.started()) << c.what;
        // Set before the processor exists and restored only after it is destroyed, so each round
        // talks to its own stub.
        const ScopedEnvironment environment { { { "VANTROPE_CLOUD_API_BASE", stub.tlsBase().toStdString() } } };

        PluginProcessor processor;
        processor.setAccountCredential (c.credential);
        gantrook::rewrite::engine::HttpClientOptions client;
        // The stub's certificate comes from the test's own authority, which the client has to be
        // told to accept.
        client.testTrustAnchorPem = certificates.caPem();
        processor.getConnectivity().setRelayHttpTransport (gantrook::rewrite::engine::makeHttpTransport ({}, client));
        std::optional<IceConfig> used;
        // The factory keeps the configuration for inspection and returns a scripted link, so no
        // real connection is made.
        processor.setLinkTransportFactory ([&] (int32_t, IceConfig config) {
            used = std::move (config);
            return std::make_unique<connectivity_test::ScriptedLink>();
        });
        std::vector<RelayBlock> blocks;
        processor.onRelayBlocked = [&] (const RelayBlock& block) { blocks.push_back (block); };

        processor.getConnectivity().hostPasteLink ([] (juce::String) {}, 0);
        // A refusal does not stop the attempt: refused rows also reach the factory, with 0 relays.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return used.has_value(); })) << c.what;
        EXPECT_EQ (used->relays.size(), c.relays) << c.what;
        if (! c.blockKind)
        {
            EXPECT_TRUE (blocks.empty()) << c.what;
            continue;
        }
        // Nothing more is pumped after that wait, so the refusal must have been reported by then,
        // and exactly once.
        ASSERT_EQ (blocks.size(), 1u) << c.what;
        EXPECT_EQ (blocks[0].kind, *c.blockKind) << c.what;
        EXPECT_EQ (blocks[0].maxConcurrentRelays, c.limit) << c.what;
        EXPECT_EQ (blocks[0].relayHolders, c.holders) << c.what;
    }
}
