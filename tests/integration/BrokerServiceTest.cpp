/*
 * Runs the broker client against a StubService, with a host and a joiner meeting over one pairing
 * code. The host exchange blocks while it polls for an answer, so most tests run it on a second
 * thread and take its code through a future. The test thread then redeems that code, submits an
 * answer and joins the host to read how it ended. Redeeming has to come before submitting, and the
 * host's outcome may be read only after the join. Time is steered by hand: sleeps are shortened,
 * and the service's clock and the client's clock are moved separately.
 */
#include <base/JobPool.h>
#include <engine/connectivity/BrokerClient.h>
#include <engine/connectivity/BrokerExchangeJob.h>
#include <engine/web/HttpTransport.h>

#include <StubService.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::engine;

namespace
{
// The first number caps the tries for one request: with 4, three failures still leave a try that
// can succeed.
const BrokerRetryPolicy policy { 4, 1000, 30000 };
const juce::String offer ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=offer\r\n");
const juce::String answerSdp ("v=0\r\no=- 2 2 IN IP4 127.0.0.1\r\ns=answer\r\n");

// Polls and retries wait a few milliseconds instead of their real seconds.
bool quickSleep (int)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    // True lets the exchange go on; a sleep that returns false ends it early.
    return true;
}

/** A host exchange on its own thread; the published code arrives through a future. */
class HostExchange
{
public:
    // Everything the thread uses is copied into it except the object itself, which it reaches
    // through this, so a HostExchange has to stay in place while the thread runs. The promise is
    // shared because a std::promise can't be copied, while a callback stored in a std::function
    // must be.
    HostExchange (const juce::String& base, const HttpTransport& transport, BrokerClock clock = {})
    {
        auto published = std::make_shared<std::promise<juce::String>>();
        codeFuture = published->get_future();
        thread = std::thread ([this, base, transport, clock, published] {
            outcome = brokerHostOffer (base, offer, transport, policy, quickSleep, makeBrokerJitter(),
                                       [published] (const juce::String& code, std::int64_t) { published->set_value (code); },
                                       clock, {});
        });
    }

    // A failed ASSERT leaves the test before finish() is called, and destroying a std::thread that
    // is still joinable terminates the process. The join waits until the exchange ends by itself.
    ~HostExchange()
    {
        if (thread.joinable())
            thread.join();
    }

    /** The code, or empty when none was published within 20 s. */
    juce::String code()
    {
        // get() empties the future, so a code can be fetched once per exchange; tests keep it in a
        // local.
        return codeFuture.wait_for (std::chrono::seconds (20)) == std::future_status::ready ? codeFuture.get() : juce::String();
    }

    // Call it once at most, since a second join on the same thread throws. It blocks until the
    // host has its answer or gives up.
    BrokerHostOutcome finish()
    {
        thread.join();
        return outcome;
    }

private:
    std::future<juce::String> codeFuture;
    // Written by the exchange thread without a lock; the join is what makes reading it from the
    // test thread correct.
    BrokerHostOutcome outcome;
    std::thread thread;
};

class BrokerServiceTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a service
    // that did not start.
    void SetUp() override { ASSERT_TRUE (service.started()); }

    BrokerJoinOutcome redeem (const juce::String& code, BrokerRetryPolicy retry = policy)
    {
        return brokerJoinWithCodeRequest (service.base(), code, transport, retry, quickSleep, {});
    }

    // Answers a code that was redeemed before; sooner, the service replies with ProtocolMismatch.
    BrokerJoinOutcome submit (const juce::String& code)
    {
        return brokerSubmitAnswer (service.base(), code, answerSdp, transport, policy, quickSleep, {});
    }

    // The limit is set high so that it does not disturb these tests: the retry table alone sends 4
    // + 3 + 2 + 4 + 4 + 4 = 21 join requests. Each test gets a fresh service, so codes and planned
    // failures don't carry over.
    StubService service { { "--rate-limit", "1000" } };
    HttpTransport transport = makeHttpTransport ({});
};
} // namespace

TEST_F (BrokerServiceTest, HostAndJoinerPairThroughTheService)
{
    // The host's base ends in an extra slash and the joiner's does not; both must reach the same
    // pairing.
    HostExchange host (service.base() + "/", transport);
    const auto code = host.code();
    ASSERT_TRUE (isValidPairingCode (code)) << code;

    const auto redeemed = redeem (code);
    EXPECT_EQ (redeemed.error, BrokerError::None);
    EXPECT_EQ (redeemed.offerSDP, offer);

    const auto submitted = submit (code);
    EXPECT_EQ (submitted.error, BrokerError::None);
    EXPECT_EQ (submitted.offerSDP, offer);

    // Joining comes after the submit because the host keeps polling until an answer is there.
    const auto hosted = host.finish();
    EXPECT_EQ (hosted.error, BrokerError::None);
    EXPECT_EQ (hosted.code, code);
    EXPECT_EQ (hosted.answerSDP, answerSdp);
    EXPECT_GT (hosted.expiresAt, juce::Time::currentTimeMillis());
}

TEST_F (BrokerServiceTest, CodesAreSingleUse)
{
    HostExchange host (service.base(), transport);
    const auto code = host.code();
    ASSERT_TRUE (isValidPairingCode (code));

    EXPECT_EQ (submit (code).error, BrokerError::ProtocolMismatch); // an answer before the code was redeemed
    EXPECT_EQ (redeem (code).error, BrokerError::None);
    EXPECT_EQ (redeem (code).error, BrokerError::CodeAlreadyUsed);
    EXPECT_EQ (submit (code).error, BrokerError::None);
    EXPECT_EQ (submit (code).error, BrokerError::CodeAlreadyUsed);
    // The refused second answer did not disturb the first one, which the host still collects.
    EXPECT_EQ (host.finish().error, BrokerError::None);

    // The host has fetched its answer and stopped polling, so one more poll is built by hand to
    // show that the code is spent on this side too.
    HttpRequest poll;
    makeBrokerPollRequest (service.base(), code, poll);
    EXPECT_EQ (parseBrokerPollReply (transport (poll)).error, BrokerError::CodeAlreadyUsed);
}

TEST_F (BrokerServiceTest, ExpiredAndUnknownCodes)
{
    // Atomic because the host thread reads it while the test moves it, and declared before the
    // host so that it outlives the thread that holds a reference to it.
    std::atomic<std::int64_t> now { juce::Time::currentTimeMillis() };
    HostExchange host (service.base(), transport, [&] { return now.load(); });
    const auto code = host.code();
    ASSERT_TRUE (isValidPairingCode (code));

    // This moves the service's clock alone, which is enough for the redeem below to fail; the
    // host's own clock follows two lines later.
    ASSERT_TRUE (service.advanceClock (defaultCodeLifetimeMs + 1));
    EXPECT_EQ (redeem (code).error, BrokerError::CodeExpired);
    now += defaultCodeLifetimeMs + 1;
    const auto hosted = host.finish();
    // Whichever comes first: the service's 410 to a poll or the client's own clock.
    EXPECT_EQ (hosted.error, BrokerError::CodeExpired);
    EXPECT_EQ (hosted.code, code);

    EXPECT_EQ (redeem ("nobody-knows-this").error, BrokerError::CodeNotFound);

    // The service's own refusal of a malformed code, for a client that did not check it first.
    HttpRequest raw;
    makeBrokerJoinRequest (service.base(), "NOT A CODE", {}, raw);
    EXPECT_EQ (classifyBrokerResponse (transport (raw)), BrokerError::CodeInvalid);
}

// The letter takes one byte in UTF-8, so the repeat count is the payload size: first a single byte
// over the limit, then far beyond it.
TEST_F (BrokerServiceTest, OversizedPayloadsAreRefused)
{
    HttpRequest large;
    makeBrokerHostRequest (service.base(), juce::String::repeatedString ("o", maxBrokerSdpBytes + 1), {}, large);
    EXPECT_EQ (classifyBrokerResponse (transport (large)), BrokerError::PayloadTooLarge);

    HttpRequest huge;
    makeBrokerHostRequest (service.base(), juce::String::repeatedString ("o", 70000), {}, huge);
    EXPECT_EQ (classifyBrokerResponse (transport (huge)), BrokerError::PayloadTooLarge);

    // The client's own gate stops it before anything is sent.
    const auto outcome = brokerHostOffer (service.base(), juce::String::repeatedString ("o", maxBrokerSdpBytes + 1), transport,
                                          policy, quickSleep, {}, {}, {}, {});
    EXPECT_EQ (outcome.error, BrokerError::PayloadTooLarge);
}

TEST_F (BrokerServiceTest, RetriesServerErrorsRateLimitsAndDroppedConnectionsAFewTimes)
{
    struct Case
    {
        int status; // 0: the connection is dropped without an answer
        int failures;
        BrokerError error;
        int attempts;
    };
    // Attempts come to failures + 1, capped at the policy's 4. After three 503s the fourth try
    // gets the real reply, CodeNotFound for an unknown code; after four 500s no try is left and
    // the last failure is what the caller sees.
    const Case cases[] = {
        { 503, 3, BrokerError::CodeNotFound, 4 },
        { 429, 2, BrokerError::CodeNotFound, 3 },
        { 0, 1, BrokerError::CodeNotFound, 2 },
        { 500, 4, BrokerError::ServerError, 4 },
        { 429, 4, BrokerError::RateLimited, 4 },
        { 0, 4, BrokerError::NetworkError, 4 },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (service.failNext ("/pair/join", c.status, c.failures));
        HttpRequest join;
        makeBrokerJoinRequest (service.base(), "nobody-knows-this", {}, join);
        const auto sent = sendBrokerRequestWithRetry (join, transport, policy, quickSleep, {});
        EXPECT_EQ (sent.attempts, c.attempts) << c.status;
        EXPECT_EQ (parseBrokerJoinReply (sent.response).error, c.error) << c.status;
        ASSERT_TRUE (service.failNext ("/pair/join", 0, 0)); // nothing left over for the next case
    }
}

TEST_F (BrokerServiceTest, HostPollingOutlastsNineTransientFailures)
{
    // Planned before the host starts, because polling begins as soon as the code is out. Nine
    // failures in a row are survived, more than the policy's four tries; the ten dropped
    // connections below end the exchange.
    ASSERT_TRUE (service.failNext ("/pair/poll", 503, 9));
    HostExchange host (service.base(), transport);
    const auto code = host.code();
    ASSERT_TRUE (isValidPairingCode (code));
    ASSERT_EQ (redeem (code).error, BrokerError::None);
    ASSERT_EQ (submit (code).error, BrokerError::None);
    EXPECT_EQ (host.finish().answerSDP, answerSdp);

    ASSERT_TRUE (service.failNext ("/pair/poll", 0, 10));
    HostExchange unlucky (service.base(), transport);
    // The failures hit polling alone, so the code is still published.
    EXPECT_TRUE (isValidPairingCode (unlucky.code()));
    EXPECT_EQ (unlucky.finish().error, BrokerError::NetworkError);
}

TEST (BrokerRateLimit, TheServiceLimitsHostAndJoinRequests)
{
    StubService limited ({ "--rate-limit", "2", "--rate-window-ms", "60000" });
    ASSERT_TRUE (limited.started());
    const auto transport = makeHttpTransport ({});
    // A single try makes each call exactly one request. With retries, a refused call would send
    // more requests and blur the count of two allowed per window.
    const BrokerRetryPolicy once { 1, 0, 0 };
    EXPECT_EQ (brokerJoinWithCodeRequest (limited.base(), "nobody-knows-this", transport, once, {}, {}).error, BrokerError::CodeNotFound);
    EXPECT_EQ (brokerJoinWithCodeRequest (limited.base(), "nobody-knows-this", transport, once, {}, {}).error, BrokerError::CodeNotFound);
    EXPECT_EQ (brokerJoinWithCodeRequest (limited.base(), "nobody-knows-this", transport, once, {}, {}).error, BrokerError::RateLimited);
    // Moving on by the whole 60000 ms window makes room for requests again.
    ASSERT_TRUE (limited.advanceClock (60000));
    EXPECT_EQ (brokerJoinWithCodeRequest (limited.base(), "nobody-knows-this", transport, once, {}, {}).error, BrokerError::CodeNotFound);
}

TEST_F (BrokerServiceTest, AJobAskedToStopEndsItsExchangeAsAborted)
{
    auto pool = makeJobPool (2);
    std::promise<BrokerHostOutcome> ended;
    std::promise<void> published;
    auto* job = new BrokerExchangeJob();
    job->setWorkItem ([&, base = service.base(), transport = transport] (const BrokerSleep& sleep) {
        // The sleep is the one thing the exchange receives from its job, so a stop request reaches
        // it through the waits; quickSleep would never report one.
        ended.set_value (brokerHostOffer (base, offer, transport, policy, sleep, makeBrokerJitter(),
                                          [&] (const juce::String&, std::int64_t) { published.set_value(); }, {}, {}));
    });
    pool->addJob (job, true);

    // Waiting for the code makes sure the stop arrives while the exchange is under way and not
    // before it began.
    ASSERT_EQ (published.get_future().wait_for (std::chrono::seconds (20)), std::future_status::ready);
    EXPECT_TRUE (pool->removeAllJobs (true, 5000));
    auto outcome = ended.get_future();
    ASSERT_EQ (outcome.wait_for (std::chrono::seconds (1)), std::future_status::ready);
    EXPECT_EQ (outcome.get().error, BrokerError::Aborted);
}

TEST (BrokerCodeLifetime, ACodeTheServiceSaysLastsForYearsEndsWithinTheServicesLongestLifetime)
{
    StubService service ({ "--rate-limit", "1000", "--code-ttl-ms", "315360000000" }); // ten years
    ASSERT_TRUE (service.started());
    const auto transport = makeHttpTransport ({});
    const auto start = juce::Time::currentTimeMillis();
    // Moves only inside minuteSleep, so the expiry can be checked below as an exact sum from the
    // start time.
    std::atomic<std::int64_t> now { start };
    std::atomic<std::int64_t> published { 0 };
    std::atomic<int> polls { 0 };

    // Each poll's wait moves the client's clock a minute on; a bounded number of waits, so that
    // a host that would poll forever ends as stopped instead.
    const BrokerSleep minuteSleep = [&] (int) {
        now += 60000;
        return ++polls < 200;
    };
    const auto outcome = brokerHostOffer (service.base(), offer, transport, policy, minuteSleep, makeBrokerJitter(),
                                          [&] (const juce::String&, std::int64_t expiresAt) { published = expiresAt; },
                                          [&] { return now.load(); }, {});
    EXPECT_EQ (outcome.error, BrokerError::CodeExpired);
    EXPECT_EQ (published.load(), start + defaultCodeLifetimeMs);
    // One wait is one minute, so a lifetime of n minutes allows n waits, plus one for the wait
    // that crosses the end.
    EXPECT_LE (polls.load(), (int) (defaultCodeLifetimeMs / 60000) + 1);
}
