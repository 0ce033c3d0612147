#pragma once

#include <engine/web/HttpTypes.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace gantrook::rewrite::engine
{
enum class BrokerError
{
    None = 0,
    NotConfigured = 1,
    NetworkError = 2,
    ServerError = 3,
    RateLimited = 4,
    CodeInvalid = 5,
    CodeNotFound = 6,
    CodeExpired = 7,
    CodeAlreadyUsed = 8,
    PayloadTooLarge = 9,
    MalformedResponse = 10,
    ProtocolMismatch = 11,
    Aborted = 12,
};

const char* brokerErrorName (BrokerError error);

/** Waits ms milliseconds; false when the wait was cut short and the exchange must stop. */
using BrokerSleep = std::function<bool (int ms)>;
/** A number from 0 to 1 that spreads retries of many clients apart. */
using BrokerJitter = std::function<double()>;
/** Milliseconds since the Unix epoch. */
using BrokerClock = std::function<std::int64_t()>;
using BrokerPublished = std::function<void (const juce::String& code, std::int64_t expiresAt)>;

/** The largest offer or answer this client sends or accepts, in UTF-8 bytes. */
inline constexpr int maxBrokerSdpBytes = 16384;
inline constexpr std::int64_t defaultCodeLifetimeMs = 3600000;
inline constexpr int brokerPollIntervalMs = 1000;
inline constexpr int maxConsecutiveSoftPollErrors = 10;

struct BrokerRetryPolicy
{
    int attempts = 4;
    int baseDelayMs = 1000;
    int maxDelayMs = 30000;
};

struct BrokerSendResult
{
    HttpResponse response;
    int attempts = 0;
    bool aborted = false;
};

struct BrokerHostReply
{
    BrokerError error = BrokerError::MalformedResponse;
    juce::String code;
    std::int64_t expiresAt = 0;
};

struct BrokerJoinReply
{
    BrokerError error = BrokerError::MalformedResponse;
    juce::String offerSDP;
};

struct BrokerPollReply
{
    BrokerError error = BrokerError::None;
    bool answered = false;
    bool pending = false;
    juce::String answerSDP;
};

struct BrokerHostOutcome
{
    BrokerError error = BrokerError::NotConfigured;
    juce::String code;
    std::int64_t expiresAt = 0;
    juce::String answerSDP;
};

struct BrokerJoinOutcome
{
    BrokerError error = BrokerError::NotConfigured;
    juce::String offerSDP;
};

/** Three words of 3 to 12 lower-case letters a..z joined by single hyphens. */
bool isValidPairingCode (const juce::String& code);

HttpRequest makeJsonPost (const juce::String& url, const juce::var& object);

bool makeBrokerHostRequest (const juce::String& base, const juce::String& offerSdp, const juce::String& previousCode, HttpRequest& request);
bool makeBrokerJoinRequest (const juce::String& base, const juce::String& code, const juce::String& answerSdp, HttpRequest& request);
bool makeBrokerPollRequest (const juce::String& base, const juce::String& code, HttpRequest& request);

BrokerError classifyBrokerResponse (const HttpResponse& response);
BrokerHostReply parseBrokerHostReply (const HttpResponse& response);
BrokerJoinReply parseBrokerJoinReply (const HttpResponse& response);
BrokerPollReply parseBrokerPollReply (const HttpResponse& response);

/** Retries network failures, 429 and 5xx with exponential back-off and jitter; any other answer
    ends at once. */
BrokerSendResult sendBrokerRequestWithRetry (const HttpRequest& request, const HttpTransport& transport,
                                             const BrokerRetryPolicy& policy, const BrokerSleep& sleep,
                                             const BrokerJitter& jitter);

/** Parks the offer, reports the code through onPublished, then polls once a second until the
    answer arrives, the code expires, an error ends it or the sleep is cut short. */
BrokerHostOutcome brokerHostOffer (const juce::String& base, const juce::String& offerSdp, const HttpTransport& transport,
                                   const BrokerRetryPolicy& policy, const BrokerSleep& sleep, const BrokerJitter& jitter,
                                   const BrokerPublished& onPublished, const BrokerClock& clock,
                                   const juce::String& previousCode);

/** Redeems a code for the host's offer. */
BrokerJoinOutcome brokerJoinWithCodeRequest (const juce::String& base, const juce::String& code, const HttpTransport& transport,
                                             const BrokerRetryPolicy& policy, const BrokerSleep& sleep, const BrokerJitter& jitter);

/** Posts the joiner's answer for a redeemed code; the reply carries the host's offer again. */
BrokerJoinOutcome brokerSubmitAnswer (const juce::String& base, const juce::String& code, const juce::String& answerSdp,
                                      const HttpTransport& transport, const BrokerRetryPolicy& policy,
                                      const BrokerSleep& sleep, const BrokerJitter& jitter);

/** A jitter source seeded from the high-resolution counter, one per exchange. */
BrokerJitter makeBrokerJitter();
} // namespace gantrook::rewrite::engine
