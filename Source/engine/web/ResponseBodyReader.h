#pragma once

#include "HttpTypes.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace gantrook::rewrite::engine
{
/** Milliseconds of wall-clock time. */
using MillisecondClock = std::function<std::int64_t()>;

MillisecondClock wallClockMilliseconds();

/** Collects a response body as it arrives and says when to stop: on cancel, above the size cap or
    once the read time-out has passed since the reader was made. A stopped reader accepts nothing
    more; its body is then incomplete and must not be used. */
class ResponseBodyReader
{
public:
    ResponseBodyReader (const HttpLimits& limits, MillisecondClock clock, CancelPredicate shouldCancel);

    /** Appends a block; false when the reader has stopped (this block included). */
    bool append (const void* data, size_t size);

    /** Checks cancel and the clock between blocks; false when the reader has stopped. */
    bool keepGoing();

    bool stopped() const { return hasStopped; }

    /** Whether the reader stopped because the body grew past the size cap. */
    bool overSizeCap() const { return tooLarge; }

    /** The body collected so far, handed over without a copy; the reader accepts nothing after. */
    juce::MemoryBlock takeBody();

private:
    const HttpLimits limits;
    const MillisecondClock clock;
    const CancelPredicate shouldCancel;
    const std::int64_t start;
    juce::MemoryBlock collected; // grows geometrically; only its first `total` bytes are the body
    std::int64_t total = 0;
    bool hasStopped = false;
    bool tooLarge = false;
};
} // namespace gantrook::rewrite::engine
