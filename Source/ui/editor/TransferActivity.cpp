/*
 * Turns successive readings of a count into increments and remembers when it last rose.
 */
#include "TransferActivity.h"

namespace gantrook::rewrite::editor
{
namespace
{
constexpr juce::uint32 idleAfterMs = 2000;
}

int TransferActivity::take (int count, juce::uint32 now) noexcept
{
    // A falling count gives 0 and becomes the new baseline: after 10, 3, 5 the last reading
    // returns 2.
    const int added = counted ? juce::jmax (count - lastCount, 0) : 0;
    counted = true;
    lastCount = count;
    if (added > 0)
        lastActivityMs = now;
    return added;
}

juce::uint32 TransferActivity::msSinceActivity (juce::uint32 now) const noexcept
{
    return lastActivityMs == 0 ? idleAfterMs : now - lastActivityMs;
}

} // namespace gantrook::rewrite::editor
