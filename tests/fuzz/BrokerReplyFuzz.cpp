/*
 * Turns the input into one broker response and hands it to the classifier and to the host, join
 * and poll parsers, trapping when a result breaks its own rules. All of them read the same
 * response, so each result is checked against one status, failure flag and body.
 */
#include "FuzzCheck.h"

#include <base/Utf8.h>
#include <engine/connectivity/BrokerClient.h>

using namespace gantrook::rewrite::engine;

namespace
{
int statusFrom (uint8_t selector)
{
    // The selector wraps around the 15 entries: byte 17 gives index 2, status 201. The top bit
    // counts too, so 0x80 gives index 8, status 410, together with a failed transport.
    static const int statuses[] = { 0, 200, 201, 204, 302, 400, 404, 409, 410, 413, 429, 500, 503, 599, 101 };
    return statuses[selector % std::size (statuses)];
}

bool isKnown (BrokerError error)
{
    return juce::String (brokerErrorName (error)) != "Unknown";
}

bool sdpFits (const juce::String& sdp)
{
    return sdp.getNumBytesAsUTF8() >= 1 && sdp.getNumBytesAsUTF8() <= size_t (maxBrokerSdpBytes);
}
} // namespace

// The first byte picks the status and whether the transport failed; the rest is the reply body.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0 || ! gantrook::rewrite::isWellFormedUtf8 (data + 1, size - 1))
        return 0; // the transport hands out only well-formed text
    HttpResponse response;
    response.status = statusFrom (data[0]);
    response.transportFailed = (data[0] & 0x80) != 0;
    response.body = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + 1), int (size - 1));

    const auto classified = classifyBrokerResponse (response);
    fuzzRequire (isKnown (classified) && classified != BrokerError::Aborted && classified != BrokerError::NotConfigured);
    // Success depends on the transport and the status alone, whatever the body holds. Status 204
    // counts as success and 302 does not.
    fuzzRequire ((classified == BrokerError::None) == (! response.transportFailed && response.status >= 200 && response.status <= 299));

    const auto host = parseBrokerHostReply (response);
    fuzzRequire (host.error != BrokerError::None || isValidPairingCode (host.code));
    // A code comes only with success: every error must leave it empty.
    fuzzRequire (host.error == BrokerError::None || host.code.isEmpty());

    const auto join = parseBrokerJoinReply (response);
    fuzzRequire (join.error != BrokerError::None || sdpFits (join.offerSDP));

    const auto poll = parseBrokerPollReply (response);
    fuzzRequire (! poll.answered || (poll.error == BrokerError::None && sdpFits (poll.answerSDP)));
    // Pending belongs to a delivered 204 alone, and a poll can't be pending and answered at once.
    fuzzRequire (! poll.pending || (response.status == 204 && ! response.transportFailed && ! poll.answered));
    return 0;
}
