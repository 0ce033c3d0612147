/*
 * Exercises the pairing exchange with a broker, from single requests and replies through retries
 * to the complete host, join and answer calls, without touching a network. ScriptedBroker hands
 * out queued responses in order and records each request, while RecordingSleep notes the waits
 * asked for and can refuse to go on. Both give out lambdas that point back at the object, so it
 * must outlive the call under test. A test queues its replies first, runs the call, then compares
 * the outcome with the requests sent or the waits noted. Jitter and clock can be passed in as
 * functions too, which keeps wait lengths and expiry times repeatable.
 */
#include <engine/connectivity/BrokerClient.h>
#include <engine/connectivity/PairingCodeRedaction.h>

#include <gtest/gtest.h>

#include <deque>
#include <vector>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::engine;

namespace
{
HttpResponse answer (int status, const juce::String& body = {})
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

// Sets only the flag and leaves status and body at their defaults. The classifier must treat it
// like answer (0): both are network errors.
HttpResponse networkFailure()
{
    HttpResponse response;
    response.transportFailed = true;
    return response;
}

/** A transport that answers from a script and records what it was sent; past the script's end
    it answers a network failure. */
struct ScriptedBroker
{
    // Used up from the front, one entry per request, so the order of add calls is the order of
    // replies.
    std::deque<HttpResponse> script;
    std::vector<HttpRequest> sent;

    HttpTransport transport()
    {
        return [this] (const HttpRequest& request) {
            // Recorded before the script is looked at, so sent also counts requests made after the
            // script ran out.
            sent.push_back (request);
            if (script.empty())
                return networkFailure();
            // Copied out before pop_front, which destroys the element that front refers to.
            auto next = script.front();
            script.pop_front();
            return next;
        };
    }

    void add (const HttpResponse& response, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            script.push_back (response);
    }
};

// Stands in for the wait between requests: it returns at once, and its result tells the caller
// whether to carry on.
struct RecordingSleep
{
    std::vector<int> waits;
    // How many waits succeed. With 2, the first two return true and the third returns false; the
    // refused wait is still noted in waits, because it is stored before the comparison.
    int allowed = 1000000;

    BrokerSleep sleep()
    {
        return [this] (int ms) {
            waits.push_back (ms);
            return int (waits.size()) <= allowed;
        };
    }
};

const juce::String base ("http://127.0.0.1:9/broker");
// The expiry of 5000 lies after the fixed clock's 1000 used in the polling tests, so there the
// code does not expire.
const juce::String hostReply (R"({"code":"amber-cedar-delta","expiresAt":5000})");
// Attempts in total, first wait and longest wait, both in milliseconds.
const BrokerRetryPolicy policy { 4, 1000, 30000 };

// Time stands still with this clock, so a polling loop has to end through a reply or a refused
// wait, not through expiry.
BrokerClock fixedClock (std::int64_t now)
{
    return [now] { return now; };
}
} // namespace

// A code is three groups of 3 to 12 lowercase letters joined by single dashes. The lists try both
// length limits: 12 letters pass and 13 fail, 3 pass and 2 fail. Spaces around the code are not
// trimmed here, unlike in redactCodeForLog.
TEST (BrokerClient, PairingCodeShape)
{
    for (const char* good : { "abc-def-ghi", "abcdefghijkl-abc-xyz", "amber-cedar-delta" })
        EXPECT_TRUE (isValidPairingCode (good)) << good;
    for (const char* bad : { "ab-cde-fgh", "abcdefghijklm-abc-def", "Abc-def-ghi", "abc-d3f-ghi", "abc--def-ghi",
                             "abc-def-ghi-", "-abc-def-ghi", "abc-def", "abc-def-ghi-jkl", " abc-def-ghi", "abc def ghi", "" })
        EXPECT_FALSE (isValidPairingCode (bad)) << bad;
}

TEST (BrokerClient, BuildsTheThreeRequests)
{
    // One object is reused for all calls, so each builder has to replace what the one before it
    // left, such as the method when the GET follows the POSTs.
    HttpRequest request;
    EXPECT_FALSE (makeBrokerHostRequest ("", "v=0", {}, request));
    EXPECT_FALSE (makeBrokerJoinRequest ("", "abc-def-ghi", {}, request));
    EXPECT_FALSE (makeBrokerPollRequest ("", "abc-def-ghi", request));

    // All trailing slashes are dropped from the base, not just one. A previous code of the wrong
    // shape does not fail the request; it is left out of the body.
    ASSERT_TRUE (makeBrokerHostRequest (base + "//", "v=0 offer", "not a code", request));
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.url, base + "/pair/host");
    EXPECT_EQ (request.headers["content-type"], "application/json");
    const auto hostBody = juce::JSON::parse (request.body);
    EXPECT_EQ (hostBody["offerSDP"].toString(), "v=0 offer");
    EXPECT_FALSE (hostBody.hasProperty ("previousCode"));

    ASSERT_TRUE (makeBrokerHostRequest (base, "v=0 offer", "amber-cedar-delta", request));
    EXPECT_EQ (juce::JSON::parse (request.body)["previousCode"].toString(), "amber-cedar-delta");

    // An empty answer leaves the answerSDP property out altogether, so the same endpoint serves
    // both for fetching the offer and for sending the answer.
    ASSERT_TRUE (makeBrokerJoinRequest (base + "/", "amber-cedar-delta", {}, request));
    EXPECT_EQ (request.url, base + "/pair/join");
    EXPECT_FALSE (juce::JSON::parse (request.body).hasProperty ("answerSDP"));
    ASSERT_TRUE (makeBrokerJoinRequest (base, "amber-cedar-delta", "v=0 answer", request));
    EXPECT_EQ (juce::JSON::parse (request.body)["answerSDP"].toString(), "v=0 answer");

    ASSERT_TRUE (makeBrokerPollRequest (base + "/", "amber-cedar-delta", request));
    EXPECT_EQ (request.method, "GET");
    EXPECT_EQ (request.url, base + "/pair/poll?code=amber-cedar-delta");
}

TEST (BrokerClient, ClassifiesEveryStatusAndErrorCode)
{
    struct Case
    {
        HttpResponse response;
        BrokerError error;
    };
    // The raw string stops just after the quote that opens the code's value; the code and the
    // closing quote and braces are then appended.
    const auto coded = [] (int status, const char* code) {
        return answer (status, juce::String (R"({"error":{"code":")") + code + "\"}}");
    };
    // A known error code in the body wins over the status: 500 with malformed_request is a
    // protocol mismatch, though a bare 500 is a server error. An unknown code falls back to the
    // status, so 410 with something_new is still CodeExpired. The code counts only inside an error
    // object, so 400 with a plain string as error is judged by its status alone, as are bodies
    // that are not JSON objects.
    const Case cases[] = {
        { networkFailure(), BrokerError::NetworkError },
        { answer (0), BrokerError::NetworkError },
        { answer (200, "{}"), BrokerError::None },
        { answer (204), BrokerError::None },
        { coded (400, "rate_limited"), BrokerError::RateLimited },
        { coded (400, "code_invalid"), BrokerError::CodeInvalid },
        { coded (400, "code_not_found"), BrokerError::CodeNotFound },
        { coded (400, "code_expired"), BrokerError::CodeExpired },
        { coded (400, "code_already_used"), BrokerError::CodeAlreadyUsed },
        { coded (400, "payload_too_large"), BrokerError::PayloadTooLarge },
        { coded (400, "internal_error"), BrokerError::ServerError },
        { coded (500, "malformed_request"), BrokerError::ProtocolMismatch },
        { coded (500, "not_found"), BrokerError::ProtocolMismatch },
        { coded (410, "something_new"), BrokerError::CodeExpired },
        { answer (400, R"({"error":"code_expired"})"), BrokerError::ProtocolMismatch },
        { answer (404, "<html>"), BrokerError::CodeNotFound },
        { answer (409), BrokerError::CodeAlreadyUsed },
        { answer (410), BrokerError::CodeExpired },
        { answer (413), BrokerError::PayloadTooLarge },
        { answer (429), BrokerError::RateLimited },
        { answer (101), BrokerError::ProtocolMismatch },
        { answer (302), BrokerError::ProtocolMismatch },
        { answer (418), BrokerError::ProtocolMismatch },
        { answer (500), BrokerError::ServerError },
        { answer (503, "[1,2]"), BrokerError::ServerError },
    };
    for (const auto& c : cases)
        EXPECT_EQ (classifyBrokerResponse (c.response), c.error)
            << c.response.status << " " << c.response.body << " -> " << brokerErrorName (classifyBrokerResponse (c.response));
}

TEST (BrokerClient, ErrorNamesIncludingUnknown)
{
    EXPECT_STREQ (brokerErrorName (BrokerError::None), "None");
    EXPECT_STREQ (brokerErrorName (BrokerError::CodeAlreadyUsed), "CodeAlreadyUsed");
    EXPECT_STREQ (brokerErrorName (BrokerError::Aborted), "Aborted");
    // A number without an enumerator must still give a printable name, since these names go into
    // failure messages.
    EXPECT_STREQ (brokerErrorName (static_cast<BrokerError> (99)), "Unknown");
}

TEST (BrokerClient, ReadsRepliesAndRefusesWhatDoesNotFit)
{
    const auto host = parseBrokerHostReply (answer (200, hostReply));
    EXPECT_EQ (host.error, BrokerError::None);
    EXPECT_EQ (host.code, "amber-cedar-delta");
    EXPECT_EQ (host.expiresAt, 5000);
    // A 200 status is not enough: a code that fails the shape check makes the reply malformed, and
    // the next check shows that such a code is not passed on to the caller.
    EXPECT_EQ (parseBrokerHostReply (answer (200, R"({"code":"AMBER-cedar-delta"})")).error, BrokerError::MalformedResponse);
    EXPECT_TRUE (parseBrokerHostReply (answer (200, R"({"code":"x"})")).code.isEmpty());
    EXPECT_EQ (parseBrokerHostReply (answer (200, "not json")).error, BrokerError::MalformedResponse);
    EXPECT_EQ (parseBrokerHostReply (answer (429)).error, BrokerError::RateLimited);

    // Exactly at the limit, so it must be accepted, and one more character must be refused. The
    // text is plain ASCII, which makes its character count equal its byte count.
    const juce::String largest (juce::String::repeatedString ("s", maxBrokerSdpBytes));
    const auto sdpReply = [] (const char* key, const juce::String& sdp) {
        // The var takes a counted reference to the object and frees it, so the raw new needs no
        // delete.
        auto* object = new juce::DynamicObject();
        object->setProperty (key, sdp);
        return answer (200, juce::JSON::toString (juce::var (object)));
    };
    EXPECT_EQ (parseBrokerJoinReply (sdpReply ("offerSDP", largest)).offerSDP, largest);
    EXPECT_EQ (parseBrokerJoinReply (sdpReply ("offerSDP", largest + "s")).error, BrokerError::MalformedResponse);
    EXPECT_EQ (parseBrokerJoinReply (sdpReply ("offerSDP", {})).error, BrokerError::MalformedResponse);
    // A number must not be turned into the string 42 and accepted as an offer.
    EXPECT_EQ (parseBrokerJoinReply (answer (200, R"({"offerSDP":42})")).error, BrokerError::MalformedResponse);

    // Status 204 means that no answer has arrived yet. It is not an error, and its body is not
    // read. A 200 without an answer, by contrast, is malformed.
    const auto pending = parseBrokerPollReply (answer (204, "ignored"));
    EXPECT_TRUE (pending.pending);
    EXPECT_EQ (pending.error, BrokerError::None);
    const auto answered = parseBrokerPollReply (sdpReply ("answerSDP", "v=0 answer"));
    EXPECT_TRUE (answered.answered);
    EXPECT_EQ (answered.answerSDP, "v=0 answer");
    EXPECT_EQ (parseBrokerPollReply (answer (200, "{}")).error, BrokerError::MalformedResponse);
    EXPECT_EQ (parseBrokerPollReply (sdpReply ("answerSDP", largest + "s")).error, BrokerError::MalformedResponse);
    // The transport flag outranks the status: even with 204 set, a failed transport must not pass
    // for a pending answer.
    auto failed204 = answer (204);
    failed204.transportFailed = true;
    EXPECT_EQ (parseBrokerPollReply (failed204).error, BrokerError::NetworkError);
}

// Server errors, 429 and network failures are tried again; a 404 or 400 ends the loop at once, and
// the last response received is the one returned.
TEST (BrokerClient, RetriesTransientFailuresWithCappedExponentialWaits)
{
    struct Case
    {
        std::vector<HttpResponse> script;
        int attempts;
        int finalStatus;
    };
    // The last case queues five replies, but the policy allows four attempts, so the 200 is never
    // fetched and 504 is the result.
    const Case cases[] = {
        { { answer (503), answer (503), answer (503), answer (200, "{}") }, 4, 200 },
        { { answer (404) }, 1, 404 },
        { { answer (429), answer (400) }, 2, 400 },
        { { networkFailure(), answer (200, "{}") }, 2, 200 },
        { { answer (500), answer (502), answer (503), answer (504), answer (200) }, 4, 504 },
    };
    for (const auto& c : cases)
    {
        ScriptedBroker broker;
        for (const auto& response : c.script)
            broker.add (response);
        RecordingSleep sleeper;
        // The wait is the jitter value times the current delay, which starts at 1000 and doubles:
        // 0.999 gives 999, 1998 and 3996.
        const auto result = sendBrokerRequestWithRetry (HttpRequest(), broker.transport(), policy, sleeper.sleep(), [] { return 0.999; });
        EXPECT_EQ (result.attempts, c.attempts);
        EXPECT_EQ (result.response.status, c.finalStatus);
        EXPECT_FALSE (result.aborted);
        const std::vector<int> expectedWaits { 999, 1998, 3996 };
        // Waits fall only between attempts, so there is one fewer than attempts: two attempts give
        // just 999, one attempt gives none.
        EXPECT_EQ (sleeper.waits, std::vector<int> (expectedWaits.begin(), expectedWaits.begin() + (c.attempts - 1)));
    }
}

TEST (BrokerClient, RetryWaitsClampJitterCapDelayAndStopWhenSleepIsCut)
{
    ScriptedBroker broker;
    broker.add (answer (503), 4);
    RecordingSleep sleeper;
    const BrokerRetryPolicy steep { 4, 20000, 30000 };
    // Jitter of 7.0 is clamped to 1, so the waits show the bare delays: 20000, then 40000 and
    // 80000, both cut to the cap of 30000.
    sendBrokerRequestWithRetry (HttpRequest(), broker.transport(), steep, sleeper.sleep(), [] { return 7.0; });
    EXPECT_EQ (sleeper.waits, (std::vector<int> { 20000, 30000, 30000 }));

    ScriptedBroker noJitter;
    noJitter.add (answer (503), 2);
    RecordingSleep halves;
    // Without a jitter function the factor is one half, so a delay of 1000 becomes 500.
    sendBrokerRequestWithRetry (HttpRequest(), noJitter.transport(), { 2, 1000, 30000 }, halves.sleep(), {});
    EXPECT_EQ (halves.waits, std::vector<int> { 500 });

    ScriptedBroker cut;
    cut.add (answer (503), 4);
    RecordingSleep refusing;
    // The very first wait is refused, so the loop gives up after one attempt although three more
    // replies are queued.
    refusing.allowed = 0;
    const auto aborted = sendBrokerRequestWithRetry (HttpRequest(), cut.transport(), policy, refusing.sleep(), {});
    EXPECT_TRUE (aborted.aborted);
    EXPECT_EQ (aborted.attempts, 1);

    ScriptedBroker zeroAttempts;
    zeroAttempts.add (answer (503), 2);
    // An attempt count of 0 still sends the request once. No wait follows, so the empty sleep is
    // not needed.
    EXPECT_EQ (sendBrokerRequestWithRetry (HttpRequest(), zeroAttempts.transport(), { 0, 1000, 30000 }, {}, {}).attempts, 1);
}

// Ten soft errors in a row end the polling, and a 204 starts the count afresh. Here nine failures,
// a 204, then eight 503s and a 429 make two runs of nine, so the loop survives to the answer.
// Without the reset, the first 503 would be the tenth error and end it.
TEST (BrokerClient, HostPublishesThenPollsUntilAnswered)
{
    ScriptedBroker broker;
    broker.add (answer (200, hostReply));
    broker.add (networkFailure(), 9);
    broker.add (answer (204));
    broker.add (answer (503), 8);
    broker.add (answer (429));
    broker.add (answer (200, R"({"answerSDP":"v=0 answer"})"));
    RecordingSleep sleeper;
    std::vector<juce::String> published;

    const auto outcome = brokerHostOffer (base, "v=0 offer", broker.transport(), policy, sleeper.sleep(), {},
                                          [&] (const juce::String& code, std::int64_t expiresAt) {
                                              published.push_back (code + "@" + juce::String (expiresAt));
                                          },
                                          fixedClock (1000), {});
    EXPECT_EQ (outcome.error, BrokerError::None);
    EXPECT_EQ (outcome.answerSDP, "v=0 answer");
    EXPECT_EQ (published, std::vector<juce::String> { "amber-cedar-delta@5000" });
    // One host request plus 9 + 1 + 8 + 1 + 1 = 20 polls.
    EXPECT_EQ (broker.sent.size(), 21u);
    EXPECT_EQ (broker.sent.back().url, base + "/pair/poll?code=amber-cedar-delta");
    // The first poll goes out straight after hosting, so 20 polls have 19 waits between them. Each
    // is the plain poll interval: failed polls do not use the retry policy's growing delays.
    EXPECT_EQ (sleeper.waits, std::vector<int> (19, brokerPollIntervalMs));
}

TEST (BrokerClient, HostPollEndings)
{
    struct Case
    {
        const char* name;
        std::vector<HttpResponse> polls;
        BrokerError error;
        size_t requests; // the host request included
    };
    // Soft errors are tolerated up to the tenth in a row, while 404, 410, 400 or a 200 without an
    // answer end the polling at once. The error reported is that of the last reply.
    const Case cases[] = {
        { "tenth soft error in a row", std::vector<HttpResponse> (10, networkFailure()), BrokerError::NetworkError, 11 },
        { "tenth server error", std::vector<HttpResponse> (10, answer (500)), BrokerError::ServerError, 11 },
        { "success without answer", { answer (204), answer (200, "{}") }, BrokerError::MalformedResponse, 3 },
        { "code gone", { answer (404) }, BrokerError::CodeNotFound, 2 },
        { "code expired at the broker", { answer (410) }, BrokerError::CodeExpired, 2 },
        { "other client error", { answer (400) }, BrokerError::ProtocolMismatch, 2 },
    };
    for (const auto& c : cases)
    {
        ScriptedBroker broker;
        broker.add (answer (200, hostReply));
        for (const auto& poll : c.polls)
            broker.add (poll);
        RecordingSleep sleeper;
        const auto outcome = brokerHostOffer (base, "v=0", broker.transport(), policy, sleeper.sleep(), {}, {}, fixedClock (1000), {});
        EXPECT_EQ (outcome.error, c.error) << c.name << ": " << brokerErrorName (outcome.error);
        EXPECT_EQ (broker.sent.size(), c.requests) << c.name;
        // The code stays in the outcome even when polling fails, because the broker had already
        // handed it out.
        EXPECT_EQ (outcome.code, "amber-cedar-delta") << c.name;
    }
}

TEST (BrokerClient, HostStopsAtExpiryAbortAndBeforeSending)
{
    {
        ScriptedBroker broker;
        // An expiry of 0 is replaced by the current time plus the default lifetime, and the
        // callback receives that computed value.
        broker.add (answer (200, R"({"code":"amber-cedar-delta","expiresAt":0})"));
        std::int64_t now = 10000;
        std::int64_t publishedExpiry = 0;
        RecordingSleep sleeper;
        // Each wait moves the clock on by half an hour. Polls go out at 10000 and 1810000; after
        // the second wait the clock reads 3610000, which is the expiry itself, so no third poll is
        // sent.
        auto sleep = [&] (int ms) { now += 1800000; return sleeper.sleep() (ms); };
        broker.add (answer (204), 5);
        const auto outcome = brokerHostOffer (base, "v=0", broker.transport(), policy, sleep, {},
                                              [&] (const juce::String&, std::int64_t expiresAt) { publishedExpiry = expiresAt; },
                                              [&] { return now; }, {});
        EXPECT_EQ (publishedExpiry, 10000 + defaultCodeLifetimeMs);
        EXPECT_EQ (outcome.error, BrokerError::CodeExpired);
        EXPECT_EQ (broker.sent.size(), 3u); // the host request and two polls before the hour was up
    }
    {
        ScriptedBroker broker;
        broker.add (answer (200, hostReply));
        broker.add (answer (204), 5);
        RecordingSleep sleeper;
        // The host request and three polls go out, with two waits between the polls; the third
        // wait is refused and ends the call. The clock is left empty here, and the reply's expiry
        // of 5000 must not end the polling first.
        sleeper.allowed = 2;
        EXPECT_EQ (brokerHostOffer (base, "v=0", broker.transport(), policy, sleeper.sleep(), {}, {}, {}, {}).error, BrokerError::Aborted);
        EXPECT_EQ (broker.sent.size(), 4u);
    }

    const auto exactly = juce::String::repeatedString ("o", maxBrokerSdpBytes);
    struct Case
    {
        juce::String base;
        juce::String offer;
        HttpResponse reply;
        BrokerError error;
        size_t requests;
    };
    // The size limit is checked before anything is sent: one character over gives 0 requests,
    // while an offer of exactly the limit goes out and fails only because of the code in the
    // reply.
    const Case cases[] = {
        { {}, "v=0", answer (200, hostReply), BrokerError::NotConfigured, 0 },
        { base, exactly + "o", answer (200, hostReply), BrokerError::PayloadTooLarge, 0 },
        { base, exactly, answer (200, R"({"code":"not-a-code1"})"), BrokerError::MalformedResponse, 1 },
        { base, "v=0", answer (409), BrokerError::CodeAlreadyUsed, 1 },
    };
    for (const auto& c : cases)
    {
        ScriptedBroker broker;
        broker.add (c.reply);
        bool published = false;
        const auto outcome = brokerHostOffer (c.base, c.offer, broker.transport(), policy, {}, {},
                                              [&] (const juce::String&, std::int64_t) { published = true; }, fixedClock (0), {});
        EXPECT_EQ (outcome.error, c.error) << brokerErrorName (outcome.error);
        EXPECT_EQ (broker.sent.size(), c.requests);
        // The callback may run only once the host reply has been accepted, so no failure up to
        // that point may show the user a code.
        EXPECT_FALSE (published);
    }
}

TEST (BrokerClient, JoinAndAnswerRefuseBeforeSending)
{
    const auto large = juce::String::repeatedString ("a", maxBrokerSdpBytes + 1);
    struct Case
    {
        const char* name;
        juce::String base;
        juce::String code;
        juce::String answerSdp;
        bool submit;
        BrokerError error;
    };
    // Each row breaks one precondition, and the request log must stay empty. An empty answer is
    // refused here because the request builder would omit it, turning the call into a plain fetch
    // of the offer.
    const Case cases[] = {
        { "redeem, no broker", {}, "amber-cedar-delta", {}, false, BrokerError::NotConfigured },
        { "redeem, bad code", base, "amber-cedar", {}, false, BrokerError::CodeInvalid },
        { "answer, no broker", {}, "amber-cedar-delta", "v=0", true, BrokerError::NotConfigured },
        { "answer, bad code", base, "Amber-cedar-delta", "v=0", true, BrokerError::CodeInvalid },
        { "answer, empty", base, "amber-cedar-delta", {}, true, BrokerError::ProtocolMismatch },
        { "answer, too large", base, "amber-cedar-delta", large, true, BrokerError::PayloadTooLarge },
    };
    for (const auto& c : cases)
    {
        ScriptedBroker broker;
        const auto outcome = c.submit ? brokerSubmitAnswer (c.base, c.code, c.answerSdp, broker.transport(), policy, {}, {})
                                      : brokerJoinWithCodeRequest (c.base, c.code, broker.transport(), policy, {}, {});
        EXPECT_EQ (outcome.error, c.error) << c.name;
        EXPECT_TRUE (broker.sent.empty()) << c.name;
    }

    // Joining goes through the retry loop, so a 503 followed by an offer succeeds with two
    // requests.
    ScriptedBroker broker;
    broker.add (answer (503));
    broker.add (answer (200, R"({"offerSDP":"v=0 offer"})"));
    const auto joined = brokerJoinWithCodeRequest (base, "amber-cedar-delta", broker.transport(), policy, {}, {});
    EXPECT_EQ (joined.error, BrokerError::None);
    EXPECT_EQ (joined.offerSDP, "v=0 offer");
    EXPECT_EQ (broker.sent.size(), 2u);

    ScriptedBroker empty;
    // An empty transport function is reported as a network error instead of being called.
    EXPECT_EQ (brokerJoinWithCodeRequest (base, "amber-cedar-delta", {}, policy, {}, {}).error, BrokerError::NetworkError);
}

TEST (BrokerClient, CodesReachTheLogOnlyRedacted)
{
    // The log form is a # and 12 lowercase hex digits. The same code gives the same form, so log
    // lines can be matched up, and surrounding spaces are trimmed first.
    const auto once = redactCodeForLog ("amber-cedar-delta");
    EXPECT_EQ (redactCodeForLog ("  amber-cedar-delta "), once);
    EXPECT_TRUE (once.startsWithChar ('#'));
    EXPECT_EQ (once.length(), 13);
    EXPECT_TRUE (once.substring (1).containsOnly ("0123456789abcdef"));
    EXPECT_FALSE (once.containsIgnoreCase ("amber"));
    // Codes that share their first two words must still differ in the log.
    EXPECT_NE (redactCodeForLog ("amber-cedar-ember"), once);
    // A blank code has nothing to shorten and gets a fixed text instead.
    EXPECT_EQ (redactCodeForLog ("   "), "<none>");
}
