#pragma once

#include "HttpTypes.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace gantrook::rewrite::engine
{
/** The general transport: plain http only to this machine, a body only for "POST" and "PUT",
    never a redirect or a retry. Callable from several threads at once. A request ends as failed
    as soon as either the transport's predicate or the request's own cancel says so. */
HttpTransport makeHttpTransport (CancelPredicate shouldCancel);
HttpTransport makeHttpTransport (CancelPredicate shouldCancel, HttpClientOptions options);

/** The cloud executor: extraHeaders is one text of lines separated by "\r\n". */
TransportResult executeHttpRequest (const juce::String& method, const juce::String& url, const juce::String& extraHeaders,
                                    const std::optional<juce::MemoryBlock>& body, bool allowLoopbackHttp,
                                    const CancelPredicate& shouldCancel, const HttpClientOptions& options = {});

/** A GET of a presigned URL (https only, even to this machine). */
CloudGetTransport makeCloudGetTransport (CancelPredicate shouldCancel, HttpClientOptions options = {});

/** A PUT of raw bytes to a presigned URL (https only, even to this machine). */
CloudPutTransport makeCloudPutTransport (CancelPredicate shouldCancel, HttpClientOptions options = {});

/** A JSON request to the cloud API, with the bearer credential and idempotency key when given;
    the body is sent only for "POST". */
CloudJsonTransport makeCloudJsonTransport (CancelPredicate shouldCancel, HttpClientOptions options = {});
} // namespace gantrook::rewrite::engine
