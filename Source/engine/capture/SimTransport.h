#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::engine
{
/** The test-tone frequency that VANTROPE_SIM_TRANSPORT asks for, or 0 when the
    simulated transport is off. Read once per process; never changes afterwards. */
double simTransportToneHz();

/** True when the simulated transport replaces the host's input and play-head. */
bool simTransportEnabled();

/** A decimal frequency from 20 to 20000 Hz; anything else (empty, not a number,
    out of range) gives 0. */
double parseSimTransportToneHz (const juce::String& text);
} // namespace gantrook::rewrite::engine
