/*
 * Lets cloud sync tests drive a real worker against a local server and make that server misbehave
 * on demand. The constructor starts the server; wire() then gives a worker its transports,
 * address, session and credential. Faults are set up by small JSON posts through control(), which
 * trusts the same test CA as the worker's transports. Check ready() before anything that needs the
 * address, and call startService() again after stopService() before using it.
 */
#pragma once

#include "CacheTestChunks.h"
#include "StubService.h"
#include "TestCertificates.h"

#include <engine/chunks/ChunkStore.h>
#include <engine/cloud/CloudSyncWorker.h>
#include <engine/web/HttpTransport.h>

#include <atomic>
#include <memory>

// The cloud routes of the local stand-in over HTTPS signed by a CA made for the test, and cloud
// sync workers wired to it with real transports, real chunk stores and a clock the test moves.
class CloudServiceRig
{
public:
    static inline const juce::String token { "cloud-test-token" };
    static inline const juce::String session { "jam (one)" };
    /** A processor takes only session ids made of lower-case words. */
    static inline const juce::String processorSession { "jam-one" };

    CloudServiceRig() { startService(); }

    // The null check comes before started(), so this is simply false after stopService().
    bool ready() const { return certificates.created() && service && service->started(); }
    juce::String base() const { return service->tlsBase(); }
    void stopService() { service.reset(); }

    void startService()
    {
        // The certificates outlive a stop and restart, so options from trusted() made earlier
        // still carry the CA of the new server.
        auto options = certificates.serverOptions ("localhost");
        options.insert (options.end(), { "--routes", "cloud", "--max-body-bytes", "1048576" });
        service = std::make_unique<StubService> (options);
    }

    /** A stand-in control route, over the same trusted HTTPS. */
    int control (const juce::String& method, const juce::String& path, const juce::String& json = {})
    {
        gantrook::rewrite::engine::HttpRequest request;
        request.method = method;
        request.url = base() + path;
        request.body = json;
        request.headers.set ("Content-Type", "application/json");
        return gantrook::rewrite::engine::makeHttpTransport ({}, trusted())(request).status;
    }

    bool failNext (const juce::String& route, int status, int count = 1)
    {
        // The engine's own URL builder, given an empty base, forms the path, so the route layout
        // is not repeated here.
        const auto path = gantrook::rewrite::engine::cloudSessionUrl ({}, session, route);
        return control ("POST", "/test/fail", "{\"path\":\"" + path + "\",\"status\":"
                                                  + juce::String (status) + ",\"count\":" + juce::String (count) + "}") == 200;
    }

    bool putFault (const char* mode, int count = 1)
    {
        return control ("POST", "/test/cloud/put-fault", "{\"mode\":\"" + juce::String (mode) + "\",\"count\":" + juce::String (count) + "}") == 200;
    }

    // Pass processorSession as sessionId when the chunk was stored under that session instead of
    // the default one.
    bool corrupt (uint64_t hash, const juce::String& sessionId = session)
    {
        return control ("POST", "/test/cloud/corrupt", "{\"session\":\"" + sessionId + "\",\"contentHash\":\""
                                                           + gantrook::rewrite::engine::formatContentHash (hash) + "\"}") == 200;
    }

    gantrook::rewrite::engine::HttpClientOptions trusted (int readTimeoutMs = 5000) const
    {
        gantrook::rewrite::engine::HttpClientOptions options;
        options.testTrustAnchorPem = certificates.caPem();
        options.limits.connectTimeoutMs = 2000;
        options.limits.readTimeoutMs = readTimeoutMs;
        return options;
    }

    /** Installs the stand-in's transports and configures the worker for the test session. */
    void wire (gantrook::rewrite::engine::CloudSyncWorker& worker, const juce::String& credential = token, int readTimeoutMs = 5000)
    {
        using namespace gantrook::rewrite::engine;
        const auto options = trusted (readTimeoutMs);
        // All three transports share one set of options, so a short readTimeoutMs shortens the
        // read limit of each.
        worker.setTransports (makeCloudJsonTransport ({}, options), makeCloudPutTransport ({}, options),
                              makeCloudGetTransport ({}, options));
        worker.configure (base(), session, credential);
    }

    // Atomic, so a test can move the time while a worker's thread reads the clock.
    std::atomic<int64_t> nowMs { 1700000000000 };
    gantrook::rewrite::engine::CloudSyncWorker::Clock clock()
    {
        // The function holds a pointer to this rig and not a copy of the time, so the rig must
        // outlive whatever keeps the clock.
        return [this] { return nowMs.load(); };
    }

private:
    // Declared before the service, so it is destroyed after it.
    TestCertificates certificates;
    std::unique_ptr<StubService> service;
};
