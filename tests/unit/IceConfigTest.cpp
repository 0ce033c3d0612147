/*
 * Checks how connection servers are chosen: built-in defaults, overrides from the environment, and
 * a JSON reply that supplies relays with credentials. A server URL is first classified and
 * stripped to its address, and a relay address must then split into host and port before it is
 * usable. STUN servers are kept as whole URLs in one list, relays as host, port and credentials in
 * another. The tests work on text and values alone and contact no server.
 */
#include <engine/connectivity/IceConfig.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
// A parse failure is recorded but does not stop the test, so the caller then goes on with whatever
// the reply holds.
juce::var parsed (const char* json)
{
    juce::var reply;
    EXPECT_TRUE (juce::JSON::parse (juce::String (json), reply).wasOk()) << json;
    return reply;
}

// Reduces the relays to their addresses in list order, so one comparison checks both the count and
// the order.
std::vector<std::string> hostPortsOf (const IceConfig& config)
{
    std::vector<std::string> found;
    for (const auto& relay : config.relays)
        found.push_back (relay.hostPort);
    return found;
}
} // namespace

TEST (IceConfig, DefaultsHoldOnlyTheBuiltInStunServerOnPort3478)
{
    const auto config = IceConfig::defaults();
    EXPECT_EQ (config.urls, std::vector<std::string> { std::string ("stun:") + IceConfig::builtInStunHost + ":3478" });
    EXPECT_TRUE (config.relays.empty());
    EXPECT_FALSE (config.relayOnly);
}

TEST (IceConfig, TheEnvironmentReplacesTheBuiltInStunServerOnlyWithUsableServers)
{
    // This is also the expected fallback whenever the environment text yields no usable server.
    const std::vector<std::string> builtIn { std::string ("stun:") + IceConfig::builtInStunHost + ":3478" };
    struct EnvironmentCase
    {
        const char* servers;
        std::vector<std::string> urls;
    };
    // Empty text and "none" differ: the first keeps the built-in server, the second leaves no
    // server at all. Servers may be separated by commas or spaces. An unusable entry is dropped on
    // its own when a usable one remains, as in the mixed TURN and STUN row, but if nothing usable
    // is left the built-in server returns.
    const EnvironmentCase cases[] = {
        { "", builtIn },
        { "   ", builtIn },
        { "none", {} },
        { " NONE ", {} },
        { "stun:127.0.0.1:3478", { "stun:127.0.0.1:3478" } },
        { "stun:127.0.0.1:3478, stun:[::1]:3479", { "stun:127.0.0.1:3478", "stun:[::1]:3479" } },
        { "turn:127.0.0.1:3478 stun:127.0.0.1:3478", { "stun:127.0.0.1:3478" } }, // relays come with credentials only
        { "https://example.com", builtIn },
        { "turn:127.0.0.1:3478", builtIn },
    };
    // The second argument is the bind address text, left empty here because it plays no part in
    // the server list.
    for (const auto& c : cases)
        EXPECT_EQ (IceConfig::defaultsUnder (IceEnvironment::from (c.servers, {})).urls, c.urls) << "'" << c.servers << "'";
}

TEST (IceConfig, TheEnvironmentBindsCandidatesOnlyToAnIpv4Address)
{
    struct BindCase
    {
        const char* text;
        std::optional<std::string> bound;
    };
    // The whole trimmed text must be an IPv4 address. Host names are not resolved, 256 is out of
    // range for a part, and trailing text rejects the value instead of being cut off.
    const BindCase cases[] = {
        { "", std::nullopt },
        { "127.0.0.1", std::string ("127.0.0.1") },
        { " 10.0.0.2 ", std::string ("10.0.0.2") },
        { "localhost", std::nullopt },
        { "127.0.0.256", std::nullopt },
        { "127.0.0.1; rm -rf /", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (IceEnvironment::from ({}, c.text).bindAddress, c.bound) << "'" << c.text << "'";
}

TEST (IceConfig, ServerUrlsFollowTheParsingTable)
{
    // The address is what remains once the scheme, any query and the surrounding spaces are
    // removed. It is meaningful only for valid rows.
    struct UrlCase
    {
        const char* url;
        bool valid;
        bool isRelay;
        const char* address;
    };

    // Schemes are matched without regard to case, and text without a scheme counts as a relay. Web
    // schemes must be refused by name, since "http:relay.example.net" otherwise has the shape of a
    // host and port. A missing port, or even a missing host as in ":3478", still passes at this
    // stage; splitRelayAddress is the step that refuses them.
    const UrlCase cases[] = {
        { "TURN:relay.example.net:3478?transport=udp", true, true, "relay.example.net:3478" },
        { "turns:relay.example.net:5349", true, true, "relay.example.net:5349" },
        { "  turn:10.0.0.1:3478  ", true, true, "10.0.0.1:3478" },
        { "stun:stun.example.net:3478", true, false, "stun.example.net:3478" },
        { "STUNS:stun.example.net:5349?x=1", true, false, "stun.example.net:5349" },
        { "relay.example.net:3478", true, true, "relay.example.net:3478" },
        { "relay.example.net", true, true, "relay.example.net" },
        { "relay.example.net?transport=tcp", true, true, "relay.example.net" },
        { "http:relay.example.net", false, false, "" },
        { "HTTPS:relay.example.net:443", false, false, "" },
        { "ws:relay.example.net:80", false, false, "" },
        { "wss:relay.example.net:443", false, false, "" },
        { "ftp://relay.example.net:3478", false, false, "" },
        { "turn:", false, false, "" },
        { "turn:?transport=udp", false, false, "" },
        { "   ", false, false, "" },
        { ":3478", true, true, ":3478" },
    };

    for (const auto& c : cases)
    {
        // Starting from the opposite of the expected flag makes a result that was never written
        // fail the check. The marker text does the same for the address and also shows that a
        // refused URL leaves it alone.
        bool isRelay = ! c.isRelay;
        std::string address = "untouched";
        EXPECT_EQ (IceConfig::isValidServerUrl (c.url, isRelay, address), c.valid) << c.url;
        if (c.valid)
        {
            EXPECT_EQ (isRelay, c.isRelay) << c.url;
            EXPECT_EQ (address, c.address) << c.url;
        }
        else
        {
            EXPECT_EQ (address, "untouched") << c.url;
        }
    }
}

TEST (IceConfig, RelayAddressesNeedAHostAndAPort)
{
    struct AddressCase
    {
        const char* hostPort;
        bool usable;
        const char* host;
        const char* port;
    };

    // Ports from 1 to 65535 are accepted, so "000" fails as zero although it consists of digits.
    // The brackets around an IPv6 host are required in pairs and removed from the result:
    // "[::1]:3478" gives "::1" and "3478".
    const AddressCase cases[] = {
        { "relay.example.net:3478", true, "relay.example.net", "3478" },
        { "127.0.0.1:1", true, "127.0.0.1", "1" },
        { "[::1]:3478", true, "::1", "3478" },
        { "relay.example.net:65535", true, "relay.example.net", "65535" },
        { "relay.example.net", false, "", "" },
        { "relay.example.net:", false, "", "" },
        { "relay.example.net:000", false, "", "" },
        { "relay.example.net:0", false, "", "" },
        { "relay.example.net:65536", false, "", "" },
        { "relay.example.net:34x8", false, "", "" },
        { ":3478", false, "", "" },
        { "[::1]", false, "", "" },
        { "[::1:3478", false, "", "" },
        { "[]:3478", false, "", "" },
    };

    for (const auto& c : cases)
    {
        // Both strings start empty, so the refused rows also prove that no partial host or port is
        // left behind.
        std::string host, port;
        EXPECT_EQ (splitRelayAddress (c.hostPort, host, port), c.usable) << c.hostPort;
        EXPECT_EQ (host, c.host) << c.hostPort;
        EXPECT_EQ (port, c.port) << c.hostPort;
    }
}

TEST (IceConfig, ReplyServersBecomeRelaysWithTheirCredentials)
{
    // The entries cover the accepted shapes: a list of URLs, a single string, and the singular
    // "url" key. Credentials belong to their entry, so both relays of the first one share u1 and
    // c1, while a missing field becomes empty text and is not inherited from a neighbour.
    const auto reply = parsed (R"({"iceServers": [
        {"urls": ["stun:stun.example.net:3478", "turn:a.example.net:3478?transport=udp", "turns:b.example.net:5349"],
         "username": "u1", "credential": "c1"},
        {"urls": "turn:c.example.net:3478", "username": "u2"},
        {"url": "d.example.net:3478", "credential": "c3"},
        {"username": "nobody"}
    ], "ttl": 600})");

    // Starting from the defaults instead of an empty config is what makes the replacement of the
    // STUN list visible.
    IceConfig config = IceConfig::defaults();
    // The start value of -1 separates a written count of 0 from a count never written.
    int skipped = -1;
    ASSERT_TRUE (IceConfig::fromJson (reply, config, &skipped));

    // The STUN URL inside the reply is not taken over either, and it does not count as skipped.
    // The same holds for the last entry, which has no URL at all.
    EXPECT_TRUE (config.urls.empty()); // the reply replaces the default STUN server
    EXPECT_FALSE (config.relayOnly);
    EXPECT_EQ (skipped, 0);
    // The checks below index the relays directly, so a wrong list must end the test here.
    ASSERT_EQ (hostPortsOf (config), (std::vector<std::string> { "a.example.net:3478", "b.example.net:5349",
                                                                 "c.example.net:3478", "d.example.net:3478" }));
    EXPECT_EQ (config.relays[0].username, "u1");
    EXPECT_EQ (config.relays[1].credential, "c1");
    EXPECT_EQ (config.relays[2].username, "u2");
    EXPECT_EQ (config.relays[2].credential, "");
    EXPECT_EQ (config.relays[3].username, "");
    EXPECT_EQ (config.relays[3].credential, "c3");
}

TEST (IceConfig, UnusableRelayUrlsAreCountedAsSkipped)
{
    // The reply lists nine values. Three have unusable schemes, three lack a valid port and one is
    // a number instead of text, which makes seven skipped. A bad URL costs only itself: the good
    // relay in the same entry is still taken.
    const auto reply = parsed (R"({"iceServers": [{"urls": [
        "https:relay.example.net:443", "wss:relay.example.net", "gopher://relay.example.net:3478",
        "relay.example.net", "relay.example.net:", "relay.example.net:000",
        "stun:stun.example.net:3478", "turn:ok.example.net:3478", 3478
    ]}]})");

    IceConfig config;
    int skipped = 0;
    ASSERT_TRUE (IceConfig::fromJson (reply, config, &skipped));
    EXPECT_EQ (skipped, 7); // all but the STUN URL and the one good relay
    EXPECT_EQ (hostPortsOf (config), std::vector<std::string> { "ok.example.net:3478" });
}

TEST (IceConfig, RepliesThatAreNotAServerListAreRefusedAndLeaveTheOutputAlone)
{
    // These fail as a whole, unlike a bad URL inside a proper entry. One element that is not an
    // object refuses the entire reply, even when a good relay stands before it.
    const juce::var refused[] = {
        {},
        juce::var ("iceServers"),
        parsed (R"([])"),
        parsed (R"({})"),
        parsed (R"({"iceServers": {"urls": "turn:a.example.net:3478"}})"),
        parsed (R"({"iceServers": "turn:a.example.net:3478"})"),
        parsed (R"({"iceServers": [{"urls": "turn:a.example.net:3478"}, 5]})"),
        parsed (R"({"iceServers": [null]})"),
    };

    for (const auto& reply : refused)
    {
        const auto shown = juce::JSON::toString (reply, true);
        // Config and counter are set up anew for each reply, so a change made by one cannot mask
        // or cause a failure in the next.
        auto config = IceConfig::defaults();
        int skipped = 42;
        EXPECT_FALSE (IceConfig::fromJson (reply, config, &skipped)) << shown;
        EXPECT_EQ (config.urls, IceConfig::defaults().urls) << shown;
        EXPECT_EQ (skipped, 42) << shown;
    }

    // An empty list is a valid answer and differs from a missing one: it clears the default
    // server. The skipped counter can be left out of the call.
    IceConfig config = IceConfig::defaults();
    EXPECT_TRUE (IceConfig::fromJson (parsed (R"({"iceServers": []})"), config));
    EXPECT_TRUE (config.urls.empty());
    EXPECT_TRUE (config.relays.empty());
}

TEST (IceConfig, RelayFirstRestrictsToRelaysOnlyWhenThereAreAny)
{
    // The relay list is filled by hand to keep this test independent of reply parsing.
    auto withRelay = IceConfig::defaults();
    withRelay.relays.push_back ({ "relay.example.net:3478", "u", "c" });
    const auto relayFirst = IceConfig::asRelayFirst (withRelay);
    EXPECT_TRUE (relayFirst.relayOnly);
    EXPECT_EQ (relayFirst.urls, withRelay.urls);
    EXPECT_EQ (hostPortsOf (relayFirst), hostPortsOf (withRelay));

    // Without a relay the restriction would leave nothing to connect through, so the flag stays
    // off.
    EXPECT_FALSE (IceConfig::asRelayFirst (IceConfig::defaults()).relayOnly);
}
