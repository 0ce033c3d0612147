/*
 * Sorts fetched chunks into peer slots by uploader, keeping a map from uploader id to slot number
 * in which 0 stands for no slot. Storing a chunk claims a free slot for a new uploader, while
 * asking whether a chunk is present claims none and may instead adopt a slot that already holds
 * it. The mutex guards the map; the uploader's own id and an empty id go straight to the own slot
 * without it.
 */
#include "CloudChunkRouter.h"

#include <base/DiagnosticsLog.h>

namespace gantrook::rewrite::engine
{
// Keeps a reference to the slot table, which therefore has to outlive the router.
CloudChunkRouter::CloudChunkRouter (PeerSlots& slotTable, int32_t own, juce::String ownId, SlotClaimed claimed)
    : slots (slotTable), ownSlot (own), ownUploaderId (std::move (ownId)), onSlotClaimed (std::move (claimed))
{
}

int32_t CloudChunkRouter::slotFor (const juce::String& uploaderId, bool claimWhenNew)
{
    if (uploaderId.isEmpty() || uploaderId == ownUploaderId)
        return ownSlot;
    // Held from the lookup to the insertion, so two calls for the same new uploader cannot claim
    // two slots.
    std::lock_guard lock (mutex);
    if (const auto known = slotByUploader.find (uploaderId); known != slotByUploader.end())
        return known->second;
    if (! claimWhenNew)
        return 0;
    const auto claimed = slots.claimFree();
    // The failure is not remembered, so a later chunk tries again.
    if (claimed == 0)
        return 0;
    slotByUploader[uploaderId] = claimed;
    // Runs with the mutex held. The callback must not ask this router about another uploader, as
    // the mutex is not recursive.
    if (onSlotClaimed)
        onSlotClaimed (claimed);
    return claimed;
}

int32_t CloudChunkRouter::slotOf (const juce::String& uploaderId) const
{
    if (uploaderId.isEmpty() || uploaderId == ownUploaderId)
        return ownSlot;
    std::lock_guard lock (mutex);
    const auto known = slotByUploader.find (uploaderId);
    return known != slotByUploader.end() ? known->second : 0;
}

CloudChunkRouter::Outcome CloudChunkRouter::store (Chunk&& chunk, const juce::String& uploaderId)
{
    const auto slotNumber = slotFor (uploaderId, true);
    const auto slot = slotNumber != 0 ? slots.get (slotNumber) : nullptr;
    if (slot == nullptr)
    {
        logDiagnostic ("CloudSync: fetched chunk dropped, no free peer slot for its uploader");
        return Outcome::noSlot;
    }
    // The key has to name the local slot before the put, because slotHolds looks chunks up under
    // that number.
    chunk.key.peer = uint32_t (slotNumber);
    switch (slot->store.put (std::move (chunk)))
    {
        case ChunkStore::PutResult::inserted:
        case ChunkStore::PutResult::replaced:
            return Outcome::stored;
        case ChunkStore::PutResult::unchanged:
            return Outcome::unchanged;
        case ChunkStore::PutResult::refusedFull:
            logDiagnostic ("CloudSync: fetched chunk dropped, slot " + juce::String (slotNumber) + " is at its holding limit");
            return Outcome::storeFull;
        case ChunkStore::PutResult::refusedPinned:
            break;
    }
    return Outcome::refused;
}

bool CloudChunkRouter::slotHolds (int32_t slotNumber, const Chunk::Key& key, uint64_t hash) const
{
    const auto slot = slotNumber != 0 ? slots.get (slotNumber) : nullptr;
    if (slot == nullptr)
        return false;
    auto inSlot = key;
    inSlot.peer = uint32_t (slotNumber);
    return slot->store.containsWithHash (inSlot, hash);
}

int32_t CloudChunkRouter::learnSlotHolding (const juce::String& uploaderId, const Chunk::Key& key, uint64_t hash)
{
    for (int32_t n = 1; n <= PeerSlots::slotCount; ++n)
    {
        if (n == ownSlot || ! slotHolds (n, key, hash))
            continue;
        std::lock_guard lock (mutex);
        // Keeps an existing entry: if the uploader was given a slot in the meantime, that one is
        // returned instead of n.
        return slotByUploader.emplace (uploaderId, n).first->second;
    }
    return 0;
}

bool CloudChunkRouter::has (const Chunk::Key& key, uint64_t hash, const juce::String& uploaderId)
{
    const auto slotNumber = slotFor (uploaderId, false);
    // A known uploader is judged by its own slot alone; the search through the others is for
    // unknown ones.
    if (slotNumber != 0)
        return slotHolds (slotNumber, key, hash);
    return learnSlotHolding (uploaderId, key, hash) != 0;
}
} // namespace gantrook::rewrite::engine
