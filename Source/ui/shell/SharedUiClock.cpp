#include "SharedUiClock.h"

#include <atomic>

namespace gantrook::rewrite::shell
{
namespace
{
// Read on the message thread only today; atomics keep a stray read from a worker well defined.
std::atomic<bool> held { false };
std::atomic<juce::uint32> heldMs { 0 };
} // namespace

juce::uint32 sharedUiClockMs()
{
    return held.load() ? heldMs.load() : juce::Time::getMillisecondCounter();
}

void holdSharedUiClock (juce::uint32 ms)
{
    heldMs.store (ms);
    held.store (true);
}

void advanceSharedUiClock (juce::uint32 deltaMs)
{
    if (held.load())
        heldMs.fetch_add (deltaMs);
}

void releaseSharedUiClock()
{
    held.store (false);
}

} // namespace gantrook::rewrite::shell
