/*
 * Runs requestRelayCredentials against a canned transport and checks the code, the relays and the
 * refusal details that come out. A reply is judged by its HTTP status first and, where the status
 * is not enough, by its JSON body; relayBlockFor then turns the RelayFetchResult into the block
 * that gets reported. The transport also records the requests it is given, so the tests can check
 * what was sent, or that nothing was. The cleaning of holder labels is tested on its own as well.
 */
#include <engine/connectivity/RelayCredentials.h>
#include <engine/connectivity/IceConfig.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

namespace
{
// The first entry gives urls as an array and the second as a bare string, so both spellings have
// to be readable in one reply.
const char* okReply = R"({"iceServers":[{"urls":["turn:relay.example.net:3478?transport=udp"],"username":"u","credential":"c"},
                                       {"urls":"stun:relay.example.net:3478"}]})";

// Gives the same answer to each request and keeps a copy of the requests in the order they arrive.
// It is an aggregate, so a test fills it with an answer and an empty list.
struct CannedTransport
{
    HttpResponse answer;
    std::vector<HttpRequest> seen;

    HttpTransport function()
    {
        // The lambda captures this, so the CannedTransport must stay alive and in place for as
        // long as the returned function can be called. The tests keep it in a local that outlasts
        // the request.
        return [this] (const HttpRequest& request) {
            seen.push_back (request);
            return answer;
        };
    }
};

// Stands for a server that did answer, so transportFailed keeps its default; the dropped case sets
// that flag by hand instead.
HttpResponse reply (int status, const juce::String& body)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}
} // namespace

TEST (RelayCredentials, EachAnswerMapsToItsCode)
{
    HttpResponse dropped;
    dropped.transportFailed = true;
    // A 409 or 429 needs its body as well as its status. A 409 is TooManyRelays only with
    // relay_concurrency_exceeded, and a 429 is QuotaExhausted only with relay_quota_exceeded and a
    // relayQuotaScope of "relay", which may sit at the top level or inside error. With the scope
    // "storage", or none, the same 429 is a plain Failed. A 200 whose body gives no usable server
    // list is Unusable, which keeps it apart from a server that failed.
    const struct
    {
        const char* what;
        HttpResponse answer;
        RelayFetchCode code;
    } cases[] = {
        { "relay servers", reply (200, okReply), RelayFetchCode::Ok },
        { "no answer", dropped, RelayFetchCode::Failed },
        { "server error", reply (503, "{}"), RelayFetchCode::Failed },
        { "unauthorised", reply (401, "{}"), RelayFetchCode::Unauthorised },
        { "forbidden", reply (403, "{}"), RelayFetchCode::Unauthorised },
        { "concurrency", reply (409, R"({"error":{"code":"relay_concurrency_exceeded"}})"), RelayFetchCode::TooManyRelays },
        { "other conflict", reply (409, R"({"error":{"code":"conflict"}})"), RelayFetchCode::Failed },
        { "quota", reply (429, R"({"error":{"code":"relay_quota_exceeded"},"relayQuotaScope":"relay"})"), RelayFetchCode::QuotaExhausted },
        { "quota scope in error", reply (429, R"({"error":{"code":"relay_quota_exceeded","relayQuotaScope":"relay"}})"), RelayFetchCode::QuotaExhausted },
        { "quota of another scope", reply (429, R"({"error":{"code":"relay_quota_exceeded"},"relayQuotaScope":"storage"})"), RelayFetchCode::Failed },
        { "quota without scope", reply (429, R"({"error":{"code":"relay_quota_exceeded"}})"), RelayFetchCode::Failed },
        { "not found", reply (404, "{}"), RelayFetchCode::Failed },
        { "not json", reply (200, "<html>"), RelayFetchCode::Unusable },
        { "no iceServers", reply (200, R"({"servers":[]})"), RelayFetchCode::Unusable },
        { "entry not an object", reply (200, R"({"iceServers":["turn:a:1"]})"), RelayFetchCode::Unusable },
    };
    for (const auto& c : cases)
    {
        CannedTransport transport { c.answer, {} };
        const auto result = requestRelayCredentials ("https://api.example.net", "token", transport.function());
        EXPECT_EQ (result.code, c.code) << c.what;
        // An answer that is not Ok must leave the relay list empty, so a caller that reads only
        // the list never picks up a relay from a refused reply.
        if (c.code != RelayFetchCode::Ok)
            EXPECT_TRUE (result.ice.relays.empty()) << c.what;
    }
}

TEST (RelayCredentials, RequestShape)
{
    CannedTransport transport { reply (200, okReply), {} };
    // The base ends in two slashes and both must go: the loop below expects the same url as for
    // the base without a slash.
    const auto withSlash = requestRelayCredentials ("https://api.example.net//", "secret-token", transport.function());
    // An empty token does not stop the request. It goes out with no Authorization header at all,
    // rather than with a Bearer that has nothing after it.
    requestRelayCredentials ("https://api.example.net", "", transport.function());
    ASSERT_EQ (transport.seen.size(), 2u);
    for (const auto& request : transport.seen)
    {
        EXPECT_EQ (request.method, "GET");
        EXPECT_EQ (request.url, "https://api.example.net/v1/turn");
        EXPECT_TRUE (request.body.isEmpty());
    }
    EXPECT_EQ (transport.seen[0].headers["Authorization"], "Bearer secret-token");
    EXPECT_FALSE (transport.seen[1].headers.containsKey ("Authorization"));

    // Of the two entries in okReply only the turn one counts as a relay. Its ?transport=udp is cut
    // off, which leaves host and port.
    ASSERT_EQ (withSlash.ice.relays.size(), 1u);
    EXPECT_EQ (withSlash.ice.relays[0].hostPort, "relay.example.net:3478");
    EXPECT_EQ (withSlash.ice.relays[0].username, "u");
}

TEST (RelayCredentials, NothingIsSentWithoutABaseOrToAnUnsafeUrl)
{
    // This transport would hand out a relay if it were asked, so a request that slipped through
    // would show in the code as well as in seen. The three calls share it, so the last check
    // covers them all: no base is NotConfigured, and http, even to loopback, and ftp are
    // UnsafeUrl.
    CannedTransport transport { reply (200, okReply), {} };
    EXPECT_EQ (requestRelayCredentials ("", "t", transport.function()).code, RelayFetchCode::NotConfigured);
    EXPECT_EQ (requestRelayCredentials ("http://127.0.0.1:9", "t", transport.function()).code, RelayFetchCode::UnsafeUrl);
    EXPECT_EQ (requestRelayCredentials ("ftp://api.example.net", "t", transport.function()).code, RelayFetchCode::UnsafeUrl);
    EXPECT_TRUE (transport.seen.empty());
}

TEST (RelayCredentials, ConcurrencyRefusalCarriesClampedLimitAndCleanHolders)
{
    const struct
    {
        const char* body;
        // The limit is held between 0 and 64, so 500 becomes 64 and -3 becomes 0. A value inside
        // error wins over one at the top level, which is why 2 beats 0. A number sent as the
        // string "3" is not converted and counts as 0, as does a missing one.
        int32_t limit;
        // A holder may be a string or an object with label, name, deviceName or machineLabel, and
        // an empty name falls through to deviceName. The empty string and the 7 are dropped and
        // the list ends at eight, so h is the last one kept and i and j are lost. Labels are
        // cleaned on the way: "Mac mini" loses its bell, its delete character and its outer
        // spaces, and a label made only of control characters disappears.
        juce::StringArray holders;
    } cases[] = {
        { R"({"error":{"code":"relay_concurrency_exceeded"},"maxConcurrentRelays":500})", 64, {} },
        { R"({"error":{"code":"relay_concurrency_exceeded"},"maxConcurrentRelays":-3})", 0, {} },
        { R"({"error":{"code":"relay_concurrency_exceeded","maxConcurrentRelays":2,"relayHolders":["Studio"]},"maxConcurrentRelays":0})",
          2, { "Studio" } },
        { R"({"error":{"code":"relay_concurrency_exceeded"},"maxConcurrentRelays":"3",
              "relayHolders":["a","",{"label":"b"},{"name":"","deviceName":"c"},7,"d","e","f","g","h","i","j"]})",
          0, { "a", "b", "c", "d", "e", "f", "g", "h" } },
        { R"({"error":{"code":"relay_concurrency_exceeded"},"relayHolders":[{"machineLabel":"  Mac\u0007 mini\u007f  "},"\u0001\u0002"]})",
          0, { "Mac mini" } },
    };
    for (const auto& c : cases)
    {
        CannedTransport transport { reply (409, c.body), {} };
        const auto result = requestRelayCredentials ("https://api.example.net", "t", transport.function());
        ASSERT_EQ (result.code, RelayFetchCode::TooManyRelays) << c.body;
        EXPECT_EQ (result.maxConcurrentRelays, c.limit) << c.body;
        EXPECT_EQ (result.relayHolders, c.holders) << c.body;

        // The block has to carry the cleaned and capped holders, the same list as in the result,
        // and not the names as the server sent them.
        const auto block = relayBlockFor (result);
        EXPECT_EQ (block.kind, RelayBlock::TooManyRelays);
        EXPECT_EQ (block.relayHolders, c.holders);
    }
}

TEST (RelayCredentials, LabelsAreCutAtFortyEightCodePoints)
{
    // Each é is one code point but two bytes in UTF-8, so a cut at 48 bytes would leave only 24 of
    // them. The expected length of 48 shows that characters are counted.
    const auto longLabel = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 60);
    EXPECT_EQ (sanitiseRelayLabel (longLabel).length(), 48);
    // Tab and newline are removed, not turned into spaces, so A and B end up side by side.
    EXPECT_EQ (sanitiseRelayLabel ("\tA\nB "), "AB");
}

TEST (RelayCredentials, AReplyGivesAHandfulOfPublicRelaysWithCleanCredentials)
{
    // Ten thousand different relays in a single entry, r0 to r9999. Only the first
    // IceConfig::maxRelays places are filled and the rest are counted in skipped, so the two
    // numbers add up to 10000.
    std::string many;
    for (int i = 0; i < 10000; ++i)
        many += (i > 0 ? ",\"turn:r" : "\"turn:r") + std::to_string (i) + ".example.net:3478\"";
    CannedTransport flood { reply (200, R"({"iceServers":[{"urls":[)" + juce::String (many) + R"(],"username":"u","credential":"c"}]})"), {} };
    const auto capped = requestRelayCredentials ("https://api.example.net", "t", flood.function());
    ASSERT_EQ (capped.code, RelayFetchCode::Ok);
    EXPECT_EQ (capped.ice.relays.size(), IceConfig::maxRelays);
    EXPECT_EQ (capped.skipped, 10000 - (int) IceConfig::maxRelays);

    const char* refusedHosts[] = { "169.254.169.254", "10.0.0.1", "172.16.5.4", "192.168.1.1", "100.64.0.1", "0.0.0.0",
                                   "127.0.0.1", "localhost", "[::1]", "[fe80::1]", "[fd00::1]", "[::]", "224.0.0.1",
                                   "[64:ff9b::a9fe:a9fe]", "169.254.169.254.", "metadata.google.internal" };
    // One acceptable relay goes first, so both bases have something to keep and relays[0] can be
    // used to check the credentials.
    juce::String urls = "\"turn:relay.example.net:3478\"";
    for (const auto* host : refusedHosts)
        urls << ",\"turn:" << host << ":3478\"";
    // The escapes put a direction override, a line separator, a C1 control, a zero-width space, an
    // isolate and a bell into the credentials. All of them have to vanish without a gap, which
    // leaves 17000:user and secret; the colon is ordinary text and stays.
    const auto body = R"({"iceServers":[{"urls":[)" + urls
                    + R"(],"username":"17000:us\u202eer\u2028\u0085","credential":"se\u200bcr\u2066et\u0007"}]})";
    for (const auto* base : { "https://api.example.net", "https://localhost:8443" })
    {
        CannedTransport transport { reply (200, body), {} };
        const auto result = requestRelayCredentials (base, "t", transport.function());
        ASSERT_EQ (result.code, RelayFetchCode::Ok) << base;
        std::vector<std::string> kept;
        for (const auto& relay : result.ice.relays)
            kept.push_back (relay.hostPort);
        // Only a service on this machine may name relays on this machine.
        const bool local = juce::String (base).contains ("localhost");
        // With the localhost base, three of the sixteen hosts come back, in the order of the
        // reply. The other thirteen stay out, private networks included, so a local service gains
        // loopback and nothing more.
        const auto expected = local ? std::vector<std::string> { "relay.example.net:3478", "127.0.0.1:3478", "localhost:3478", "[::1]:3478" }
                                    : std::vector<std::string> { "relay.example.net:3478" };
        EXPECT_EQ (kept, expected) << base;
        ASSERT_FALSE (result.ice.relays.empty());
        EXPECT_EQ (result.ice.relays[0].username, "17000:user");
        EXPECT_EQ (result.ice.relays[0].credential, "secret");
    }

    const auto longName = std::string (IceConfig::maxCredentialBytes + 1, 'u');
    CannedTransport tooLong { reply (200, R"({"iceServers":[{"urls":"turn:relay.example.net:3478","username":")" + juce::String (longName) + "\"}]}"), {} };
    EXPECT_TRUE (requestRelayCredentials ("https://api.example.net", "t", tooLong.function()).ice.relays.empty());
}

TEST (RelayCredentials, HolderLabelsDropOverridesIsolatesAndC1Controls)
{
    // The literals are split because a hex escape takes in every hex digit that follows: without
    // the break, the b of "book" would become part of \x9b. The input holds U+202E, U+2066, U+0085
    // and U+009B, and each is removed while the plain space before Mac stays.
    EXPECT_EQ (sanitiseRelayLabel (juce::String::fromUTF8 ("\xe2\x80\xae" "oiduts\xe2\x81\xa6 Mac\xc2\x85\xc2\x9b" "book")), "oiduts Macbook");
    // The line separator U+2028 is dropped and leaves no space, but the two no-break spaces become
    // a single ordinary one.
    EXPECT_EQ (sanitiseRelayLabel (juce::String::fromUTF8 ("Studio\xe2\x80\xa8" "B\xc2\xa0\xc2\xa0" "2")), "StudioB 2");
}

TEST (RelayCredentials, OnlyRefusalsBecomeReportedBlocks)
{
    // Only a refusal by the server keeps a kind of its own. A failed fetch, a missing base and an
    // unusable reply all become NoRelay. The TooManyRelays refusal is checked together with its
    // holders further up.
    const struct
    {
        RelayFetchCode code;
        int32_t kind;
    } cases[] = {
        { RelayFetchCode::Unauthorised, RelayBlock::Unauthorised },
        { RelayFetchCode::QuotaExhausted, RelayBlock::QuotaExhausted },
        { RelayFetchCode::Failed, RelayBlock::NoRelay },
        { RelayFetchCode::NotConfigured, RelayBlock::NoRelay },
        { RelayFetchCode::Unusable, RelayBlock::NoRelay },
    };
    for (const auto& c : cases)
    {
        // Apart from the code the result is left at its defaults, so the kind cannot depend on
        // relays, limit or holders.
        RelayFetchResult result;
        result.code = c.code;
        EXPECT_EQ (relayBlockFor (result).kind, c.kind);
    }
}
