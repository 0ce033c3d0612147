#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::shell
{
/** The one millisecond clock every animation of the editor reads (message thread). It follows the
    framework's millisecond counter until a driver holds it; a held clock moves only when it is set
    or advanced, so the editor can align it with its own schedule and tests can step animations
    exactly. Values wrap like the framework's 32-bit counter. */
juce::uint32 sharedUiClockMs();

/** Holds the clock at a reading until released. */
void holdSharedUiClock (juce::uint32 ms);

/** Moves a held clock forward; a free-running clock ignores it. */
void advanceSharedUiClock (juce::uint32 deltaMs);

/** Lets the clock follow the framework's counter again. */
void releaseSharedUiClock();

} // namespace gantrook::rewrite::shell
