/*
 * Keeps decoded chunks by key and accounts for their bytes in two places, the cache's own total
 * and the budget it shares with others. store adds to both; erase and clear subtract the same
 * amounts, so the totals hold only if an entry's buffers keep their size while cached. Pointers
 * from use and find last until their entry is erased.
 */
#include "DecodeCache.h"

namespace gantrook::rewrite::engine
{
DecodeBudget& DecodeBudget::processWide()
{
    // Created on the first call; C++ guarantees that concurrent first calls create it once.
    static DecodeBudget budget;
    return budget;
}

int64_t DecodedChunk::bytes() const noexcept
{
    const auto samples = (int64_t) main.getNumChannels() * main.getNumSamples()
                       + (int64_t) continuation.getNumChannels() * continuation.getNumSamples();
    return samples * (int64_t) sizeof (float);
}

const DecodeCache::Entry* DecodeCache::use (const Chunk::Key& key, const DecodeInputs& inputs) noexcept
{
    const auto found = entries.find (key);
    // A stale entry is left in place and keeps counting until it is replaced or erased.
    if (found == entries.end() || ! (found->second.inputs == inputs))
        return nullptr;

    found->second.lastUse = ++useCounter;
    return &found->second;
}

const DecodeCache::Entry* DecodeCache::find (const Chunk::Key& key, const DecodeInputs& inputs) const noexcept
{
    const auto found = entries.find (key);
    return found != entries.end() && found->second.inputs == inputs ? &found->second : nullptr;
}

void DecodeCache::store (const Chunk::Key& key, const DecodeInputs& inputs, DecodedChunk&& decoded)
{
    // emplace does nothing when the key exists, so the old entry goes first, giving its bytes
    // back.
    if (const auto previous = entries.find (key); previous != entries.end())
        erase (previous);

    // Measured before the move, which may leave decoded empty.
    const auto added = decoded.bytes();
    entries.emplace (key, Entry { inputs, ++useCounter, std::move (decoded) });
    heldBytes += added;
    budget.add (added);
}

void DecodeCache::evictOverBudget (int64_t cap)
{
    // The shared budget can be over because of other caches; this one then shrinks to a single
    // entry at most and stops.
    while ((heldBytes > cap || budget.isOver()) && entries.size() > 1)
    {
        auto oldest = entries.begin();
        for (auto it = std::next (entries.begin()); it != entries.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse)
                oldest = it;

        erase (oldest);
    }
}

void DecodeCache::keepOnly (const std::set<Chunk::Key>& inUse)
{
    for (auto it = entries.begin(); it != entries.end();)
    {
        // Taken before erase invalidates the current iterator.
        const auto next = std::next (it);
        if (inUse.count (it->first) == 0)
            erase (it);
        it = next;
    }
}

void DecodeCache::clear()
{
    budget.release (heldBytes);
    heldBytes = 0;
    entries.clear();
}

std::vector<Chunk::Key> DecodeCache::keys() const
{
    std::vector<Chunk::Key> list;
    for (const auto& [key, entry] : entries)
        list.push_back (key);
    return list;
}

void DecodeCache::erase (Entries::iterator entry)
{
    // Read before the entry and its buffers are destroyed.
    const auto freed = entry->second.decoded.bytes();
    heldBytes -= freed;
    budget.release (freed);
    entries.erase (entry);
}
} // namespace gantrook::rewrite::engine
