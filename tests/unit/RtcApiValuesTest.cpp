/*
 * Checks the public value types of the rtc library by building them from text and reading their
 * fields back: ICE servers from a url or from separate parts, candidates, and session
 * descriptions. Servers and descriptions that cannot be read are refused with
 * std::invalid_argument from the constructor, while a candidate of an unknown type is still
 * accepted.
 */
#include <rtc/Rtc.h>

#include <gtest/gtest.h>

using Type = rtc::IceServer::Type;
using RelayType = rtc::IceServer::RelayType;

TEST (RtcIceServer, ReadsUrls)
{
    struct Case
    {
        const char* url;
        // The brackets around an IPv6 address belong to the url only, so [2001:db8::1]:5000 gives
        // the host 2001:db8::1.
        const char* host;
        // Without a port in the url, stun and turn get 3478 and turns gets 5349.
        uint16_t port;
        // The scheme is matched without regard to case, and stun.example.org:3000, which has none,
        // is read as STUN.
        Type type;
        // TurnUdp is the default and is also what a STUN server reports. ?transport=tcp changes it
        // to TurnTcp, and the turns scheme to TurnTls.
        RelayType relay;
        // Credentials come out percent-decoded, so they may hold the characters that separate the
        // parts of the url: u%40x:p%3Aq gives the name u@x and the password p:q.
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
    // An empty port is an error and does not fall back to the default. Ports 0 and 65536 lie just
    // outside the range, an unclosed bracket and an unknown transport are refused, and u%4 is a
    // percent escape with one digit missing.
    for (const auto* url : { "", "stun:", "http://example.org", "wss://example.org", "localhost:3478", "stun:host:",
                             "stun:host:0", "stun:host:65536", "stun:host:12ab", "turn:[::1", "turn:host?transport=sctp",
                             "turn:u:p@:3478", "turn:u%4@host" })
        EXPECT_THROW (rtc::IceServer { std::string (url) }, std::invalid_argument) << url;
}

TEST (RtcIceServer, TakesHostServiceAndCredentials)
{
    // The port is given as text here, and the server is TURN although no scheme says so.
    const rtc::IceServer server ("relay.example.org", "3478", "user", "secret", RelayType::TurnUdp);
    EXPECT_EQ (server.hostname, "relay.example.org");
    EXPECT_EQ (server.port, 3478);
    EXPECT_EQ (server.type, Type::Turn);
    EXPECT_EQ (server.username, "user");
    EXPECT_EQ (server.password, "secret");

    // The range check is on the value, not the spelling, so "000" fails just like "0". A service
    // name such as "turn" is not looked up.
    for (const auto* service : { "", "0", "000", "65536", "turn", "34 78" })
        EXPECT_THROW (rtc::IceServer ("relay.example.org", service, "u", "p"), std::invalid_argument) << service;
    EXPECT_THROW (rtc::IceServer ("", "3478", "u", "p"), std::invalid_argument);
}

TEST (RtcCandidate, NumbersTypesAsPathKinds)
{
    // The numbers are the enum values of the candidate type, read by the plain cast below, so
    // reordering that enum would break whoever relies on them. A type that is not known gives 0
    // and does not throw.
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
        // rfind with position 0 only asks whether the text starts with "candidate:". This shows
        // that the a= of the second case is not kept.
        EXPECT_EQ (candidate.candidate().rfind ("candidate:", 0), 0u) << text;
    }
}

TEST (RtcDescription, NamesItsType)
{
    // A version line alone is too little for an offer, whereas a rollback is valid with no text at
    // all.
    EXPECT_THROW (rtc::Description ("v=0\r\n", "offer"), std::invalid_argument);
    EXPECT_EQ (rtc::Description ("", "rollback").typeString(), "rollback");
}

// Both forms python3-aiortc 1.4 writes: its offers in the older DTLS/SCTP form with a=sctpmap,
// its answers in the current form; transport attributes come after the candidates.
TEST (RtcDescription, AcceptsTheFormsAiortcWrites)
{
    // The m= line names the SCTP port 5000 itself and a=sctpmap says what runs on it. In the
    // answer below, the m= line names webrtc-datachannel and the port moves to a=sctp-port.
    const std::string offer =
        "v=0\r\no=- 4006457927 4006457927 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\na=msid-semantic:WMS *\r\n"
        "m=application 39702 DTLS/SCTP 5000\r\nc=IN IP4 127.0.0.1\r\na=mid:0\r\na=sctpmap:5000 webrtc-datachannel 65535\r\n"
        "a=max-message-size:65536\r\na=candidate:16572de626da4e5384a0ce2d0d93678a 1 udp 2130706431 127.0.0.1 39702 typ host\r\n"
        "a=end-of-candidates\r\na=ice-ufrag:lFNO\r\na=ice-pwd:cqEAbUVcaISODe7f0mNzDh\r\n"
        "a=fingerprint:sha-256 F7:F5:76:D9:43:97:6E:7D:57:65:53:1B:ED:28:6F:39:62:D5:72:B9:63:92:14:46:15:61:0E:F9:5C:2C:1F:70\r\n"
        "a=setup:actpass\r\n";
    const std::string answer =
        "v=0\r\no=- 4006461306 4006461306 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\na=msid-semantic:WMS *\r\n"
        "m=application 47787 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 127.0.0.1\r\na=mid:0\r\na=sctp-port:5000\r\n"
        "a=max-message-size:65536\r\na=candidate:16572de626da4e5384a0ce2d0d93678a 1 udp 2130706431 127.0.0.1 47787 typ host\r\n"
        "a=end-of-candidates\r\na=ice-ufrag:Dpvi\r\na=ice-pwd:tmtAyGtUVK4hLB8c1MljJT\r\n"
        "a=fingerprint:sha-256 A7:CB:B1:0E:95:D2:51:C9:CB:3A:C7:F8:9B:F1:2F:E3:D3:47:C4:5E:89:D9:9E:74:3B:CE:27:47:9C:5B:1B:7F\r\n"
        "a=setup:active\r\n";

    const rtc::Description offered (offer, "offer");
    EXPECT_EQ (offered.type(), rtc::Description::Type::Offer);
    // Writing the description out again must give the same bytes, so parsing may neither reorder
    // the lines nor replace the older form with the current one.
    EXPECT_EQ (std::string (offered), offer);
    const rtc::Description answered (answer, "answer");
    EXPECT_EQ (answered.type(), rtc::Description::Type::Answer);
    EXPECT_EQ (answered.typeString(), "answer");
}
