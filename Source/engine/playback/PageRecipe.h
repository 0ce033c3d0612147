#pragma once

#include "BakedLane.h"
#include "DecodeCache.h"
#include "LaneLayout.h"

#include <cstdint>
#include <vector>

namespace gantrook::rewrite::engine
{
/** What one chunk adds to its lane: the decode it comes from and where and how it is laid
    out. Two equal contributions add the same samples to the same places. */
struct ChunkContribution
{
    DecodeInputs inputs;
    int64_t mainLength = 0;
    int64_t continuationLength = 0;
    LaidOutChunk placement;

    /** One past the last lane sample the chunk writes. */
    int64_t reach() const noexcept { return reachOf (placement, mainLength, continuationLength); }

    bool operator== (const ChunkContribution& other) const noexcept
    {
        return inputs == other.inputs && mainLength == other.mainLength
            && continuationLength == other.continuationLength && placement == other.placement;
    }
};

/** How one page of a lane is made: the chunks that write into it in the order they are
    added, and how many of its samples lie inside the lane (writes past them are cut). A
    page baked from an equal recipe holds the same samples, so it can be shared. */
struct PageRecipe
{
    int64_t frames = 0;
    std::vector<ChunkContribution> chunks;

    bool operator== (const PageRecipe& other) const noexcept
    {
        return frames == other.frames && chunks == other.chunks;
    }
};

/** The pages [first, last] of a lane of length samples that a contribution writes into;
    empty (first > last) when it writes nothing inside the lane. */
struct PageSpan
{
    size_t first = 1;
    size_t last = 0;
};

PageSpan pagesReachedBy (const ChunkContribution& chunk, int64_t length) noexcept;

/** The recipe of every page of a lane of length samples made of these chunks, in mixing order. */
std::vector<PageRecipe> pageRecipes (const std::vector<ChunkContribution>& chunks, int64_t length);
} // namespace gantrook::rewrite::engine
