#include "ResponseBodyReader.h"

namespace gantrook::rewrite::engine
{
MillisecondClock wallClockMilliseconds()
{
    return [] { return juce::Time::currentTimeMillis(); };
}

ResponseBodyReader::ResponseBodyReader (const HttpLimits& readerLimits, MillisecondClock readerClock, CancelPredicate cancel)
    : limits (readerLimits), clock (std::move (readerClock)), shouldCancel (std::move (cancel)), start (clock())
{
    collected.ensureSize (256);
    sink.emplace (collected, false);
}

juce::MemoryBlock ResponseBodyReader::takeBody()
{
    sink.reset(); // trims the block to what was written
    hasStopped = true;
    return std::move (collected);
}

bool ResponseBodyReader::append (const void* data, size_t size)
{
    if (! keepGoing() || ! sink)
        return false;
    total += std::int64_t (size);
    if (total > limits.maxBodyBytes)
    {
        hasStopped = true;
        tooLarge = true;
        return false;
    }
    sink->write (data, size);
    return true;
}

bool ResponseBodyReader::keepGoing()
{
    if (! hasStopped && shouldCancel && shouldCancel())
        hasStopped = true;
    if (! hasStopped && clock() - start >= limits.readTimeoutMs)
        hasStopped = true;
    return ! hasStopped;
}
} // namespace gantrook::rewrite::engine
