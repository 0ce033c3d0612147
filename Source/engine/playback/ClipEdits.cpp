/*
 * Applies a fixed set of hides and time shifts to a lane's chunk list. make cleans the two
 * collections before the object is shared, and applyTo then filters, shifts and, if needed,
 * re-sorts the chunks. The list of stored keys goes through the same steps, so index i refers to
 * the same chunk in both lists.
 */
#include "ClipEdits.h"

#include <algorithm>
#include <numeric>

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
    // Without zero offsets, isEmpty tells that no edit exists and applyTo can return early.
    for (auto it = offsets.begin(); it != offsets.end();)
        it = it->second == 0 ? offsets.erase (it) : std::next (it);

    for (auto it = hidden.begin(); it != hidden.end();)
        it = isPeerSlot (it->peer) ? std::next (it) : hidden.erase (it);

    return std::shared_ptr<const ClipEdits> (new ClipEdits (std::move (offsets), std::move (hidden)));
}

void ClipEdits::applyTo (std::vector<Chunk>& laneChunks) const
{
    std::vector<Chunk::Key> storedKeys;
    applyTo (laneChunks, storedKeys);
}

void ClipEdits::applyTo (std::vector<Chunk>& laneChunks, std::vector<Chunk::Key>& storedKeys) const
{
    // Filled before the early return, so the caller gets the keys even when there are no edits.
    storedKeys.clear();
    for (const auto& chunk : laneChunks)
        storedKeys.push_back (chunk.key);

    if (isEmpty())
        return;

    // Compacts in place: with the second of three chunks hidden, the third moves from index 2 to 1
    // and both lists are cut to 2.
    size_t kept = 0;
    for (size_t i = 0; i < laneChunks.size(); ++i)
    {
        if (hidden.count (laneChunks[i].key) != 0)
            continue;
        // Avoids moving a chunk onto itself, which could empty it.
        if (kept != i)
        {
            laneChunks[kept] = std::move (laneChunks[i]);
            storedKeys[kept] = storedKeys[i];
        }
        ++kept;
    }
    laneChunks.resize (kept);
    storedKeys.resize (kept);

    bool moved = false;

    for (auto& chunk : laneChunks)
    {
        const auto found = offsets.find (chunk.key);
        if (found == offsets.end())
            continue;

        // Added in 64 bits, since the sum may not fit in int32_t before the check below. Ticks 100
        // to 200 with offset -150 would start at -50, so that chunk stays put.
        const auto start = (int64_t) chunk.key.tickStart + found->second;
        const auto end = (int64_t) chunk.key.tickEnd + found->second;

        if (start < 0 || end > maxMovedTickEnd || end <= start)
            continue;

        chunk.key.tickStart = (int32_t) start;
        chunk.key.tickEnd = (int32_t) end;
        moved = true;
    }

    if (! moved)
        return;

    // Sorting indices lets both lists take the same order. The sort is stable, so chunks that end
    // up with equal keys keep their relative order.
    std::vector<size_t> order (laneChunks.size());
    std::iota (order.begin(), order.end(), size_t { 0 });
    std::stable_sort (order.begin(), order.end(),
                      [&] (size_t a, size_t b) { return laneChunks[a].key < laneChunks[b].key; });

    std::vector<Chunk> sortedChunks;
    std::vector<Chunk::Key> sortedKeys;
    sortedChunks.reserve (order.size());
    sortedKeys.reserve (order.size());
    for (const auto index : order)
    {
        sortedChunks.push_back (std::move (laneChunks[index]));
        sortedKeys.push_back (storedKeys[index]);
    }
    laneChunks = std::move (sortedChunks);
    storedKeys = std::move (sortedKeys);
}
} // namespace gantrook::rewrite::engine
