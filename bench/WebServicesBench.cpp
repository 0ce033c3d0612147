// What one web request costs on this side: the URL gate, reading a broker reply, and the
// transport reading a large body from the local stand-in service on loopback.
#include <engine/connectivity/BrokerClient.h>
#include <engine/web/HttpTransport.h>
#include <engine/web/UrlSafety.h>

#include <StubService.h>

#include <benchmark/benchmark.h>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::engine;

static void UrlGate (benchmark::State& state)
{
    // Four shapes of address: a host name, a loopback address with port and query, a bracketed
    // IPv6 literal, and user information with two @ signs.
    const juce::String urls[] = { "https://api.vantrope.app/v1/turn", "http://127.0.0.1:9000/pair/poll?code=amber-cedar-delta",
                                  "https://[2001:db8::1]:8443/x", "https://user@example.com@10.0.0.1/" };
    for (auto _ : state)
        for (const auto& url : urls)
            benchmark::DoNotOptimize (net::isSafeUrl (url, true));
    // Counts single URLs, four per iteration, so the rate is per check.
    state.SetItemsProcessed (state.iterations() * int64_t (std::size (urls)));
}
BENCHMARK (UrlGate);

static void BrokerPollReplyWithLargestAnswer (benchmark::State& state)
{
    // The juce::var made below takes over this reference-counted object and frees it at the end of
    // that statement, so it must not be used afterwards.
    auto* object = new juce::DynamicObject();
    // 280 lines of 57 characters give 15960, cut at the limit if that is lower. The text is ASCII,
    // so characters and bytes count the same.
    object->setProperty ("answerSDP", juce::String::repeatedString ("a=candidate:1 1 udp 2122260223 192.0.2.1 54321 typ host\r\n", 280)
                                          .substring (0, maxBrokerSdpBytes));
    HttpResponse response;
    response.status = 200;
    response.body = juce::JSON::toString (juce::var (object));
    for (auto _ : state)
        benchmark::DoNotOptimize (parseBrokerPollReply (response).answered);
    state.SetBytesProcessed (state.iterations() * response.body.getNumBytesAsUTF8());
}
BENCHMARK (BrokerPollReplyWithLargestAnswer);

static void TransportReadsLoopbackBody (benchmark::State& state)
{
    StubService service;
    if (! service.started())
    {
        state.SkipWithError ("the stand-in service did not start");
        return;
    }
    const auto size = state.range (0);
    // Made once and used for all requests, so its construction is not timed.
    const auto transport = makeHttpTransport ({});
    HttpRequest request;
    request.method = "GET";
    request.url = service.base() + "/bytes?n=" + juce::String (size);
    for (auto _ : state)
        benchmark::DoNotOptimize (transport (request).body.length());
    state.SetBytesProcessed (state.iterations() * size);
}
// Bodies of 16384 and 8388608 bytes: the small one mostly shows the fixed cost of a request, the
// large one the cost of reading.
BENCHMARK (TransportReadsLoopbackBody)->Arg (16384)->Arg (8 << 20)->Unit (benchmark::kMillisecond);
