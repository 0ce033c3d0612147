#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace gantrook::rewrite::engine
{
/** A relay (TURN) server with its short-lived credentials. */
struct RelayServer
{
    std::string hostPort; // host, a colon and the port; no scheme, no query
    std::string username;
    std::string credential;
};

/** What a process's environment says about ICE, for runs kept on one machine or one studio
    network without the internet: VANTROPE_ICE_SERVERS replaces the built-in STUN server with the
    STUN URLs it lists, separated by spaces or commas ("none": no server at all), and
    VANTROPE_ICE_BIND_ADDRESS gathers candidates on that one local IPv4 address. A value that
    cannot be used is ignored, as if it were not set. */
struct IceEnvironment
{
    std::optional<std::vector<std::string>> stunUrls;
    std::optional<std::string> bindAddress;

    static IceEnvironment from (const juce::String& servers, const juce::String& bindAddress);
    /** Read once from this process's environment, then kept. */
    static const IceEnvironment& ofThisProcess();
};

/** The ICE servers of one connection attempt. A plain value: copied or moved between
    threads, never shared. */
struct IceConfig
{
    static constexpr const char* builtInStunHost = "stun.cloudflare.com";
    static constexpr const char* stunPort = "3478";
    /** A reply names a handful of relays at most; the rest are skipped. */
    static constexpr size_t maxRelays = 6;
    static constexpr size_t maxCredentialBytes = 512;

    std::vector<std::string> urls; // handed to the WebRTC layer as they are
    std::vector<RelayServer> relays;
    bool relayOnly = false; // only relayed candidates may be used

    /** The built-in public STUN server and nothing else, unless this process's environment
        names other STUN servers. */
    static IceConfig defaults();
    static IceConfig defaultsUnder (const IceEnvironment& environment);

    /** Reads one ICE server URL. "stun:"/"stuns:" URLs clear isRelay; "turn:"/"turns:" URLs
        and bare "host:port" texts are relays. Web URLs ("http", "https", "ws", "wss" or any
        scheme followed by "://") and URLs without an address are refused. The address is
        what follows the scheme, without its query. */
    static bool isValidServerUrl (const std::string& url, bool& isRelay, std::string& address);

    /** Reads the "iceServers" array of a relay-credential reply into out. False, leaving out
        alone, when the reply is not an object with that array or an element is not an object.
        Relay URLs that are refused, whose address is unusable or not public (private, link-local,
        carrier-grade NAT, unspecified, multicast; loopback unless allowLoopbackRelays), whose
        user name or credential is longer than maxCredentialBytes, or that come after the first
        maxRelays are counted in skipped; STUN URLs are ignored without counting. User names and
        credentials are cleaned of control, format and separator characters. */
    static bool fromJson (const juce::var& reply, IceConfig& out, int* skipped = nullptr, bool allowLoopbackRelays = false);

    /** The configuration restricted to relayed candidates when it has relay servers. */
    static IceConfig asRelayFirst (IceConfig config);
};

/** Splits a relay address into host and port: "host:port" or "[IPv6]:port", a non-empty
    host and a decimal port from 1 to 65535. False when the address is not usable. */
bool splitRelayAddress (const std::string& hostPort, std::string& host, std::string& port);
} // namespace gantrook::rewrite::engine
