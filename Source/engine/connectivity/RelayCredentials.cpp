/*
 * Asks the cloud API for relay servers and turns its reply into a RelayFetchResult.
 * requestRelayCredentials builds the request, checks its URL, sends it, and sorts the answer by
 * status and error code; refusals about relay count or quota are recognised from the JSON body.
 * Text and numbers taken from a refusal are bounded before they enter the result. relayBlockFor
 * then reduces a result to what the owner is told.
 */
#include "RelayCredentials.h"

#include <base/DiagnosticsLog.h>
#include <base/OutsideText.h>
#include <engine/web/UntrustedJson.h>
#include <engine/web/UrlSafety.h>

#include <algorithm>
#include <atomic>
#include <optional>

namespace gantrook::rewrite::engine
{
namespace
{
// Trailing slashes go first, so a base ending in two of them still yields a single slash before
// the path.
juce::String turnUrlFor (juce::String base)
{
    while (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);
    return base + "/v1/turn";
}

// The order of the names is their priority; a value that is empty or not a string is passed over
// for the next one.
juce::String firstNonEmptyLabel (const juce::var& holder)
{
    for (const auto* name : { "machineLabel", "label", "name", "deviceName" })
        if (const auto& value = holder[name]; value.isString() && value.toString().isNotEmpty())
            return value.toString();
    return {};
}

// Accepts plain strings and objects with a label, mixed in one list. Anything but an array gives
// an empty list.
juce::StringArray holdersFrom (const juce::var& list)
{
    juce::StringArray holders;
    if (const auto* items = list.getArray())
        for (const auto& item : *items)
        {
            // Counts the labels kept, not the items seen, so blank or unusable items do not use up
            // the eight places.
            if (holders.size() >= maxRelayHolders)
                break;
            const auto text = item.isString() ? item.toString() : item.isObject() ? firstNonEmptyLabel (item) : juce::String();
            if (const auto clean = sanitiseRelayLabel (text); clean.isNotEmpty())
                holders.add (clean);
        }
    return holders;
}

// Gives a whole number from 0 to 64, where 0 means not stated. 200 becomes 64 and 2.9 becomes 2,
// while text such as "5" gives 0.
int32_t clampedRelayCount (const juce::var& value)
{
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return 0;
    const auto number = static_cast<double> (value);
    // Written as a negated comparison so that NaN is rejected along with zero and negatives.
    if (! (number > 0.0))
        return 0;
    // The limit is applied while the value is still a double, because casting one too large for
    // int32_t is undefined.
    return static_cast<int32_t> (std::min (number, static_cast<double> (maxConcurrentRelaysCeiling)));
}

bool errorCodeIs (const juce::var& reply, const char* code)
{
    const auto& error = reply["error"];
    return reply.isObject() && error.isObject() && error["code"].toString() == code;
}

// The details may sit at the top of the reply or inside its error object. Each field falls back on
// its own, so the count can come from one place and the holders from the other.
RelayFetchResult tooManyRelays (const juce::var& reply)
{
    const auto& error = reply["error"];
    RelayFetchResult result;
    result.code = RelayFetchCode::TooManyRelays;
    result.maxConcurrentRelays = clampedRelayCount (reply["maxConcurrentRelays"]);
    if (result.maxConcurrentRelays == 0)
        result.maxConcurrentRelays = clampedRelayCount (error["maxConcurrentRelays"]);
    result.relayHolders = holdersFrom (reply["relayHolders"]);
    if (result.relayHolders.isEmpty())
        result.relayHolders = holdersFrom (error["relayHolders"]);
    return result;
}

bool carriesRelayScope (const juce::var& reply)
{
    const auto scopeIn = [] (const juce::var& object) {
        const auto& scope = object["relayQuotaScope"];
        return scope.isString() ? std::optional<juce::String> (scope.toString()) : std::nullopt;
    };
    // A scope string at the top level decides alone, even when it names something else; the error
    // object is consulted only if there is none.
    const auto scope = scopeIn (reply).has_value() ? scopeIn (reply) : scopeIn (reply["error"]);
    return scope.has_value() && *scope == relayQuotaScope;
}

// The relay layer speaks TURN over UDP only; a "turns:" entry is still used, but over UDP, and
// whoever reads the log should know the TLS leg the service offered is not taken.
void noteTlsRelayNotUsed (const juce::var& reply)
{
    // Shared by all calls in the process. The early load saves turning the server list into text
    // again, and the exchange below lets one caller log if two threads arrive together.
    static std::atomic<bool> noted { false };
    if (noted.load())
        return;
    const auto text = juce::JSON::toString (reply["iceServers"], true);
    if (text.containsIgnoreCase ("\"turns:") && ! noted.exchange (true))
        logDiagnostic ("PAIR: relay reply lists turns: servers - TLS relaying is not used; those relays are reached over UDP");
}

RelayFetchResult withCode (RelayFetchCode code)
{
    RelayFetchResult result;
    result.code = code;
    return result;
}
} // namespace

juce::String sanitiseRelayLabel (const juce::String& label)
{
    // The first cut, at 192 code points, bounds the work of the filter. The second applies the
    // real limit, and trimming comes last because that cut can leave a space at the end.
    return cleanOutsideText (label.substring (0, 4 * maxRelayLabelCodePoints)).substring (0, maxRelayLabelCodePoints).trim();
}

// The order of the checks matters: a refusal must be recognised before the general test for a
// status outside 200 to 299, which turns everything left over into Failed.
RelayFetchResult requestRelayCredentials (const juce::String& cloudBase, const juce::String& credential,
                                          const HttpTransport& transport, CancelPredicate cancel)
{
    if (cloudBase.isEmpty())
        return withCode (RelayFetchCode::NotConfigured);

    HttpRequest request;
    request.method = "GET";
    request.url = turnUrlFor (cloudBase);
    request.cancel = std::move (cancel);
    if (credential.isNotEmpty())
        request.headers.set ("Authorization", "Bearer " + credential);

    // Checked before the transport is called, so the credential does not leave for a rejected URL.
    // A missing transport is reported with the same code.
    if (! net::isSafeUrl (request.url, false) || ! transport)
        return withCode (RelayFetchCode::UnsafeUrl);

    const auto response = transport (request);
    const auto status = response.status;
    if (response.transportFailed || status == 0 || status >= 500)
        return withCode (RelayFetchCode::Failed);
    if (status == 401 || status == 403)
        return withCode (RelayFetchCode::Unauthorised);

    // Parsed before success is established, since the 409 and 429 refusals carry their details in
    // the body.
    const auto reply = parseUntrustedJson (response.body);
    if (status == 409 && errorCodeIs (reply, "relay_concurrency_exceeded"))
        return tooManyRelays (reply);
    // A 429 about another quota lacks the relay scope and falls through to Failed, which
    // relayBlockFor does not report as a refusal.
    if (status == 429 && errorCodeIs (reply, "relay_quota_exceeded") && carriesRelayScope (reply))
        return withCode (RelayFetchCode::QuotaExhausted);
    if (status < 200 || status > 299)
        return withCode (RelayFetchCode::Failed);

    RelayFetchResult result;
    int skipped = 0;
    // A relay on this very machine is believed only from a service on this machine.
    const bool allowLoopbackRelays = net::isLoopbackHost (net::urlHost (cloudBase));
    if (! IceConfig::fromJson (reply, result.ice, &skipped, allowLoopbackRelays))
        return withCode (RelayFetchCode::Unusable);
    if (skipped > 0)
        logDiagnostic ("PAIR: relay reply: " + juce::String (skipped) + " relay entries skipped (unusable, not public, or beyond "
                       + juce::String ((int) IceConfig::maxRelays) + " relays); " + juce::String ((int) result.ice.relays.size())
                       + " kept");
    noteTlsRelayNotUsed (reply);
    result.code = RelayFetchCode::Ok;
    result.skipped = skipped;
    return result;
}

// Codes without a case of their own keep the default NoRelay. The limit and holders are copied
// only for TooManyRelays, the one code that fills them.
RelayBlock relayBlockFor (const RelayFetchResult& result)
{
    RelayBlock block;
    switch (result.code)
    {
        case RelayFetchCode::Unauthorised: block.kind = RelayBlock::Unauthorised; break;
        case RelayFetchCode::QuotaExhausted: block.kind = RelayBlock::QuotaExhausted; break;
        case RelayFetchCode::TooManyRelays:
            block.kind = RelayBlock::TooManyRelays;
            block.maxConcurrentRelays = result.maxConcurrentRelays;
            block.relayHolders = result.relayHolders;
            break;
        default: break;
    }
    return block;
}
} // namespace gantrook::rewrite::engine
