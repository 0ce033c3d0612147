#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace gantrook::rewrite::engine
{
/** True once the caller wants a running request abandoned; an empty predicate never cancels. */
using CancelPredicate = std::function<bool()>;

struct HttpRequest
{
    juce::String method { "POST" };
    juce::String url;
    juce::String body;
    juce::StringPairArray headers; // names compared without regard to case; sent in table order
    CancelPredicate cancel;        // this request's own cancel, beside the transport's
};

struct HttpResponse
{
    int status = 0;
    juce::String body;
    bool transportFailed = false; // no usable HTTP answer arrived
};

/** The outcome of a cloud request: ok exactly for 2xx; error is empty, "unsafe_url",
    "network_error", "read_timeout" (also when cancelled) or "body_too_large". */
struct TransportResult
{
    bool ok = false;
    int status = 0;
    juce::String body;
    juce::String error;
    juce::MemoryBlock bytes;
};

using HttpTransport = std::function<HttpResponse (const HttpRequest&)>;
using CloudGetTransport = std::function<TransportResult (const juce::String& url)>;
using CloudPutTransport = std::function<TransportResult (const juce::String& url, const void* data, size_t size)>;
using CloudJsonTransport = std::function<TransportResult (const juce::String& method, const juce::String& url,
                                                          const juce::String& bearerToken, const juce::String& idempotencyKey,
                                                          const juce::String& body)>;

/** How long a request may take and how much it may read. */
struct HttpLimits
{
    int connectTimeoutMs = 10000;
    int readTimeoutMs = 60000;            // from the start of the request to the last body byte
    std::int64_t maxBodyBytes = 67108864; // a body of exactly this size still passes
};

/** What a transport is built with. Shipped code uses the defaults; the trust anchor exists so
    that tests can reach a local HTTPS server whose certificate a CA made at test time signed. It
    is set only in code, never from a file or the environment, so nothing planted on a user's
    machine can widen what a shipped build trusts. */
struct HttpClientOptions
{
    HttpLimits limits;
    juce::String testTrustAnchorPem; // trusted beside the system store when not empty
};
} // namespace gantrook::rewrite::engine
