#pragma once

#include "HttpTypes.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace gantrook::rewrite::engine
{
/** One request as both transport shapes send it. */
struct HttpExchangeRequest
{
    juce::String method;
    juce::String url;
    juce::StringArray headerLines;          // "Name: value", sent in order
    std::optional<juce::MemoryBlock> body;  // absent: no request body
    bool allowLoopbackHttp = true;
};

struct HttpExchangeOutcome
{
    enum class Failure
    {
        none,
        unsafeUrl,   // the gate refused the URL; nothing was contacted
        network,     // no answer: connection, name, TLS, protocol or connection time-out
        bodyStopped, // cancelled or past the read time-out
        bodyTooLarge, // the body grew past the size cap
    };

    Failure failure = Failure::none;
    int status = 0;
    juce::MemoryBlock body;
};

/** Sends one request and reads the whole answer on the calling thread. Never follows a redirect,
    never retries, speaks only http and https, and verifies TLS peers against the system's trust
    store (plus the options' test anchor). Cancel and the time-outs are checked at least every
    50 ms, also while the server is silent.

    Built on libcurl directly rather than the framework's URL streams, which sit on the same
    library but cannot be handed a trust anchor, and whose reads block while a server stalls, so
    a cancel request would wait for the next block instead of taking effect at once. */
HttpExchangeOutcome performHttpExchange (const HttpExchangeRequest& request, const HttpClientOptions& options,
                                         const CancelPredicate& shouldCancel);
} // namespace gantrook::rewrite::engine
