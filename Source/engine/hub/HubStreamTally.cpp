/*
 * Groups chunk keys into rows by slot, stream and kind, and measures how many ticks a set of
 * ranges covers once overlaps are merged.
 */
#include "HubStreamTally.h"

#include <engine/chunks/Chunk.h>

#include <algorithm>

namespace gantrook::rewrite::engine
{
int64_t coveredTickLength (std::vector<ChunkStore::TickRange> ranges)
{
    // Sorted by start, a range can only extend the current run or begin a new one: 0-10, 5-20 and
    // 30-40 give the runs 0-20 and 30-40, so 30 ticks.
    std::sort (ranges.begin(), ranges.end(), [] (const auto& a, const auto& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });

    int64_t covered = 0;
    bool open = false;
    ChunkStore::TickRange current;

    for (const auto& range : ranges)
    {
        if (range.end <= range.start)
            continue;

        if (open && range.start <= current.end)
        {
            current.end = std::max (current.end, range.end);
            continue;
        }

        if (open)
            covered += current.end - current.start;
        current = range;
        open = true;
    }

    return open ? covered + (current.end - current.start) : covered;
}

void HubStreamTally::add (int slot, const SharedSessionRegistry::HubKey& key)
{
    if (key.kind == (uint8_t) ChunkKind::filePart)
        return;

    auto row = std::find_if (tallied.begin(), tallied.end(), [&] (const Row& r) {
        return r.slot == slot && r.stream == key.stream && r.kind == key.kind;
    });
    if (row == tallied.end())
        row = tallied.insert (tallied.end(), Row { slot, key.stream, key.kind, 0, {} });

    // A chunk without a tick span still counts, but adds no range.
    ++row->chunks;
    if (key.tickStart < key.tickEnd)
        row->ranges.push_back ({ key.tickStart, key.tickEnd });
}
} // namespace gantrook::rewrite::engine
