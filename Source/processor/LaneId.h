#pragma once

#include <cstdint>

namespace gantrook::rewrite
{
/** The key of a playlist lane and of its waveform peaks: the slot itself (0 the own lane,
    1..5 a peer) for stream 0, and a number above 1000 for every further stream of a slot. */
constexpr int laneId (int slot, uint16_t streamId, int kind) noexcept
{
    if (streamId == 0)
        return slot;
    return slot * 131072 + streamId * 2 + (kind == 1 ? 1 : 0) + 1000;
}

static_assert (laneId (3, 0, 0) == 3);
static_assert (laneId (2, 5, 1) == 263155);
} // namespace gantrook::rewrite
