#include "ClipEdits.h"

#include <algorithm>

namespace gantrook::rewrite::engine
{
namespace
{
    bool isPeerSlot (uint32_t peer) noexcept { return peer >= 1 && peer <= 5; }
} // namespace

ClipEdits::ClipEdits (Offsets offsetsIn, Hidden hiddenIn)
    : offsets (std::move (offsetsIn)), hidden (std::move (hiddenIn))
{
}

std::shared_ptr<const ClipEdits> ClipEdits::make (Offsets offsets, Hidden hidden)
{
    for (auto it = offsets.begin(); it != offsets.end();)
        it = it->second == 0 ? offsets.erase (it) : std::next (it);

    for (auto it = hidden.begin(); it != hidden.end();)
        it = isPeerSlot (it->peer) ? std::next (it) : hidden.erase (it);

    return std::shared_ptr<const ClipEdits> (new ClipEdits (std::move (offsets), std::move (hidden)));
}

void ClipEdits::applyTo (std::vector<Chunk>& laneChunks) const
{
    if (isEmpty())
        return;

    laneChunks.erase (std::remove_if (laneChunks.begin(), laneChunks.end(),
                                      [this] (const Chunk& c) { return hidden.count (c.key) != 0; }),
                      laneChunks.end());

    bool moved = false;

    for (auto& chunk : laneChunks)
    {
        const auto found = offsets.find (chunk.key);
        if (found == offsets.end())
            continue;

        const auto start = (int64_t) chunk.key.tickStart + found->second;
        const auto end = (int64_t) chunk.key.tickEnd + found->second;

        if (start < 0 || end > maxMovedTickEnd || end <= start)
            continue;

        chunk.key.tickStart = (int32_t) start;
        chunk.key.tickEnd = (int32_t) end;
        moved = true;
    }

    if (moved)
        std::stable_sort (laneChunks.begin(), laneChunks.end(),
                          [] (const Chunk& a, const Chunk& b) { return a.key < b.key; });
}
} // namespace gantrook::rewrite::engine
