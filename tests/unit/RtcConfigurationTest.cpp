/*
 * Checks how makeRtcConfiguration turns an IceConfig into the configuration that the rtc library
 * takes. Entries in urls are read as server urls, while entries in relays are split into host and
 * port and become TURN servers over UDP with their credentials. An entry that cannot be read is
 * left out and does not spoil the others. The transport policy depends on whether the config was
 * made relay first.
 */
#include <engine/connectivity/RtcConfiguration.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
// The relay type is not a field, because expectServers demands UDP of every TURN server it sees.
struct ExpectedServer
{
    rtc::IceServer::Type type;
    std::string hostname;
    uint16_t port;
    std::string username;
    std::string password;
};

// Compares the servers one by one, so their order matters as well as their content.
void expectServers (const rtc::Configuration& configuration, const std::vector<ExpectedServer>& expected)
{
    // The sizes must match before the loop indexes both lists. A failed ASSERT leaves only this
    // helper, and the calling test carries on.
    ASSERT_EQ (configuration.iceServers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& server = configuration.iceServers[i];
        EXPECT_EQ (server.type, expected[i].type);
        EXPECT_EQ (server.hostname, expected[i].hostname);
        EXPECT_EQ (server.port, expected[i].port);
        EXPECT_EQ (server.username, expected[i].username);
        EXPECT_EQ (server.password, expected[i].password);
        if (server.type == rtc::IceServer::Type::Turn)
            EXPECT_EQ (server.relayType, rtc::IceServer::RelayType::TurnUdp);
    }
}
} // namespace

TEST (RtcConfiguration, UrlsAreHandedOverAsTheyAreAndUnreadableOnesSkipped)
{
    IceConfig config;
    // Two of the five survive, in their order. Plain text, the port 99999 and the empty string are
    // skipped, and the last url has no port and gets 3478.
    config.urls = { "stun:stun.example.net:3478", "not a server url", "stun:stun.example.net:99999", "",
                    "stun:10.1.2.3" };

    expectServers (makeRtcConfiguration (config), {
                                                      { rtc::IceServer::Type::Stun, "stun.example.net", 3478, "", "" },
                                                      { rtc::IceServer::Type::Stun, "10.1.2.3", 3478, "", "" },
                                                  });
}

TEST (RtcConfiguration, RelaysBecomeTurnOverUdpWithTheirCredentialsWhenTheirAddressIsUsable)
{
    struct RelayCase
    {
        const char* hostPort;
        // When this is false the server list must come out empty, and hostname and port below are
        // not looked at.
        bool used;
        const char* hostname;
        uint16_t port;
    };
    const RelayCase cases[] = {
        { "relay.example.net:3478", true, "relay.example.net", 3478 },
        { "10.0.0.1:5349", true, "10.0.0.1", 5349 },
        { "[2001:db8::1]:3478", true, "2001:db8::1", 3478 },
        { "relay.example.net", false, "", 0 },
        { "relay.example.net:", false, "", 0 },
        { ":3478", false, "", 0 },
        { "relay.example.net:000", false, "", 0 },
        { "relay.example.net:0", false, "", 0 },
        { "relay.example.net:65536", false, "", 0 },
        { "relay.example.net:34x8", false, "", 0 },
        { "[2001:db8::1]3478", false, "", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hostPort);
        IceConfig config;
        config.relays.push_back ({ c.hostPort, "user", "secret" });

        std::vector<ExpectedServer> expected;
        if (c.used)
            expected.push_back ({ rtc::IceServer::Type::Turn, c.hostname, c.port, "user", "secret" });
        expectServers (makeRtcConfiguration (config), expected);
    }
}

TEST (RtcConfiguration, UrlsComeBeforeRelaysAndAReplyWithTurnsIsUsedOverUdp)
{
    IceConfig config;
    juce::var reply;
    // The url asks for TLS over TCP, but neither reaches the configuration. The relay is used over
    // UDP on port 5349, which is the port the url gave.
    ASSERT_TRUE (juce::JSON::parse (R"({"iceServers":[{"urls":["turns:relay.example.net:5349?transport=tcp"],
                                          "username":"u","credential":"c"}]})",
                                    reply)
                     .wasOk());
    ASSERT_TRUE (IceConfig::fromJson (reply, config));
    // The url is added after the relay was read, so finding it first below shows that the order
    // comes from makeRtcConfiguration and not from the order of filling.
    config.urls.push_back ("stun:stun.example.net:3478");

    expectServers (makeRtcConfiguration (config), {
                                                      { rtc::IceServer::Type::Stun, "stun.example.net", 3478, "", "" },
                                                      { rtc::IceServer::Type::Turn, "relay.example.net", 5349, "u", "c" },
                                                  });
}

TEST (RtcConfiguration, SetsTheMessageSizeAndTheRelayPolicyOnlyForRelayOnly)
{
    auto config = IceConfig::defaults();
    const auto all = makeRtcConfiguration (config);
    // 262144 bytes is 256 KiB, and the same size is expected again below for the relay-first
    // config.
    EXPECT_EQ (all.maxMessageSize, std::optional<size_t> (262144));
    EXPECT_EQ (all.iceTransportPolicy, rtc::TransportPolicy::All);

    config.relays.push_back ({ "relay.example.net:3478", "u", "c" });
    // Only asRelayFirst makes the difference in policy: it switches to Relay, where the default
    // config above gave All.
    const auto relayFirst = makeRtcConfiguration (IceConfig::asRelayFirst (config));
    EXPECT_EQ (relayFirst.maxMessageSize, std::optional<size_t> (262144));
    EXPECT_EQ (relayFirst.iceTransportPolicy, rtc::TransportPolicy::Relay);
    // The relay added above is one of the two, so another server stays in the list even though the
    // policy is Relay.
    EXPECT_EQ (relayFirst.iceServers.size(), 2u);
}
