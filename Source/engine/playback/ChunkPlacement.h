#pragma once

#include "../chunks/Chunk.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The beat at which a chunk's first frame was captured, when its ticks are those the
    capture grid gives a chunk of this many 20 ms frames at this tempo. Its ticks are
    rounded from that beat; the beat itself is exact, so chunks placed by it abut sample
    for sample at any tempo. Empty when the ticks do not fit the grid (another tempo, an
    edited or forged key): the chunk then goes by its ticks. */
std::optional<double> gridStartBeat (const Chunk::Key& key, int32_t frames, double bpm) noexcept;

/** One chunk of a lane for placement, in lane order: where the store keeps it, its span
    after the clip edits, and its frame count. */
struct PlacementInput
{
    Chunk::Key stored;
    int64_t tickStart = 0;
    int64_t tickEnd = 0;
    int32_t frames = 0;
};

/** Where a chunk lies on the host's timeline, in host samples from beat 0: its first
    sample and the sample after its last. */
struct TimelineSpan
{
    int64_t start = 0;
    int64_t end = 0;
};

/** Places each chunk at the exact beat of its first frame (moved by its clip offset) or,
    off the grid, at its start tick; a chunk ends where its contiguous successor starts,
    else after its frames (on the grid) or at its end tick. */
std::vector<TimelineSpan> placeOnTimeline (const std::vector<PlacementInput>& chunks, double bpm, double sampleRate);
} // namespace gantrook::rewrite::engine
