#include <rtc/Rtc.h>

#include <gtest/gtest.h>

using Type = rtc::IceServer::Type;
using RelayType = rtc::IceServer::RelayType;

TEST (RtcIceServer, ReadsUrls)
{
    struct Case
    {
        const char* url;
        const char* host;
        uint16_t port;
        Type type;
        RelayType relay;
        const char* username;
        const char* password;
    };
    const Case cases[] = {
        { "stun:stun.example.org", "stun.example.org", 3478, Type::Stun, RelayType::TurnUdp, "", "" },
        { "stun:stun.example.org:19302", "stun.example.org", 19302, Type::Stun, RelayType::TurnUdp, "", "" },
        { "STUN:192.0.2.1:3479", "192.0.2.1", 3479, Type::Stun, RelayType::TurnUdp, "", "" },
        { "stun.example.org:3000", "stun.example.org", 3000, Type::Stun, RelayType::TurnUdp, "", "" },
        { "turn:user:pass@turn.example.org:3478", "turn.example.org", 3478, Type::Turn, RelayType::TurnUdp, "user", "pass" },
        { "turn:u%40x:p%3Aq@[2001:db8::1]:5000?transport=udp", "2001:db8::1", 5000, Type::Turn, RelayType::TurnUdp, "u@x", "p:q" },
        { "turn:turn.example.org?transport=tcp", "turn.example.org", 3478, Type::Turn, RelayType::TurnTcp, "", "" },
        { "turns:turn.example.org", "turn.example.org", 5349, Type::Turn, RelayType::TurnTls, "", "" },
    };
    for (const auto& c : cases)
    {
        const rtc::IceServer server (c.url);
        EXPECT_EQ (server.hostname, c.host) << c.url;
        EXPECT_EQ (server.port, c.port) << c.url;
        EXPECT_EQ (server.type, c.type) << c.url;
        EXPECT_EQ (server.relayType, c.relay) << c.url;
        EXPECT_EQ (server.username, c.username) << c.url;
        EXPECT_EQ (server.password, c.password) << c.url;
    }
}

TEST (RtcIceServer, RefusesUrlsItCannotRead)
{
    for (const auto* url : { "", "stun:", "http://example.org", "wss://example.org", "localhost:3478", "stun:host:",
                             "stun:host:0", "stun:host:65536", "stun:host:12ab", "turn:[::1", "turn:host?transport=sctp",
                             "turn:u:p@:3478", "turn:u%4@host" })
        EXPECT_THROW (rtc::IceServer { std::string (url) }, std::invalid_argument) << url;
}

TEST (RtcIceServer, TakesHostServiceAndCredentials)
{
    const rtc::IceServer server ("relay.example.org", "3478", "user", "secret", RelayType::TurnUdp);
    EXPECT_EQ (server.hostname, "relay.example.org");
    EXPECT_EQ (server.port, 3478);
    EXPECT_EQ (server.type, Type::Turn);
    EXPECT_EQ (server.username, "user");
    EXPECT_EQ (server.password, "secret");

    for (const auto* service : { "", "0", "000", "65536", "turn", "34 78" })
        EXPECT_THROW (rtc::IceServer ("relay.example.org", service, "u", "p"), std::invalid_argument) << service;
    EXPECT_THROW (rtc::IceServer ("", "3478", "u", "p"), std::invalid_argument);
}

TEST (RtcCandidate, NumbersTypesAsPathKinds)
{
    const std::pair<const char*, int> cases[] = {
        { "candidate:1 1 UDP 2130706431 192.0.2.1 5000 typ host", 1 },
        { "a=candidate:2 1 UDP 1694498815 198.51.100.7 6000 typ srflx raddr 192.0.2.1 rport 5000", 2 },
        { "candidate:3 1 udp 1845501695 198.51.100.8 6001 typ prflx raddr 192.0.2.1 rport 5000", 3 },
        { "candidate:4 1 UDP 16777215 203.0.113.9 7000 typ relay raddr 198.51.100.7 rport 6000", 4 },
        { "candidate:5 1 UDP 1 192.0.2.1 5000 typ other", 0 },
    };
    for (const auto& [text, kind] : cases)
    {
        const rtc::Candidate candidate (text, "0");
        EXPECT_EQ (int (candidate.type()), kind) << text;
        EXPECT_EQ (candidate.mid(), "0");
        EXPECT_EQ (candidate.candidate().rfind ("candidate:", 0), 0u) << text;
    }
}

TEST (RtcDescription, NamesItsType)
{
    EXPECT_THROW (rtc::Description ("v=0\r\n", "offer"), std::invalid_argument);
    EXPECT_EQ (rtc::Description ("", "rollback").typeString(), "rollback");
}
