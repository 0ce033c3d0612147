#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace gantrook::rewrite::net
{
/** True when the URL may be contacted: https to a host name or a public address, or plain http to
    this machine when allowLoopbackHttp is set. Judges the text alone and never resolves a name. */
bool isSafeUrl (const juce::String& url, bool allowLoopbackHttp);

/** The host as the gate sees it (lower case, brackets removed; user information and port left
    out); empty when the URL has no scheme or no authority. */
juce::String urlHost (const juce::String& url);

/** A strict dotted quad: four decimal pieces of 1 to 3 digits, no leading zero, each at most 255. */
bool parseDottedQuad (const juce::String& text, std::uint32_t& address);

/** 0/8, 10/8, 127/8, 169.254/16, 172.16/12 and 192.168/16. */
bool isPrivateIpv4 (std::uint32_t address);

/** A unicast address routed on the public internet: not private, nor carrier-grade NAT
    (100.64/10), benchmarking (198.18/15), multicast (224/4), reserved (240/4) or broadcast. */
bool isPublicIpv4 (std::uint32_t address);

/** A host (lower or upper case, one trailing root dot allowed, IPv6 without brackets) that may be
    contacted over the internet: a plain name other than the cloud metadata names and names under
    "localhost", or a public address; IPv6 forms that carry an IPv4 address are judged by it. */
bool isPublicHost (const juce::String& host);

/** "localhost", "::1" or an address in 127/8, a trailing root dot allowed. */
bool isLoopbackHost (const juce::String& host);

/** Colon-separated groups of 1 to 4 hex digits, the last piece optionally a dotted quad (two
    groups); an empty text gives no groups. */
bool parseIpv6Groups (const juce::String& text, std::vector<std::uint16_t>& groups);
} // namespace gantrook::rewrite::net
