#include <engine/web/ServiceEndpoints.h>
#include <engine/web/UrlSafety.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

namespace
{
struct UrlCase
{
    const char* url;
    bool allowLoopbackHttp;
    bool safe;
};

// Each row names what it shows; the two columns are the flag passed and the gate's answer.
const UrlCase urlCases[] = {
    // schemes
    { "https://example.com/path", false, true },
    { "https://api.example.com:8443/v1/x?y=1#z", false, true },
    { "HTTPS://API.EXAMPLE.COM/v1", false, true },
    { "ftp://example.com/file", true, false },
    { "file:///etc/passwd", true, false },
    { "javascript://example.com/%0Aalert(1)", true, false },
    { "example.com/path", true, false },
    { "://example.com", true, false },
    { " https://example.com", true, false },
    { "https://", true, false },
    // plain http only to this machine and only when allowed
    { "http://localhost:8080/x", true, true },
    { "http://127.0.0.1:9000", true, true },
    { "http://127.3.4.5/", true, true },
    { "http://[::1]:8080/", true, true },
    { "http://localhost:8080/x", false, false },
    { "http://127.0.0.1:9000", false, false },
    { "http://example.com/", true, false },
    { "http://10.0.0.1/", true, false },
    { "http://127.0.0.1.example.com/", true, false }, // a name that merely starts like loopback
    { "http://127.evil.example/", true, false },
    // https: names pass, private and special addresses do not
    { "https://localhost/", false, true },
    { "https://127.0.0.1/", true, false },
    { "https://10.1.2.3/", false, false },
    { "https://172.20.0.1/", false, false },
    { "https://192.168.1.1/", false, false },
    { "https://169.254.10.20/", false, false },
    { "https://0.0.0.0/", false, false },
    { "https://172.32.0.1/", false, true },
    { "https://8.8.8.8/", false, true },
    { "https://1.2.3.4/", false, true },
    // numeric hosts in loose forms
    { "https://2130706433/", false, false },
    { "https://0x7f000001/", false, false },
    { "https://0X7F.0.0.1/", false, false },
    { "https://0177.0.0.1/", false, false },
    { "https://127.1/", false, false },
    { "https://1.2.3/", false, false },
    // metadata hosts
    { "https://metadata/computeMetadata", false, false },
    { "https://METADATA:80/", false, false },
    { "https://metadata.google.internal/", false, false },
    // user information and ports play no part; the host after the last '@' decides
    { "https://user:secret@example.com/", false, true },
    { "https://example.com@10.0.0.1/", false, false },
    { "https://a@example.com@192.168.0.1:443/", false, false },
    // IPv6 literals
    { "https://[2001:db8::1]/", false, true },
    { "https://[::1]/", false, false },
    { "https://[::]/", false, false },
    { "https://[fd00::1]/", false, false },
    { "https://[fe80::1]/", false, false },
    { "https://[::ffff:10.0.0.1]/", false, false },
    { "https://[::ffff:127.0.0.1]/", false, false },
    { "https://[::ffff:8.8.8.8]/", false, true },
    { "https://[1::2::3]/", false, false },
    { "https://[1:2:3:4:5:6:7]/", false, false },
    { "https://[12345::1]/", false, false },
    { "https://[fe80::1%25eth0]/", false, false },
    // encodings a connecting library may turn into another host than the one judged
    { "https://%31%30.0.0.1/", false, false },
    { "https://exa%6dple.com/", false, false },
    { "https://\xef\xbc\x91\xef\xbc\x90.0.0.1/", false, false }, // full-width digits "10.0.0.1"
    { "https://example.com\\@10.0.0.1/", false, false },
    { "https://xn--bcher-kva.example/", false, true }, // an international name in its ASCII form
};
} // namespace

TEST (UrlSafety, JudgesSchemesHostsAndEncodings)
{
    for (const auto& c : urlCases)
        EXPECT_EQ (net::isSafeUrl (juce::String::fromUTF8 (c.url), c.allowLoopbackHttp), c.safe)
            << c.url << " allowLoopbackHttp=" << c.allowLoopbackHttp;
}

TEST (UrlSafety, ParsesOnlyStrictDottedQuads)
{
    struct Case
    {
        const char* text;
        bool parses;
        std::uint32_t address;
    };
    const Case cases[] = {
        { "1.2.3.4", true, 0x01020304u }, { "255.255.255.255", true, 0xffffffffu }, { "0.0.0.0", true, 0 },
        { "256.1.1.1", false, 0 },        { "01.2.3.4", false, 0 },                 { "1.2.3", false, 0 },
        { "1.2.3.4.5", false, 0 },        { "1..3.4", false, 0 },                   { "1.2.3.4.", false, 0 },
        { "0x1.2.3.4", false, 0 },        { "1234.1.1.1", false, 0 },               { "", false, 0 },
    };
    for (const auto& c : cases)
    {
        std::uint32_t address = 0;
        EXPECT_EQ (net::parseDottedQuad (c.text, address), c.parses) << c.text;
        if (c.parses)
            EXPECT_EQ (address, c.address) << c.text;
    }
}

TEST (UrlSafety, ParsesIpv6GroupsWithATrailingQuad)
{
    std::vector<std::uint16_t> groups;
    EXPECT_TRUE (net::parseIpv6Groups ("", groups));
    EXPECT_TRUE (groups.empty());
    EXPECT_TRUE (net::parseIpv6Groups ("2001:db8:ffff:1.2.3.4", groups));
    EXPECT_EQ (groups, (std::vector<std::uint16_t> { 0x2001, 0x0db8, 0xffff, 0x0102, 0x0304 }));
    for (const char* bad : { "1:", ":1", "1::2", "1.2.3.4:1", "g", "12345", "1:2:256.0.0.1" })
        EXPECT_FALSE (net::parseIpv6Groups (bad, groups)) << bad;
}

TEST (UrlSafety, IsPrivateIpv4CoversTheReservedRangesOnly)
{
    for (const char* privateAddress : { "0.1.2.3", "10.255.0.1", "127.0.0.1", "169.254.1.1", "172.16.0.1", "172.31.255.255", "192.168.0.1" })
    {
        std::uint32_t address = 0;
        ASSERT_TRUE (net::parseDottedQuad (privateAddress, address));
        EXPECT_TRUE (net::isPrivateIpv4 (address)) << privateAddress;
    }
    for (const char* publicAddress : { "100.64.0.1", "172.15.0.1", "172.32.0.1", "224.0.0.1", "255.255.255.255", "169.253.0.1" })
    {
        std::uint32_t address = 0;
        ASSERT_TRUE (net::parseDottedQuad (publicAddress, address));
        EXPECT_FALSE (net::isPrivateIpv4 (address)) << publicAddress;
    }
}

TEST (UrlSafety, NoAddressClassOrSpellingOutsideThePublicInternetPasses)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://100.64.0.1/", false },           // carrier-grade NAT
        { "https://100.127.255.254/", false },
        { "https://100.128.0.1/", true },
        { "https://198.18.0.1/", false },           // benchmarking
        { "https://198.19.255.255/", false },
        { "https://198.20.0.1/", true },
        { "https://224.0.0.251/", false },          // multicast
        { "https://239.42.17.5/", false },
        { "https://240.0.0.1/", false },            // reserved
        { "https://255.255.255.255/", false },      // broadcast
        { "https://223.255.255.254/", true },
        { "https://[64:ff9b::a9fe:a9fe]/", false },  // NAT64 of 169.254.169.254
        { "https://[64:ff9b::169.254.169.254]/", false },
        { "https://[64:ff9b::10.0.0.1]/", false },
        { "https://[64:ff9b::808:808]/", true },     // NAT64 of 8.8.8.8
        { "https://[64:ff9b:1::1]/", false },        // local-use NAT64
        { "https://[2002:a9fe:a9fe::1]/", false },   // 6to4 of 169.254.169.254
        { "https://[2002:7f00:1::1]/", false },      // 6to4 of 127.0.0.1
        { "https://[2002:808:808::1]/", true },
        { "https://[2001:0:4136:e378::1]/", false }, // Teredo
        { "https://[ff02::1]/", false },             // multicast
        { "https://[fec0::1]/", false },             // site-local
        { "https://[100::1]/", false },              // discard
        { "https://[::ffff:100.64.0.1]/", false },
        { "https://169.254.169.254./", false },      // a trailing root dot names the same host
        { "https://10.0.0.1./", false },
        { "https://127.0.0.1./", false },
        { "https://metadata./", false },
        { "https://metadata.google.internal./", false },
        { "https://Metadata.Google.Internal./x", false },
        { "https://app.localhost/", false },
        { "https://app.localhost./", false },
        { "https://example.com./", true },
        { "https://example.com../", false },
        { "https://.example.com/", false },
        { "https://a..b/", false },
        { "https://./", false },
    };
    for (const auto& [url, safe] : cases)
        EXPECT_EQ (net::isSafeUrl (url, false), safe) << url;

    EXPECT_TRUE (net::isSafeUrl ("http://localhost./x", true));
    EXPECT_TRUE (net::isSafeUrl ("http://127.0.0.1./x", true));
    EXPECT_FALSE (net::isSafeUrl ("http://localhost../x", true));
    EXPECT_FALSE (net::isSafeUrl ("http://localhost./x", false));
}

TEST (ServiceBase, TakesTheFirstSafeCandidateTrimmed)
{
    struct Case
    {
        const char* environment;
        const char* setting;
        const char* builtIn;
        const char* chosen;
    };
    const Case cases[] = {
        { "  http://localhost:9000/  ", "https://setting.example", "https://default.example", "http://localhost:9000/" },
        { "ftp://example.com", "", "https://default.example", "https://default.example" },
        { "", " https://setting.example/base ", "https://default.example", "https://setting.example/base" },
        { "http://example.com", "https://10.0.0.1", "", "" },
        { "", "", "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (net::resolveServiceBase (c.environment, c.setting, c.builtIn), juce::String (c.chosen)) << c.environment;
}
