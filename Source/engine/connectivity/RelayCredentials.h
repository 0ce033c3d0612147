#pragma once

#include "IceConfig.h"

#include <engine/web/HttpTypes.h>

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite::engine
{
enum class RelayFetchCode : int32_t
{
    Ok = 0,
    NotConfigured = 1,
    Unauthorised = 3,
    Failed = 4,
    Unusable = 5,
    UnsafeUrl = 6,
    TooManyRelays = 7,
    QuotaExhausted = 8,
};

/** The outcome of one relay-credential request; a plain value handed between threads. */
struct RelayFetchResult
{
    RelayFetchCode code = RelayFetchCode::NotConfigured;
    IceConfig ice = IceConfig::defaults();
    int32_t skipped = 0;
    int32_t maxConcurrentRelays = 0; // TooManyRelays only
    juce::StringArray relayHolders;  // TooManyRelays only
};

/** What the owning processor hears when pairing had to go on without a relay. */
struct RelayBlock
{
    enum Kind : int32_t
    {
        NoRelay = 1,
        TooManyRelays = 2,
        Unauthorised = 3,
        QuotaExhausted = 4,
    };

    int32_t kind = NoRelay;
    int32_t maxConcurrentRelays = 0;
    juce::StringArray relayHolders;
};

/** The word a quota refusal carries in "relayQuotaScope" when it is about relay time. */
inline constexpr const char* relayQuotaScope = "relay";
inline constexpr int maxRelayHolders = 8;
inline constexpr int maxRelayLabelCodePoints = 48;
inline constexpr int maxConcurrentRelaysCeiling = 64;

/** Asks the cloud API for short-lived relay servers. Blocks on the transport until it answers or
    cancel says to stop; touches no shared state, so it runs on any worker thread. */
RelayFetchResult requestRelayCredentials (const juce::String& cloudBase, const juce::String& credential,
                                          const HttpTransport& transport, CancelPredicate cancel = {});

/** A device label from outside, made safe to show: no control characters, at most 48 code
    points, trimmed. */
juce::String sanitiseRelayLabel (const juce::String& label);

/** How a failed fetch is reported; NoRelay for outcomes that are not refusals. */
RelayBlock relayBlockFor (const RelayFetchResult& result);
} // namespace gantrook::rewrite::engine
