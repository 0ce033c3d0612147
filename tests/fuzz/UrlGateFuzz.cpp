/*
 * Puts the same text to the URL gate twice, with loopback refused and then allowed, and checks the
 * two answers against each other. The host of an accepted URL is then checked for its form and,
 * when numeric, its address range.
 */
#include "FuzzCheck.h"

#include <base/Utf8.h>
#include <engine/web/UrlSafety.h>

using namespace gantrook::rewrite;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (! isWellFormedUtf8 (data, size))
        return 0; // text reaches the gate only as a well-formed string
    const auto url = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), int (size));
    const bool strict = net::isSafeUrl (url, false);
    const bool loopbackAllowed = net::isSafeUrl (url, true);

    // Allowing loopback http only ever widens the gate, and only for http.
    fuzzRequire (! strict || loopbackAllowed);
    fuzzRequire (strict == loopbackAllowed || url.startsWithIgnoreCase ("http://"));
    if (! loopbackAllowed)
        return 0;

    fuzzRequire (url.startsWithIgnoreCase ("https://") || url.startsWithIgnoreCase ("http://"));
    const auto host = net::urlHost (url);
    fuzzRequire (host.isNotEmpty() && host == host.toLowerCase());
    fuzzRequire (host.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-_.:"));

    std::uint32_t address = 0;
    if (net::parseDottedQuad (host, address))
        fuzzRequire (url.startsWithIgnoreCase ("http://") ? (address >> 24) == 127 : ! net::isPrivateIpv4 (address));
    return 0;
}
