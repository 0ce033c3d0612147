#pragma once

#include "SharedSessionRegistry.h"

#include <engine/chunks/ChunkStore.h>

#include <cstdint>
#include <vector>

namespace gantrook::rewrite::engine
{
/** Ticks covered by the union of the ranges: overlapping and touching ranges count once, empty
    and reversed ones not at all. */
int64_t coveredTickLength (std::vector<ChunkStore::TickRange> ranges);

/** Counts the chunks of each (slot, stream, kind) of a Hub's stores and gathers their ranges. */
class HubStreamTally
{
public:
    struct Row
    {
        int slot = 0;
        uint16_t stream = 0;
        uint8_t kind = 0;
        int chunks = 0;
        std::vector<ChunkStore::TickRange> ranges;
    };

    /** File parts are left out. */
    void add (int slot, const SharedSessionRegistry::HubKey& key);
    /** In order of first appearance. */
    const std::vector<Row>& rows() const noexcept { return tallied; }

private:
    std::vector<Row> tallied;
};
} // namespace gantrook::rewrite::engine
