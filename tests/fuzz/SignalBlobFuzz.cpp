/*
 * Decodes any well-formed text as a signal blob and requires an accepted one to survive encoding
 * and a second decoding with its type and SDP unchanged.
 */
#include "FuzzCheck.h"

#include <base/Utf8.h>
#include <engine/connectivity/SignalBlob.h>

using namespace gantrook::rewrite;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Pasted and received texts reach the decoder as strings, which hold well-formed text only.
    if (! isWellFormedUtf8 (data, size))
        return 0;

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (size));
    // Both results are dropped: these calls only have to return, whatever the text.
    isAcceptableInboundSdp (text);
    isAcceptableInboundCandidate (text);

    const auto blob = decodeSignalBlob (text);
    // An empty SDP marks a refused text.
    if (blob.sdp.isEmpty())
    {
        fuzzRequire (blob.type.isEmpty());
        return 0;
    }

    fuzzRequire (isAcceptableInboundSdp (blob.sdp));
    fuzzRequire (! blob.type.containsChar ('|'));

    const auto again = decodeSignalBlob (encodeSignalBlob (blob.type, blob.sdp));
    fuzzRequire (again.type == blob.type && again.sdp == blob.sdp);
    return 0;
}
