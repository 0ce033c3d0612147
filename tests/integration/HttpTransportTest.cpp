/*
 * Drives the HTTP transports against a stub service on loopback, a closed port and a listener that
 * never completes a connection. executeHttpRequest and the cloud transports name their failure in
 * an error string, while the function from makeHttpTransport reports a failure as transportFailed
 * with status 0. Several tests therefore run the same request through both, one to see the outcome
 * and one to see the reason. Tests on the fixture get their own running service, and those about
 * connecting or TLS set up their own servers.
 */
#include <engine/web/HttpTransport.h>

#include <ScopedEnvironment.h>
#include <StubService.h>
#include <TestCertificates.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace gantrook::rewrite::engine;

namespace
{
HttpRequest requestTo (const juce::String& url, const juce::String& method = "GET", const juce::String& body = {})
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    return request;
}

// Only these two limits are set; the others, such as the connect time-out, keep their defaults.
HttpClientOptions withLimits (std::int64_t maxBodyBytes, int readTimeoutMs)
{
    HttpClientOptions options;
    options.limits.maxBodyBytes = maxBodyBytes;
    options.limits.readTimeoutMs = readTimeoutMs;
    return options;
}

/** A loopback port with nothing listening on it. */
int closedPort()
{
    // Port 0 lets the system pick a free port, and the socket closes when this function returns. A
    // connection there is then refused at once instead of running into a time-out.
    juce::StreamingSocket socket;
    socket.createListener (0, "127.0.0.1");
    return socket.getBoundPort();
}

/** A loopback listener whose accept queue is full: the kernel drops further connection attempts,
    so a client's connect neither succeeds nor fails until its own time-out. */
class UnansweredListener
{
public:
    UnansweredListener()
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        // The port in the address is still 0 here, so bind picks a free one. getsockname then
        // writes the chosen port back into the address, which the fillers below connect to.
        if (::bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0 || ::listen (listener, 0) != 0
            || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return;
        port = ntohs (address.sin_port);
        for (auto& filler : fillers)
        {
            // Non-blocking, because a filler that finds the queue already full would otherwise
            // hang the constructor in connect.
            filler = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect (filler, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50)); // let the handshakes settle
    }

    ~UnansweredListener()
    {
        for (const int fd : fillers)
            ::close (fd);
        ::close (listener);
    }

    juce::String url() const { return "http://127.0.0.1:" + juce::String (port) + "/echo"; }

private:
    int listener = -1;
    int fillers[3] {};
    int port = 0;
};

class HttpTransportTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a service
    // that did not start.
    void SetUp() override { ASSERT_TRUE (service.started()); }

    StubService service;
};
} // namespace

TEST_F (HttpTransportTest, SendsVerbHeadersAndABodyOnlyForPostAndPut)
{
    struct Case
    {
        const char* method;
        bool bodySent;
    };
    // Lower-case "post" goes out as written but without its body, so the check for verbs that
    // carry a body is case-sensitive.
    const Case cases[] = { { "POST", true }, { "PUT", true }, { "post", false }, { "GET", false }, { "DELETE", false } };
    const auto transport = makeHttpTransport ({});
    for (const auto& c : cases)
    {
        auto request = requestTo (service.base() + "/echo", c.method, "{\"caf\xc3\xa9\":1}");
        request.headers.set ("X-First", "one");
        request.headers.set ("Content-Type", "application/json");
        const auto response = transport (request);
        ASSERT_EQ (response.status, 200) << c.method;
        EXPECT_FALSE (response.transportFailed);
        const auto echoed = juce::JSON::parse (response.body);
        EXPECT_EQ (echoed["method"].toString(), c.method);
        // The header went out as X-First; the stub echoes header names in lower case, so lookups
        // must use that form.
        EXPECT_EQ (echoed["headers"]["x-first"].toString(), "one");
        EXPECT_EQ (echoed["body"].toString(), c.bodySent ? request.body : juce::String()) << c.method;
    }
}

TEST_F (HttpTransportTest, ReturnsStatusesAsTheyAreAndNeverFollowsRedirects)
{
    const auto transport = makeHttpTransport ({});
    // A followed redirect would show the status and body of the page it leads to, so 302 with the
    // body "moved" proves the first answer was returned.
    const auto redirected = transport (requestTo (service.base() + "/redirect"));
    EXPECT_EQ (redirected.status, 302);
    EXPECT_EQ (redirected.body, "moved");
    EXPECT_FALSE (redirected.transportFailed);

    // An error status is still an answer, so transportFailed stays false. The body is not compared
    // because a 204 response carries none.
    for (const int status : { 204, 404, 429, 503 })
    {
        const auto response = transport (requestTo (service.base() + "/status?code=" + juce::String (status) + "&body=b"));
        EXPECT_EQ (response.status, status);
        EXPECT_FALSE (response.transportFailed);
    }
}

TEST_F (HttpTransportTest, RefusesUnsafeUrlsAndReportsUnreachableServers)
{
    const auto transport = makeHttpTransport ({});
    // The first three are refused for the address itself: plain http to another host, a scheme
    // other than http, and a host name that merely begins with 127.0.0.1. The last is allowed but
    // nobody listens there. This transport reports all four alike, with status 0.
    for (const auto& url : { juce::String ("http://example.com/"), juce::String ("ftp://127.0.0.1/"),
                             "http://127.0.0.1.example.com:" + juce::String (service.port()) + "/echo",
                             "http://127.0.0.1:" + juce::String (closedPort()) + "/echo" })
    {
        const auto response = transport (requestTo (url));
        EXPECT_TRUE (response.transportFailed) << url;
        EXPECT_EQ (response.status, 0) << url;
    }

    // Here the error string tells the two kinds apart: unsafe_url for an address that is refused,
    // network_error for one that was allowed but could not be reached.
    EXPECT_EQ (executeHttpRequest ("GET", "http://10.0.0.1/", {}, std::nullopt, true, {}).error, "unsafe_url");
    EXPECT_EQ (executeHttpRequest ("GET", "http://127.0.0.1:" + juce::String (closedPort()) + "/", {}, std::nullopt, true, {}).error,
               "network_error");
}

TEST_F (HttpTransportTest, ABodyThatIsNotUtf8GivesNoText)
{
    const auto transport = makeHttpTransport ({});
    const auto valid = transport (requestTo (service.base() + "/raw?hex=7b2261223a22636166c3a9227d")); // {"a":"café"}
    EXPECT_EQ (valid.body, juce::String::fromUTF8 ("{\"a\":\"caf\xc3\xa9\"}"));

    for (const char* hex : { "7b2261223a22d3", "c0af", "eda080", "ff" }) // truncated, overlong, surrogate, stray byte
    {
        const auto response = transport (requestTo (service.base() + "/raw?hex=" + hex));
        EXPECT_EQ (response.status, 200) << hex;
        EXPECT_TRUE (response.body.isEmpty()) << hex;
        // The text is dropped here too, but the raw bytes are kept, so a caller that expects
        // binary data loses nothing.
        const auto cloud = executeHttpRequest ("GET", service.base() + "/raw?hex=" + hex, {}, std::nullopt, true, {});
        EXPECT_TRUE (cloud.body.isEmpty()) << hex;
        // A group size of 0 prints the hex digits without spaces, in the same form as the query.
        EXPECT_EQ (juce::String::toHexString (cloud.bytes.getData(), int (cloud.bytes.getSize()), 0), juce::String (hex)) << hex;
    }
}

TEST_F (HttpTransportTest, CapsTheBodyAtItsLimitInclusive)
{
    const auto capped = makeHttpTransport ({}, withLimits (100000, 60000));
    const auto exact = capped (requestTo (service.base() + "/bytes?n=100000"));
    EXPECT_EQ (exact.status, 200);
    EXPECT_EQ (exact.body.length(), 100000);

    // One byte over the limit fails the whole request. The caller gets no shortened body that
    // could be mistaken for a full one.
    const auto over = capped (requestTo (service.base() + "/bytes?n=100001"));
    EXPECT_TRUE (over.transportFailed);
    EXPECT_EQ (over.status, 0);
    EXPECT_TRUE (over.body.isEmpty());

    const auto cloudOver = executeHttpRequest ("GET", service.base() + "/bytes?n=100001", {}, std::nullopt, true, {},
                                               withLimits (100000, 60000));
    EXPECT_EQ (cloudOver.error, "body_too_large"); // what it is, not a time-out
    EXPECT_FALSE (cloudOver.ok);
}

TEST_F (HttpTransportTest, TheShippedCapIsSixtyFourMebibytes)
{
    // 64 x 1024 x 1024 bytes.
    constexpr std::int64_t cap = 67108864;
    // The shipped body cap with time enough to read 64 MiB on a loaded machine: the read time-out
    // is a whole-request deadline, shown with its own test.
    HttpClientOptions shipped;
    // Only the read time-out is raised, to ten minutes. The body cap must stay untouched, since
    // its default is what this test measures.
    shipped.limits.readTimeoutMs = 10 * 60 * 1000;
    const auto transport = makeHttpTransport ({}, shipped);
    const auto exact = executeHttpRequest ("GET", service.base() + "/bytes?n=" + juce::String (cap), {}, std::nullopt, true, {},
                                           shipped);
    EXPECT_TRUE (exact.ok);
    EXPECT_EQ (std::int64_t (exact.bytes.getSize()), cap);
    EXPECT_TRUE (transport (requestTo (service.base() + "/bytes?n=" + juce::String (cap + 1))).transportFailed);
}

TEST_F (HttpTransportTest, GivesUpOnAStalledOrSilentServer)
{
    // The body cap is the same as the default, so the 300 ms read limit is the only real
    // difference from a default transport.
    const auto impatient = makeHttpTransport ({}, withLimits (67108864, 300));
    for (const char* path : { "/stall?after=10", "/silent" })
    {
        const auto response = impatient (requestTo (service.base() + path));
        EXPECT_TRUE (response.transportFailed) << path;
        EXPECT_EQ (response.status, 0) << path;
    }
}

TEST (HttpTransportConnect, ConnectionTimeOutAndCancelCoverTheConnectPhase)
{
    UnansweredListener listener;
    HttpClientOptions quickConnect;
    // Only the connect limit is shortened, so a failure here shows that the wait for a connection
    // has its own bound apart from the read time-out.
    quickConnect.limits.connectTimeoutMs = 300;
    const auto timedOut = makeHttpTransport ({}, quickConnect) (requestTo (listener.url()));
    EXPECT_TRUE (timedOut.transportFailed);
    EXPECT_EQ (timedOut.status, 0);

    // Atomic because the canceller thread sets it while the request polls it from this one.
    std::atomic<bool> cancel { false };
    std::thread canceller ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        cancel = true;
    });
    // This call keeps the default limits, so it relies on the flag set after 200 ms to end the
    // wait for a connection.
    const auto cancelled = executeHttpRequest ("GET", listener.url(), {}, std::nullopt, true, [&] { return cancel.load(); });
    // Joined before any check, as destroying a thread that is still joinable ends the program.
    canceller.join();
    EXPECT_EQ (cancelled.error, "read_timeout"); // stopped by the caller, not refused by the server
}

TEST_F (HttpTransportTest, CancelFromAnotherThreadEndsAStalledRequest)
{
    std::atomic<bool> cancel { false };
    std::atomic<bool> finished { false };
    // A plain object written by the requester thread, so it may be read only after the join below.
    HttpResponse response;
    std::thread requester ([&] {
        response = makeHttpTransport ([&] { return cancel.load(); }) (requestTo (service.base() + "/stall?after=100"));
        finished = true;
    });
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_FALSE (finished.load()); // the server is silent and no time-out is near
    cancel = true;
    requester.join();
    EXPECT_TRUE (response.transportFailed);

    // The callback asks to stop from the very start, and the result is the same read_timeout as
    // for a request that ran out of time.
    const auto cloud = makeCloudJsonTransport ([] { return true; }) ("GET", service.base() + "/echo", {}, {}, {});
    EXPECT_EQ (cloud.error, "read_timeout");
}

TEST_F (HttpTransportTest, CloudTransportsShapeTheirRequests)
{
    // The arguments after the URL are the bearer token, the idempotency key and the body. A GET
    // drops the body it is given.
    const auto json = makeCloudJsonTransport ({});
    const auto get = json ("GET", service.base() + "/echo", "token-1", "key-1", "{\"ignored\":true}");
    ASSERT_TRUE (get.ok);
    const auto echoedGet = juce::JSON::parse (get.body);
    EXPECT_EQ (echoedGet["headers"]["content-type"].toString(), "application/json");
    EXPECT_EQ (echoedGet["headers"]["authorization"].toString(), "Bearer token-1");
    EXPECT_EQ (echoedGet["headers"]["idempotency-key"].toString(), "key-1");
    EXPECT_EQ (echoedGet["body"].toString(), "");

    const auto post = json ("POST", service.base() + "/echo", {}, {}, "{\"a\":1}");
    const auto echoedPost = juce::JSON::parse (post.body);
    // An empty token or key leaves its header out altogether instead of sending it blank.
    EXPECT_FALSE (echoedPost["headers"].hasProperty ("authorization"));
    EXPECT_FALSE (echoedPost["headers"].hasProperty ("idempotency-key"));
    EXPECT_EQ (echoedPost["body"].toString(), "{\"a\":1}");

    // A credential from a service must not be able to add headers of its own.
    const auto injected = json ("GET", service.base() + "/echo", "t\r\nX-Injected: 1", {}, {});
    // If the line break went through, the rest of the token would arrive as a header line of its
    // own. The request must fail as a whole, with no status from the server.
    EXPECT_EQ (injected.error, "network_error");
    EXPECT_EQ (injected.status, 0);
    auto request = requestTo (service.base() + "/echo");
    request.headers.set ("X-Value", "v\r\nX-Injected: 1");
    EXPECT_TRUE (makeHttpTransport ({}) (request).transportFailed);

    // Presigned URLs must be https, even on this machine.
    EXPECT_EQ (makeCloudGetTransport ({}) (service.base() + "/bytes?n=1").error, "unsafe_url");
    const char bytes[] = "chunk";
    // The length 5 leaves out the terminating zero, which makes the array six bytes long.
    EXPECT_EQ (makeCloudPutTransport ({}) (service.base() + "/echo", bytes, 5).error, "unsafe_url");
}

TEST (HttpTransportTls, TrustsOnlyTheSystemStoreUnlessTheTestAnchorIsGiven)
{
    TestCertificates certificates;
    ASSERT_TRUE (certificates.created());
    // The three servers differ only in the certificate they present, so each refusal below can be
    // traced to a single cause.
    StubService signedByTestCa (certificates.serverOptions ("localhost"));
    StubService wrongName (certificates.serverOptions ("wrongname"));
    StubService selfSigned (certificates.serverOptions ("selfsigned"));
    ASSERT_TRUE (signedByTestCa.started() && wrongName.started() && selfSigned.started());

    HttpClientOptions anchored;
    anchored.testTrustAnchorPem = certificates.caPem();
    const auto trusting = makeHttpTransport ({}, anchored);
    const auto shipped = makeHttpTransport ({});

    const auto accepted = trusting (requestTo (signedByTestCa.tlsBase() + "/status?code=200&body=tls"));
    EXPECT_EQ (accepted.status, 200);
    EXPECT_EQ (accepted.body, "tls");

    struct Case
    {
        const char* name;
        // A reference, so both transports must stay alive for as long as the table is used.
        const HttpTransport& transport;
        juce::String url;
    };
    // Each row breaks one condition of the request accepted above: the anchor, the name in the
    // certificate, its issuer, or the use of TLS.
    const Case refused[] = {
        { "test CA without the anchor", shipped, signedByTestCa.tlsBase() + "/echo" },
        { "certificate for another name", trusting, wrongName.tlsBase() + "/echo" },
        { "self-signed certificate", trusting, selfSigned.tlsBase() + "/echo" },
        { "plain http to a TLS server", trusting, signedByTestCa.base() + "/echo" },
    };
    for (const auto& c : refused)
    {
        const auto response = c.transport (requestTo (c.url));
        EXPECT_TRUE (response.transportFailed) << c.name;
        EXPECT_EQ (response.status, 0) << c.name;
    }

    // Nothing planted in the environment widens what a shipped transport trusts.
    const auto caFile = certificates.caFile().getFullPathName().toStdString();
    const auto caFolder = certificates.caFile().getParentDirectory().getFullPathName().toStdString();
    {
        // These are the variables through which OpenSSL and curl are commonly pointed at other
        // certificates. The transport was made before they were set, so this shows that a later
        // request does not pick them up either.
        ScopedEnvironment planted ({ { "SSL_CERT_FILE", caFile }, { "SSL_CERT_DIR", caFolder }, { "CURL_CA_BUNDLE", caFile } });
        EXPECT_TRUE (shipped (requestTo (signedByTestCa.tlsBase() + "/echo")).transportFailed);
    }

    const char bytes[] = "chunk";
    // The same call to a plain http address is refused in the test above; over https the bytes
    // arrive unchanged and are labelled as binary.
    const auto put = makeCloudPutTransport ({}, anchored) (signedByTestCa.tlsBase() + "/echo", bytes, 5);
    ASSERT_TRUE (put.ok) << put.error;
    EXPECT_EQ (juce::JSON::parse (put.body)["headers"]["content-type"].toString(), "application/octet-stream");
    EXPECT_EQ (juce::JSON::parse (put.body)["body"].toString(), "chunk");
}
