/*
 * Builds, sends and judges the HTTP exchanges through which two peers trade an SDP offer and
 * answer under a three-word code. The hosting side posts its offer, publishes the code it gets
 * back and polls until an answer arrives or something ends the wait. The joining side posts twice
 * to one path: first the code alone to fetch the offer, then the code with its answer. Posts go
 * through the retry loop, while polls are sent singly because the poll loop repeats them itself.
 * No state is kept between calls; transport, sleep, jitter and clock come from the caller.
 */
#include "BrokerClient.h"

#include <engine/web/UntrustedJson.h>

#include <algorithm>
#include <memory>

namespace gantrook::rewrite::engine
{
namespace
{
bool isCodeWord (const juce::String& word)
{
    // The length test also turns away the empty word, which containsOnly would accept.
    return word.length() >= 3 && word.length() <= 12 && word.containsOnly ("abcdefghijklmnopqrstuvwxyz");
}

juce::String brokerUrl (const juce::String& base, const juce::String& path)
{
    // Paths begin with a slash, so slashes at the end of the base are dropped first: "base//" and
    // "/pair/host" give "base/pair/host".
    auto trimmed = base;
    while (trimmed.endsWithChar ('/'))
        trimmed = trimmed.dropLastCharacters (1);
    return trimmed + path;
}

// The SDP limit counts bytes, not characters: an "é" is one character but two bytes here.
int utf8Size (const juce::String& text)
{
    return int (text.getNumBytesAsUTF8());
}

// Takes strings of 1 to 16384 bytes. A missing member reads as a void var, fails isString and is
// refused like a wrong type.
bool isAcceptableSdp (const juce::var& value)
{
    return value.isString() && utf8Size (value.toString()) >= 1 && utf8Size (value.toString()) <= maxBrokerSdpBytes;
}

HttpResponse callTransport (const HttpTransport& transport, const HttpRequest& request)
{
    // An empty transport counts as a failed send, so callers need no check of their own: it is
    // classified as NetworkError like a lost connection.
    if (! transport)
    {
        HttpResponse failed;
        failed.transportFailed = true;
        return failed;
    }
    return transport (request);
}

// Decides what is worth sending again. A 404 or 410 would not change on a second try, so those end
// the retry loop at once.
bool isTransient (const HttpResponse& response)
{
    return response.transportFailed || response.status == 0 || response.status == 429 || response.status >= 500;
}

// Doubles the base for each attempt, caps it, then scales it by the jitter. With the default
// policy attempt 2 gives 1000 << 2 = 4000 ms, and a jitter of 0.5 makes that 2000; attempt 5 would
// give 32000, capped to 30000. Without a jitter source the factor is 0.5.
int retryDelayMs (const BrokerRetryPolicy& policy, int attempt, const BrokerJitter& jitter)
{
    const auto spread = std::clamp (jitter ? jitter() : 0.5, 0.0, 1.0);
    // Limiting the shift to 20 keeps the largest int base within 64 bits, however many attempts
    // the policy allows.
    const auto exponential = std::int64_t (std::max (policy.baseDelayMs, 0)) << std::min (attempt, 20);
    const auto capped = std::min<std::int64_t> (exponential, policy.maxDelayMs);
    return int (double (capped) * spread);
}

BrokerError errorForCode (const juce::String& code)
{
    struct Entry
    {
        const char* code;
        BrokerError error;
    };
    static const Entry entries[] = {
        { "rate_limited", BrokerError::RateLimited },
        { "code_invalid", BrokerError::CodeInvalid },
        { "code_not_found", BrokerError::CodeNotFound },
        { "code_expired", BrokerError::CodeExpired },
        { "code_already_used", BrokerError::CodeAlreadyUsed },
        { "payload_too_large", BrokerError::PayloadTooLarge },
        { "internal_error", BrokerError::ServerError },
        { "malformed_request", BrokerError::ProtocolMismatch },
        { "not_found", BrokerError::ProtocolMismatch },
    };
    // None means that the code is not in the table, which sends classifyBrokerResponse on to the
    // HTTP status.
    for (const auto& entry : entries)
        if (code == entry.code)
            return entry.error;
    return BrokerError::None;
}

// The fallback when the body names no known error. Other statuses below 500, such as 400 or a
// redirect, become ProtocolMismatch.
BrokerError errorForStatus (int status)
{
    switch (status)
    {
        case 404: return BrokerError::CodeNotFound;
        case 409: return BrokerError::CodeAlreadyUsed;
        case 410: return BrokerError::CodeExpired;
        case 413: return BrokerError::PayloadTooLarge;
        case 429: return BrokerError::RateLimited;
        default: return status >= 500 ? BrokerError::ServerError : BrokerError::ProtocolMismatch;
    }
}

/** The reply body as a JSON object, or a void var when it is not one. */
juce::var replyObject (const HttpResponse& response)
{
    auto parsed = parseUntrustedJson (response.body);
    return parsed.isObject() ? parsed : juce::var();
}

// A missing member or one that is not a number gives 0, which brokerHostOffer treats as no expiry
// given. A fraction is cut off.
std::int64_t integerMember (const juce::var& object, const char* name)
{
    const auto& value = object[name];
    return value.isInt() || value.isInt64() || value.isDouble() ? std::int64_t (static_cast<juce::int64> (value)) : 0;
}

// Shared by both joiner steps, which differ only in whether answerSdp is empty. The outcome starts
// as NotConfigured, so the early return for an empty base needs no error set.
BrokerJoinOutcome sendJoin (const juce::String& base, const juce::String& code, const juce::String& answerSdp,
                            const HttpTransport& transport, const BrokerRetryPolicy& policy, const BrokerSleep& sleep,
                            const BrokerJitter& jitter)
{
    BrokerJoinOutcome outcome;
    HttpRequest request;
    if (! makeBrokerJoinRequest (base, code, answerSdp, request))
        return outcome;

    const auto sent = sendBrokerRequestWithRetry (request, transport, policy, sleep, jitter);
    if (sent.aborted)
    {
        outcome.error = BrokerError::Aborted;
        return outcome;
    }
    const auto reply = parseBrokerJoinReply (sent.response);
    outcome.error = reply.error;
    outcome.offerSDP = reply.offerSDP;
    return outcome;
}
} // namespace

const char* brokerErrorName (BrokerError error)
{
    // The switch has no default, so a compiler can warn when a new enumerator lacks a name here.
    switch (error)
    {
        case BrokerError::None: return "None";
        case BrokerError::NotConfigured: return "NotConfigured";
        case BrokerError::NetworkError: return "NetworkError";
        case BrokerError::ServerError: return "ServerError";
        case BrokerError::RateLimited: return "RateLimited";
        case BrokerError::CodeInvalid: return "CodeInvalid";
        case BrokerError::CodeNotFound: return "CodeNotFound";
        case BrokerError::CodeExpired: return "CodeExpired";
        case BrokerError::CodeAlreadyUsed: return "CodeAlreadyUsed";
        case BrokerError::PayloadTooLarge: return "PayloadTooLarge";
        case BrokerError::MalformedResponse: return "MalformedResponse";
        case BrokerError::ProtocolMismatch: return "ProtocolMismatch";
        case BrokerError::Aborted: return "Aborted";
    }
    return "Unknown";
}

// Empty tokens are kept, so stray hyphens fail: "red--fox" splits into "red", "" and "fox", and
// the empty word is refused, while a hyphen after three words makes a fourth token.
bool isValidPairingCode (const juce::String& code)
{
    juce::StringArray words;
    words.addTokens (code, "-", {});
    if (words.size() != 3)
        return false;
    for (const auto& word : words)
        if (! isCodeWord (word))
            return false;
    return true;
}

HttpRequest makeJsonPost (const juce::String& url, const juce::var& object)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = juce::JSON::toString (object, true);
    request.headers.set ("Content-Type", "application/json");
    return request;
}

bool makeBrokerHostRequest (const juce::String& base, const juce::String& offerSdp, const juce::String& previousCode, HttpRequest& request)
{
    if (base.isEmpty())
        return false;
    // The juce::var made from this pointer below takes shared ownership, so the object needs no
    // delete.
    auto* body = new juce::DynamicObject();
    body->setProperty ("offerSDP", offerSdp);
    // An empty or badly formed previous code is left out of the body instead of failing the
    // request.
    if (isValidPairingCode (previousCode))
        body->setProperty ("previousCode", previousCode);
    request = makeJsonPost (brokerUrl (base, "/pair/host"), juce::var (body));
    return true;
}

bool makeBrokerJoinRequest (const juce::String& base, const juce::String& code, const juce::String& answerSdp, HttpRequest& request)
{
    if (base.isEmpty())
        return false;
    auto* body = new juce::DynamicObject();
    body->setProperty ("code", code);
    // Leaving out the empty answer is what makes this a plain redeem of the code; with an answer,
    // the same path receives the joiner's reply.
    if (answerSdp.isNotEmpty())
        body->setProperty ("answerSDP", answerSdp);
    request = makeJsonPost (brokerUrl (base, "/pair/join"), juce::var (body));
    return true;
}

// The code goes into the query unescaped, so it must have passed isValidPairingCode, which admits
// just a..z and hyphens. brokerHostOffer gets its code from parseBrokerHostReply, which checks
// that.
bool makeBrokerPollRequest (const juce::String& base, const juce::String& code, HttpRequest& request)
{
    if (base.isEmpty())
        return false;
    request = HttpRequest();
    request.method = "GET";
    request.url = brokerUrl (base, "/pair/poll?code=" + code);
    return true;
}

BrokerError classifyBrokerResponse (const HttpResponse& response)
{
    if (response.transportFailed || response.status == 0)
        return BrokerError::NetworkError;
    if (response.status >= 200 && response.status <= 299)
        return BrokerError::None;

    // A known code in the body wins over the status, being more exact: a 404 naming "code_expired"
    // is CodeExpired, while a bare 404 is CodeNotFound. A body that is not an object yields void
    // members and falls through to the status.
    const auto object = replyObject (response);
    const auto& error = object["error"];
    if (error.isObject())
        if (const auto named = errorForCode (error["code"].toString()); named != BrokerError::None)
            return named;
    return errorForStatus (response.status);
}

BrokerHostReply parseBrokerHostReply (const HttpResponse& response)
{
    // The reply starts as MalformedResponse, so a 2xx answer without a valid code can return early
    // with the right error. The expiry is optional and does not make the reply malformed.
    BrokerHostReply reply;
    if (const auto error = classifyBrokerResponse (response); error != BrokerError::None)
    {
        reply.error = error;
        return reply;
    }
    const auto object = replyObject (response);
    const auto& code = object["code"];
    if (! object.isObject() || ! code.isString() || ! isValidPairingCode (code.toString()))
        return reply;
    reply.code = code.toString();
    reply.expiresAt = integerMember (object, "expiresAt");
    reply.error = BrokerError::None;
    return reply;
}

BrokerJoinReply parseBrokerJoinReply (const HttpResponse& response)
{
    BrokerJoinReply reply;
    if (const auto error = classifyBrokerResponse (response); error != BrokerError::None)
    {
        reply.error = error;
        return reply;
    }
    // A 2xx status alone is not enough: without a usable offer the reply keeps its initial
    // MalformedResponse. This holds for the submitted answer too, whose reply must carry the offer
    // again.
    const auto object = replyObject (response);
    if (! isAcceptableSdp (object["offerSDP"]))
        return reply;
    reply.offerSDP = object["offerSDP"].toString();
    reply.error = BrokerError::None;
    return reply;
}

BrokerPollReply parseBrokerPollReply (const HttpResponse& response)
{
    BrokerPollReply reply;
    // Tested before classification, because 204 is also a 2xx: it would pass as a success and then
    // be called malformed for having no answer.
    if (response.status == 204 && ! response.transportFailed)
    {
        reply.pending = true;
        return reply;
    }
    reply.error = classifyBrokerResponse (response);
    if (reply.error != BrokerError::None)
        return reply;
    const auto object = replyObject (response);
    if (! isAcceptableSdp (object["answerSDP"]))
    {
        // Set by hand, since a poll reply starts with None, unlike the host and join replies.
        reply.error = BrokerError::MalformedResponse;
        return reply;
    }
    reply.answerSDP = object["answerSDP"].toString();
    reply.answered = true;
    return reply;
}

// Returns the last response even when it is still transient, leaving the caller to classify it. An
// abort is flagged apart, because the response then holds merely the failure that led to the wait.
BrokerSendResult sendBrokerRequestWithRetry (const HttpRequest& request, const HttpTransport& transport,
                                             const BrokerRetryPolicy& policy, const BrokerSleep& sleep,
                                             const BrokerJitter& jitter)
{
    BrokerSendResult result;
    const auto attempts = std::max (policy.attempts, 1);
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        result.response = callTransport (transport, request);
        ++result.attempts;
        // The last attempt returns without a wait, so the default four attempts sleep at most
        // three times.
        if (! isTransient (result.response) || attempt + 1 >= attempts)
            return result;
        const auto delay = retryDelayMs (policy, attempt, jitter);
        if (sleep && ! sleep (delay))
        {
            result.aborted = true;
            return result;
        }
    }
    return result;
}

// Runs the whole host side on the calling thread and returns when the exchange is over. Once a
// code is published, later failures still leave code and expiresAt in the outcome.
BrokerHostOutcome brokerHostOffer (const juce::String& base, const juce::String& offerSdp, const HttpTransport& transport,
                                   const BrokerRetryPolicy& policy, const BrokerSleep& sleep, const BrokerJitter& jitter,
                                   const BrokerPublished& onPublished, const BrokerClock& clock,
                                   const juce::String& previousCode)
{
    BrokerHostOutcome outcome;
    HttpRequest hostRequest;
    if (! makeBrokerHostRequest (base, offerSdp, previousCode, hostRequest))
        return outcome;
    // Checked before anything is sent, so an oversized offer costs no request.
    if (utf8Size (offerSdp) > maxBrokerSdpBytes)
    {
        outcome.error = BrokerError::PayloadTooLarge;
        return outcome;
    }

    const auto sent = sendBrokerRequestWithRetry (hostRequest, transport, policy, sleep, jitter);
    if (sent.aborted)
    {
        outcome.error = BrokerError::Aborted;
        return outcome;
    }
    const auto hosted = parseBrokerHostReply (sent.response);
    if (hosted.error != BrokerError::None)
    {
        outcome.error = hosted.error;
        return outcome;
    }

    const auto now = [&clock] { return clock ? clock() : juce::Time::currentTimeMillis(); };
    outcome.code = hosted.code;
    // No code lives longer than the service keeps one: a later time would have the host poll on
    // for a code nobody can use.
    const int64_t longest = now() + defaultCodeLifetimeMs;
    outcome.expiresAt = hosted.expiresAt >= 1 ? std::min<int64_t> (hosted.expiresAt, longest) : longest;
    // Called before the first poll, so that the code can be passed on while this function is still
    // waiting for the answer.
    if (onPublished)
        onPublished (outcome.code, outcome.expiresAt);

    HttpRequest pollRequest;
    // The result needs no check: an empty base, its one cause of failure, already returned above.
    makeBrokerPollRequest (base, outcome.code, pollRequest);
    int softErrors = 0;
    for (;;)
    {
        if (clock && clock() >= outcome.expiresAt)
        {
            outcome.error = BrokerError::CodeExpired;
            return outcome;
        }

        // Sent without the retry helper, whose back-off would stretch the poll interval; the loop
        // tolerates short failures itself.
        const auto polled = parseBrokerPollReply (callTransport (transport, pollRequest));
        if (polled.answered)
        {
            outcome.answerSDP = polled.answerSDP;
            outcome.error = BrokerError::None;
            return outcome;
        }
        // Just failures in a row count: nine soft errors followed by a 204 start again from 0,
        // while a tenth in a row ends the exchange with that error. Errors such as CodeExpired end
        // it at once.
        if (polled.pending)
            softErrors = 0;
        else if (polled.error == BrokerError::NetworkError || polled.error == BrokerError::ServerError
                 || polled.error == BrokerError::RateLimited)
        {
            if (++softErrors >= maxConsecutiveSoftPollErrors)
            {
                outcome.error = polled.error;
                return outcome;
            }
        }
        else
        {
            outcome.error = polled.error;
            return outcome;
        }

        if (sleep && ! sleep (brokerPollIntervalMs))
        {
            outcome.error = BrokerError::Aborted;
            return outcome;
        }
    }
}

BrokerJoinOutcome brokerJoinWithCodeRequest (const juce::String& base, const juce::String& code, const HttpTransport& transport,
                                             const BrokerRetryPolicy& policy, const BrokerSleep& sleep, const BrokerJitter& jitter)
{
    BrokerJoinOutcome outcome;
    // Tested before the code, so a missing base reports NotConfigured even when the code is bad
    // too.
    if (base.isEmpty())
        return outcome;
    if (! isValidPairingCode (code))
    {
        outcome.error = BrokerError::CodeInvalid;
        return outcome;
    }
    return sendJoin (base, code, {}, transport, policy, sleep, jitter);
}

BrokerJoinOutcome brokerSubmitAnswer (const juce::String& base, const juce::String& code, const juce::String& answerSdp,
                                      const HttpTransport& transport, const BrokerRetryPolicy& policy,
                                      const BrokerSleep& sleep, const BrokerJitter& jitter)
{
    BrokerJoinOutcome outcome;
    if (base.isEmpty())
        return outcome;
    if (! isValidPairingCode (code))
        outcome.error = BrokerError::CodeInvalid;
    else if (answerSdp.isEmpty())
        outcome.error = BrokerError::ProtocolMismatch;
    else if (utf8Size (answerSdp) > maxBrokerSdpBytes)
        outcome.error = BrokerError::PayloadTooLarge;
    else
        return sendJoin (base, code, answerSdp, transport, policy, sleep, jitter);
    return outcome;
}

BrokerJitter makeBrokerJitter()
{
    // Copies of the returned function share this one generator through the pointer, so a copy
    // continues the sequence instead of repeating it. juce::Random takes no lock, so draw from one
    // thread at a time.
    auto random = std::make_shared<juce::Random> (juce::int64 (juce::Time::getHighResolutionTicks()));
    return [random] { return random->nextDouble(); };
}
} // namespace gantrook::rewrite::engine
