/*
 * Adapts performHttpExchange to the two result shapes its callers use: HttpResponse, which reduces
 * every failure to one flag, and TransportResult, which keeps an error word and the raw bytes. The
 * make functions return callables that own their options and cancel predicate, so they can outlive
 * the call that made them. Each invocation builds a fresh request and blocks its thread until the
 * exchange ends. The three cloud transports share executeHttpRequest and differ in headers, body
 * and whether loopback http is allowed.
 */
#include "HttpTransport.h"
#include "HttpExchange.h"

#include <base/Utf8.h>

namespace gantrook::rewrite::engine
{
namespace
{
juce::MemoryBlock utf8Bytes (const juce::String& text)
{
    // The size is counted in bytes, not characters, and leaves out the terminator: "é" gives 2
    // bytes although its length is 1.
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// The framework's text decoder reads past the end of a truncated sequence, so a body that is not
// well-formed UTF-8 is given as no text at all (the cloud executor still hands out its bytes).
juce::String utf8Text (const juce::MemoryBlock& bytes)
{
    if (! isWellFormedUtf8 (bytes.getData(), bytes.getSize()))
        return {};
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), int (bytes.getSize()));
}

HttpExchangeRequest exchangeFor (const HttpRequest& request)
{
    HttpExchangeRequest exchange;
    exchange.method = request.method;
    exchange.url = request.url;
    for (const auto& name : request.headers.getAllKeys())
        exchange.headerLines.add (name + ": " + request.headers[name]);
    // Only these two methods carry a body, and they do so even when the text is empty; for other
    // methods request.body is ignored.
    if (request.method == "POST" || request.method == "PUT")
        exchange.body = utf8Bytes (request.body);
    return exchange;
}

HttpResponse responseFrom (const HttpExchangeOutcome& outcome)
{
    HttpResponse response;
    if (outcome.failure != HttpExchangeOutcome::Failure::none)
    {
        response.transportFailed = true;
        return response;
    }
    response.status = outcome.status;
    response.body = utf8Text (outcome.body);
    // A status of 0 means no HTTP response code was received, so it counts as a failure even
    // without a reported one. A 500 does not: it arrives with its status and body.
    response.transportFailed = outcome.status == 0;
    return response;
}

juce::String errorWord (HttpExchangeOutcome::Failure failure)
{
    switch (failure)
    {
        case HttpExchangeOutcome::Failure::none: return {};
        case HttpExchangeOutcome::Failure::unsafeUrl: return "unsafe_url";
        case HttpExchangeOutcome::Failure::network: return "network_error";
        // A cancelled request gets this word too, since bodyStopped does not tell cancelling from
        // the time-out.
        case HttpExchangeOutcome::Failure::bodyStopped: return "read_timeout";
        case HttpExchangeOutcome::Failure::bodyTooLarge: return "body_too_large";
    }
    return "network_error";
}

// Credentials and keys come from a service; a line break in one would add headers of its own.
bool isSingleLine (const juce::String& value)
{
    return ! value.containsAnyOf ("\r\n") && ! value.containsChar (0);
}
} // namespace

HttpTransport makeHttpTransport (CancelPredicate shouldCancel)
{
    return makeHttpTransport (std::move (shouldCancel), {});
}

HttpTransport makeHttpTransport (CancelPredicate shouldCancel, HttpClientOptions options)
{
    return [shouldCancel = std::move (shouldCancel), options = std::move (options)] (const HttpRequest& request) {
        // Either predicate can end the request, and an empty one is skipped. Capturing by
        // reference works because the exchange finishes before this call returns.
        const auto cancelled = [&shouldCancel, &request] {
            return (shouldCancel && shouldCancel()) || (request.cancel && request.cancel());
        };
        return responseFrom (performHttpExchange (exchangeFor (request), options, cancelled));
    };
}

TransportResult executeHttpRequest (const juce::String& method, const juce::String& url, const juce::String& extraHeaders,
                                    const std::optional<juce::MemoryBlock>& body, bool allowLoopbackHttp,
                                    const CancelPredicate& shouldCancel, const HttpClientOptions& options)
{
    HttpExchangeRequest exchange;
    exchange.method = method;
    exchange.url = url;
    // The text is split at every CR and every LF, so "A: 1\r\nB: 2" yields "A: 1", an empty string
    // and "B: 2"; the next line drops the empty one. A line break inside a value would therefore
    // become a separate header before the exchange checks the lines, so callers must check values
    // before joining them.
    exchange.headerLines.addTokens (extraHeaders, "\r\n", {});
    exchange.headerLines.removeEmptyStrings();
    exchange.body = body;
    exchange.allowLoopbackHttp = allowLoopbackHttp;

    auto outcome = performHttpExchange (exchange, options, shouldCancel);
    TransportResult result;
    result.error = errorWord (outcome.failure);
    if (outcome.failure != HttpExchangeOutcome::Failure::none)
        return result;
    result.status = outcome.status;
    // The text is decoded first because the next line moves the bytes out of the outcome.
    result.body = utf8Text (outcome.body);
    result.bytes = std::move (outcome.body);
    // A 404 or an unfollowed 302 leaves ok false with an empty error, so callers tell it from a
    // transport failure by its status.
    result.ok = result.status >= 200 && result.status <= 299;
    return result;
}

CloudGetTransport makeCloudGetTransport (CancelPredicate shouldCancel, HttpClientOptions options)
{
    return [shouldCancel = std::move (shouldCancel), options = std::move (options)] (const juce::String& url) {
        return executeHttpRequest ("GET", url, {}, std::nullopt, false, shouldCancel, options);
    };
}

CloudPutTransport makeCloudPutTransport (CancelPredicate shouldCancel, HttpClientOptions options)
{
    return [shouldCancel = std::move (shouldCancel), options = std::move (options)] (const juce::String& url, const void* data, size_t size) {
        // The data is copied into the block, so the caller's buffer is needed only during the
        // call. Loopback http is refused here, as for the GET transport.
        return executeHttpRequest ("PUT", url, "Content-Type: application/octet-stream", juce::MemoryBlock (data, size),
                                   false, shouldCancel, options);
    };
}

CloudJsonTransport makeCloudJsonTransport (CancelPredicate shouldCancel, HttpClientOptions options)
{
    return [shouldCancel = std::move (shouldCancel), options = std::move (options)] (
               const juce::String& method, const juce::String& url, const juce::String& bearerToken,
               const juce::String& idempotencyKey, const juce::String& body) {
        // This must happen before the values are joined below, because executeHttpRequest splits
        // the joined text at line breaks. A refused value ends the call before anything is sent.
        if (! isSingleLine (bearerToken) || ! isSingleLine (idempotencyKey))
        {
            TransportResult refused;
            refused.error = "network_error";
            return refused;
        }
        juce::String headers ("Content-Type: application/json");
        if (bearerToken.isNotEmpty())
            headers << "\r\nAuthorization: Bearer " << bearerToken;
        if (idempotencyKey.isNotEmpty())
            headers << "\r\nIdempotency-Key: " << idempotencyKey;
        std::optional<juce::MemoryBlock> payload;
        // Other methods go out without a body, and the body argument is then ignored.
        if (method == "POST")
            payload = utf8Bytes (body);
        return executeHttpRequest (method, url, headers, payload, true, shouldCancel, options);
    };
}
} // namespace gantrook::rewrite::engine
