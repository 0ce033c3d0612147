#pragma once

#include "DecodeCache.h"

#include <array>
#include <cstdint>
#include <vector>

namespace gantrook::rewrite::engine
{
/** Where one decoded chunk goes in a lane's baked buffer, in host-rate samples. */
struct LaidOutChunk
{
    int64_t start = 0;     // offset of the chunk's first sample in the buffer
    int64_t body = 0;      // samples of its own decode that play
    int64_t gap = 0;       // samples before its contiguous successor that its decode does not reach
    int64_t fadeIn = 0;
    int64_t fadeOut = 0;
    int64_t crossfade = 0; // length of the join into its contiguous successor; 0 = butt splice

    bool operator== (const LaidOutChunk& other) const noexcept
    {
        return start == other.start && body == other.body && gap == other.gap && fadeIn == other.fadeIn
            && fadeOut == other.fadeOut && crossfade == other.crossfade;
    }
};

/** What the layout needs to know of one chunk of a lane sorted by start tick. */
struct LayoutInput
{
    int64_t start = 0; // the chunk's first sample, counted from the lane's first
    int64_t end = 0;   // the sample after its last: where a contiguous successor starts
    int64_t mainLength = 0;
    int64_t continuationLength = 0;
    bool contiguousBefore = false;
    bool contiguousAfter = false;
};

/** Lays the chunks out at their places. Contiguous chunks are joined by a linear
    crossfade of up to fadeSamples between the first chunk's decoder carried past its end
    and the second chunk's own decode; every other edge gets a ramp of edgeFade. A
    fadeSamples below 1 turns every ramp and every continuation off. */
std::vector<LaidOutChunk> layOutLane (const std::vector<LayoutInput>& chunks, int64_t fadeSamples, int64_t edgeFade);

/** The samples of a lane from start on, length of them, in two channels being written. */
struct LaneWindow
{
    std::array<float*, 2> channels {};
    int64_t start = 0;
    int64_t length = 0;
};

/** The end of the samples [placement.start, end) that a chunk laid out with a decode of
    these lengths writes into its lane. */
int64_t reachOf (const LaidOutChunk& placement, int64_t mainLength, int64_t continuationLength) noexcept;

/** Adds the part of one laid-out chunk that falls inside the window into both of its
    channels. Every sample comes out as it would with the whole lane as the window. */
void mixLaidOutChunk (const LaneWindow& destination, const LaidOutChunk& placement, const DecodedChunk& source);
} // namespace gantrook::rewrite::engine
