/*
 * Sends one HTTP request through libcurl and returns either a status with its body or the reason
 * there is none. performHttpExchange puts the URL through the gate, parses it with libcurl and
 * hands that same parsed handle to the transfer. The ResponseBodyReader is the state the steps
 * share: writeBody feeds it, runTransfer asks it whether to go on, and performHttpExchange reads
 * the verdict from it afterwards. The URL handle, header list, request body and reader must live
 * until runTransfer returns, because libcurl holds only pointers to them.
 */
#include "HttpExchange.h"
#include "ResponseBodyReader.h"
#include "UrlSafety.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace gantrook::rewrite::engine
{
namespace
{
// The longest sleep before runTransfer asks the reader again. A larger value delays cancelling, a
// smaller one wakes the thread more often.
constexpr int pollSliceMs = 50;

struct EasyDeleter { void operator() (CURL* handle) const { curl_easy_cleanup (handle); } };
struct MultiDeleter { void operator() (CURLM* handle) const { curl_multi_cleanup (handle); } };
struct UrlDeleter { void operator() (CURLU* handle) const { curl_url_cleanup (handle); } };
struct ListDeleter { void operator() (curl_slist* list) const { curl_slist_free_all (list); } };

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void initialiseCurlOnce()
{
    // libcurl's global setup has to finish before its other functions are used; call_once also
    // holds back a second thread until the first has completed it.
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

juce::String withoutBrackets (const juce::String& host)
{
    // libcurl reports an IPv6 host with its brackets: "[::1]" has length 5, so substring (1, 4)
    // leaves "::1" for the comparison.
    return host.startsWithChar ('[') && host.endsWithChar (']') ? host.substring (1, host.length() - 1) : host;
}

/** The URL as the library will use it, only when the library reads the same host from it as the
    gate judged; a different reading would let one host pass the gate and another be contacted. */
UrlHandle parseForLibrary (const juce::String& url)
{
    UrlHandle parsed (curl_url());
    // With flags 0 libcurl does not guess a missing scheme, so such a URL fails here.
    if (parsed == nullptr || curl_url_set (parsed.get(), CURLUPART_URL, url.toRawUTF8(), 0) != CURLUE_OK)
        return {};
    char* host = nullptr;
    if (curl_url_get (parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    const auto libraryHost = withoutBrackets (juce::String::fromUTF8 (host));
    curl_free (host);
    if (! libraryHost.equalsIgnoreCase (net::urlHost (url)))
        return {};
    return parsed;
}

// A CR, LF or NUL inside a header would let a value that came from a service write headers of
// its own into the request.
bool headerLinesAreClean (const juce::StringArray& lines)
{
    for (const auto& line : lines)
        if (line.containsAnyOf ("\r\n") || line.containsChar (0))
            return false;
    return true;
}

HeaderList makeHeaderList (const juce::StringArray& lines)
{
    // A header name without a value tells libcurl to leave that header out. Otherwise it may
    // announce a larger body with "Expect: 100-continue" and wait for the server's go-ahead before
    // sending it.
    curl_slist* list = curl_slist_append (nullptr, "Expect:");
    for (const auto& line : lines)
        list = curl_slist_append (list, line.toRawUTF8());
    return HeaderList (list);
}

size_t writeBody (char* data, size_t size, size_t count, void* context)
{
    auto& reader = *static_cast<ResponseBodyReader*> (context);
    // libcurl takes any count other than the one it offered as an error and ends the transfer, so
    // returning 0 is how the reader stops a body it refuses.
    return reader.append (data, size * count) ? size * count : 0;
}

void setMethodAndBody (CURL* easy, const HttpExchangeRequest& request)
{
    if (request.body)
    {
        // The explicit size lets the body contain zero bytes; without it libcurl would measure the
        // data as a C string. The data itself is not copied.
        curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t (request.body->getSize()));
        curl_easy_setopt (easy, CURLOPT_POSTFIELDS, request.body->getData());
        // POSTFIELDS has already switched the request to POST, so another method, such as PUT,
        // only replaces the word in the request line.
        if (request.method != "POST")
            curl_easy_setopt (easy, CURLOPT_CUSTOMREQUEST, request.method.toRawUTF8());
    }
    else if (request.method == "GET")
        curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L);
    else if (request.method == "HEAD")
        curl_easy_setopt (easy, CURLOPT_NOBODY, 1L);
    else
        curl_easy_setopt (easy, CURLOPT_CUSTOMREQUEST, request.method.toRawUTF8());
}

void setSafetyOptions (CURL* easy, const HttpClientOptions& options)
{
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect's target has not been through the URL gate, so a 302 is returned to the caller as
    // an ordinary status.
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the contacted host.
    curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt (easy, CURLOPT_SSLVERSION, long (CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, long (options.limits.connectTimeoutMs));
    if (options.testTrustAnchorPem.isNotEmpty())
    {
        curl_blob anchor {};
        anchor.data = const_cast<char*> (options.testTrustAnchorPem.toRawUTF8());
        anchor.len = options.testTrustAnchorPem.getNumBytesAsUTF8();
        // libcurl takes its own copy, so the blob may go out of scope before the transfer starts.
        anchor.flags = CURL_BLOB_COPY;
        curl_easy_setopt (easy, CURLOPT_CAINFO_BLOB, &anchor);
    }
}

/** Drives the transfer in short slices so that cancel and the read time-out are seen even while
    the server sends nothing. */
CURLcode runTransfer (CURL* easy, ResponseBodyReader& reader)
{
    MultiHandle multi (curl_multi_init());
    if (multi == nullptr || curl_multi_add_handle (multi.get(), easy) != CURLM_OK)
        return CURLE_FAILED_INIT;

    int running = 1;
    while (running != 0 && reader.keepGoing())
    {
        if (curl_multi_perform (multi.get(), &running) != CURLM_OK)
            break;
        if (running != 0)
            curl_multi_poll (multi.get(), nullptr, 0, pollSliceMs, nullptr);
    }

    // This value stands when the loop ended before libcurl reported the transfer as done, for
    // instance after keepGoing returned false.
    auto result = CURLE_ABORTED_BY_CALLBACK;
    int queued = 0;
    while (const auto* message = curl_multi_info_read (multi.get(), &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;
    // The easy handle belongs to the caller and outlives the multi handle, so it is detached
    // before the latter is destroyed.
    curl_multi_remove_handle (multi.get(), easy);
    return result;
}
} // namespace

HttpExchangeOutcome performHttpExchange (const HttpExchangeRequest& request, const HttpClientOptions& options,
                                         const CancelPredicate& shouldCancel)
{
    HttpExchangeOutcome outcome;
    if (! net::isSafeUrl (request.url, request.allowLoopbackHttp))
    {
        outcome.failure = HttpExchangeOutcome::Failure::unsafeUrl;
        return outcome;
    }

    initialiseCurlOnce();
    auto url = parseForLibrary (request.url);
    if (url == nullptr)
    {
        outcome.failure = HttpExchangeOutcome::Failure::unsafeUrl;
        return outcome;
    }

    EasyHandle easy (curl_easy_init());
    if (easy == nullptr || ! headerLinesAreClean (request.headerLines))
    {
        outcome.failure = HttpExchangeOutcome::Failure::network;
        return outcome;
    }

    ResponseBodyReader reader (options.limits, wallClockMilliseconds(), shouldCancel);
    const auto headers = makeHeaderList (request.headerLines);
    curl_easy_setopt (easy.get(), CURLOPT_CURLU, url.get());
    curl_easy_setopt (easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt (easy.get(), CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt (easy.get(), CURLOPT_WRITEDATA, &reader);
    setSafetyOptions (easy.get(), options);
    setMethodAndBody (easy.get(), request);

    const auto result = runTransfer (easy.get(), reader);
    // The reader is asked before the libcurl result: a refused body also makes the transfer fail,
    // and would otherwise be reported as a network failure.
    if (reader.stopped())
    {
        outcome.failure = reader.overSizeCap() ? HttpExchangeOutcome::Failure::bodyTooLarge : HttpExchangeOutcome::Failure::bodyStopped;
        return outcome;
    }
    if (result != CURLE_OK)
    {
        outcome.failure = HttpExchangeOutcome::Failure::network;
        return outcome;
    }

    // libcurl writes a long through this pointer, so an int would not do. An HTTP error such as
    // 404 is still a successful exchange here, with failure left at none.
    long status = 0;
    curl_easy_getinfo (easy.get(), CURLINFO_RESPONSE_CODE, &status);
    outcome.status = int (status);
    outcome.body = reader.takeBody();
    return outcome;
}
} // namespace gantrook::rewrite::engine
