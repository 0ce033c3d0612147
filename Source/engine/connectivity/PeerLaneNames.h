#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace gantrook::rewrite
{
/** A kept lane as the lane lists give it. */
struct NamedLane
{
    uint32_t slot = 0;
    juce::String name;
};

/** The slot of the one kept lane whose trimmed name equals the trimmed name given, ignoring
    case; 0 when the name is empty, or when none or more than one lane matches. */
uint32_t uniqueSlotForPeerName (const std::vector<NamedLane>& lanes, const juce::String& name);
} // namespace gantrook::rewrite
