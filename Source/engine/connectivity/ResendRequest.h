#pragma once

#include <engine/chunks/Chunk.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace gantrook::rewrite::engine
{
/** How asking a peer to re-send one chunk went. */
enum class ResendOutcome : int32_t
{
    sent = 0,
    nobodyToAsk = 1,
    peerOffline = 2,
    receivingOff = 3,
    notAccepted = 4,
};

juce::String resendOutcomeTitle (int32_t outcome);
juce::String resendOutcomeHint (int32_t outcome);

/** The beats of one lane still waited for, shown dashed until the chunks arrive. */
struct ResendRange
{
    uint16_t stream = 0;
    uint8_t kind = 0;
    std::vector<std::pair<float, float>> beats; // start, end
};

/** Outstanding request keys (in key order) as ranges per lane; file parts have none. */
std::vector<ResendRange> resendRangesOf (const std::vector<Chunk::Key>& outstanding);
} // namespace gantrook::rewrite::engine
