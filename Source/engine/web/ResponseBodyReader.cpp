/*
 * Gathers a response body block by block under a size cap, a deadline and a cancel check, with one
 * sticky stop flag that append and keepGoing share and takeBody sets.
 */
#include "ResponseBodyReader.h"

namespace gantrook::rewrite::engine
{
MillisecondClock wallClockMilliseconds()
{
    return [] { return juce::Time::currentTimeMillis(); };
}

// The start time comes from the clock member, so clock must stay declared before start in the
// class.
ResponseBodyReader::ResponseBodyReader (const HttpLimits& readerLimits, MillisecondClock readerClock, CancelPredicate cancel)
    : limits (readerLimits), clock (std::move (readerClock)), shouldCancel (std::move (cancel)), start (clock())
{
}

juce::MemoryBlock ResponseBodyReader::takeBody()
{
    // Cuts off the spare room that doubling left behind the last body byte.
    collected.setSize (size_t (total));
    hasStopped = true;
    return std::move (collected);
}

bool ResponseBodyReader::append (const void* data, size_t size)
{
    if (! keepGoing())
        return false;
    const auto offset = total;
    total += std::int64_t (size);
    if (total > limits.maxBodyBytes)
    {
        hasStopped = true;
        tooLarge = true;
        return false;
    }
    // Doubling keeps a large download linear; the framework's stream grows by at most 1 MiB a
    // step, which copies a 64 MiB body about sixty times over.
    if (size_t (total) > collected.getSize())
        collected.setSize (size_t (juce::jmin (limits.maxBodyBytes, juce::jmax (total, std::int64_t (collected.getSize()) * 2))));
    collected.copyFrom (data, int (offset), size);
    return true;
}

bool ResponseBodyReader::keepGoing()
{
    // Once stopped, neither the predicate nor the clock is asked again, so a stop is final.
    if (! hasStopped && shouldCancel && shouldCancel())
        hasStopped = true;
    if (! hasStopped && clock() - start >= limits.readTimeoutMs)
        hasStopped = true;
    return ! hasStopped;
}
} // namespace gantrook::rewrite::engine
