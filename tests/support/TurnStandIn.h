#pragma once

#include "StubService.h"
#include "TestCertificates.h"
#include "TestConnectivityHost.h"

#include <engine/connectivity/ConnectivityService.h>
#include <engine/web/HttpTransport.h>

#include <atomic>
#include <memory>

// The relay-credential route of the local stand-in, over HTTPS with a CA made for the test,
// naming a relay on 127.0.0.1:3478; a connectivity service asks it through serve().
struct TurnStandIn
{
    static constexpr const char* accountToken = "account-token-1";

    explicit TurnStandIn (std::vector<std::string> extraOptions = {})
    {
        auto options = certificates.serverOptions ("localhost");
        options.insert (options.end(), { "--routes", "turn", "--turn-token", accountToken, "--turn-server", "127.0.0.1:3478" });
        options.insert (options.end(), extraOptions.begin(), extraOptions.end());
        stub = std::make_unique<StubService> (options);
    }

    bool started() const { return certificates.created() && stub->started(); }

    /** Points the host's relay requests at the stand-in with this credential, and counts them. */
    void serve (connectivity_test::TestConnectivityHost& host, gantrook::rewrite::ConnectivityService& service,
                juce::String credential = accountToken)
    {
        host.relayBase = stub->tlsBase();
        host.relayCredential = credential;
        gantrook::rewrite::engine::HttpClientOptions client;
        client.testTrustAnchorPem = certificates.caPem();
        service.setRelayHttpTransport ([this, inner = gantrook::rewrite::engine::makeHttpTransport ({}, client)] (
                                           const gantrook::rewrite::engine::HttpRequest& request) {
            requests.fetch_add (1);
            return inner (request);
        });
    }

    TestCertificates certificates;
    std::unique_ptr<StubService> stub;
    std::atomic<int> requests { 0 };
};
