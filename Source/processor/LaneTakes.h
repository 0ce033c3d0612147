#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite::shell::cachecopy
{
/** One lane's share of the project cache, from which the editor words its reset confirmation
    and its usage texts. */
struct LaneTakes
{
    int32_t peer = 0;        // 0 the own lane, else the peer slot 1..5
    juce::String name;       // empty for the own lane, else the slot's display name
    int64_t chunks = 0;
    int64_t totalBytes = 0;  // the three below together
    int64_t audioBytes = 0;
    int64_t midiBytes = 0;
    int64_t fileBytes = 0;
    bool live = false;       // the own lane always; a slot while its peer is connected
};
} // namespace gantrook::rewrite::shell::cachecopy
