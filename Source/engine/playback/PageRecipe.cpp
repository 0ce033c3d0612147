/*
 * Splits a lane into fixed-size pages and lists for each page the chunks that write into it,
 * keeping the order of the input.
 */
#include "PageRecipe.h"

#include <algorithm>

namespace gantrook::rewrite::engine
{
PageSpan pagesReachedBy (const ChunkContribution& chunk, int64_t length) noexcept
{
    const auto from = std::max<int64_t> (chunk.placement.start, 0);
    const auto to = std::min (chunk.reach(), length);
    if (to <= from)
        return {};

    // to is exclusive, so a chunk ending exactly on a page boundary does not count as reaching the
    // next page.
    return { (size_t) (from >> BakedPage::frameBits), (size_t) ((to - 1) >> BakedPage::frameBits) };
}

std::vector<PageRecipe> pageRecipes (const std::vector<ChunkContribution>& chunks, int64_t length)
{
    // Rounds up: a length of BakedPage::frames + 1 makes two pages, the second with 1 frame.
    const auto pageCount = (size_t) ((std::max<int64_t> (length, 0) + BakedPage::frames - 1) >> BakedPage::frameBits);
    std::vector<PageRecipe> recipes (pageCount);

    for (size_t p = 0; p < pageCount; ++p)
        recipes[p].frames = std::min (BakedPage::frames, length - (int64_t) p * BakedPage::frames);

    for (const auto& chunk : chunks)
    {
        const auto span = pagesReachedBy (chunk, length);
        for (auto p = span.first; p <= span.last; ++p)
            recipes[p].chunks.push_back (chunk);
    }

    return recipes;
}
} // namespace gantrook::rewrite::engine
