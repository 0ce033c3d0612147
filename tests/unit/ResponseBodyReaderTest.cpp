/*
 * Checks when a reader stops taking body bytes: past the size cap, on cancel or at the read
 * time-out. The clock and the cancel check are passed in as functions, so a test moves time or
 * cancels by changing a local variable.
 */
#include <engine/web/ResponseBodyReader.h>

#include <gtest/gtest.h>

#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
HttpLimits smallLimits()
{
    HttpLimits limits;
    limits.maxBodyBytes = 10;
    limits.readTimeoutMs = 100;
    return limits;
}
} // namespace

TEST (ResponseBodyReader, KeepsBodiesUpToTheCapInclusive)
{
    const std::vector<char> bytes (11, 'x');
    ResponseBodyReader exact (smallLimits(), [] { return std::int64_t (0); }, {});
    EXPECT_TRUE (exact.append (bytes.data(), 4));
    // 4 and 6 bytes add up to exactly the cap of 10, which is still allowed; only an eleventh byte
    // stops the reader.
    EXPECT_TRUE (exact.append (bytes.data(), 6));
    EXPECT_FALSE (exact.stopped());
    EXPECT_EQ (exact.takeBody(), juce::MemoryBlock (bytes.data(), 10));

    ResponseBodyReader over (smallLimits(), [] { return std::int64_t (0); }, {});
    EXPECT_TRUE (over.append (bytes.data(), 10));
    EXPECT_FALSE (over.append (bytes.data(), 1));
    EXPECT_TRUE (over.stopped());
    EXPECT_FALSE (over.append (bytes.data(), 0)); // nothing more once stopped
}

TEST (ResponseBodyReader, StopsOnCancelAndAtTheReadTimeOut)
{
    bool cancelled = false;
    ResponseBodyReader cancelling (smallLimits(), [] { return std::int64_t (0); }, [&] { return cancelled; });
    EXPECT_TRUE (cancelling.keepGoing());
    cancelled = true;
    EXPECT_FALSE (cancelling.keepGoing());
    cancelled = false;
    EXPECT_FALSE (cancelling.keepGoing()); // a stop is final

    // The clock starts at 5000 so that the 100 ms must be counted from construction, not from
    // zero. At 5099 bytes are still taken, and at 5100 the time is up.
    std::int64_t now = 5000;
    ResponseBodyReader timed (smallLimits(), [&] { return now; }, {});
    now = 5099;
    EXPECT_TRUE (timed.append ("a", 1));
    now = 5100;
    EXPECT_FALSE (timed.keepGoing());
    EXPECT_TRUE (timed.stopped());
}
