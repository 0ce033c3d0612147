#pragma once

#include <engine/chunks/Chunk.h>
#include <engine/playback/PeerSlots.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <mutex>

namespace gantrook::rewrite::engine
{
/** Puts chunks fetched from the cloud into peer slots: each uploader's chunks into a slot of
    their own, so that two collaborators' material at the same positions never turns into takes
    of one lane. Chunks without an uploader, or from this instance, go to the own slot. */
class CloudChunkRouter
{
public:
    enum class Outcome
    {
        stored,
        unchanged,
        noSlot,       // no own slot, or every slot is taken by someone else
        storeFull,    // the slot's store is at its holding limit
        refused,      // the store refused it otherwise (a pinned take)
    };

    /** Told, on the thread that stores, of every slot claimed for a new uploader. */
    using SlotClaimed = std::function<void (int32_t slot)>;

    CloudChunkRouter (PeerSlots& slots, int32_t ownSlot, juce::String ownUploaderId, SlotClaimed onSlotClaimed = {});

    /** Runs on the cloud sync worker's thread. */
    Outcome store (Chunk&& chunk, const juce::String& uploaderId);

    /** Whether the slot this uploader's chunks go to already holds the key with this hash. An
        uploader not yet known is looked for in every slot: the slot that already holds the
        chunk (fetched before this instance restarted, or sent by that peer over its link)
        becomes the uploader's, so nothing is fetched twice into a second lane. */
    bool has (const Chunk::Key& key, uint64_t hash, const juce::String& uploaderId);

    /** The slot an uploader's chunks went to; 0 when none yet. */
    int32_t slotOf (const juce::String& uploaderId) const;

private:
    int32_t slotFor (const juce::String& uploaderId, bool claimWhenNew);
    bool slotHolds (int32_t slot, const Chunk::Key& key, uint64_t hash) const;
    int32_t learnSlotHolding (const juce::String& uploaderId, const Chunk::Key& key, uint64_t hash);

    PeerSlots& slots;
    const int32_t ownSlot;
    const juce::String ownUploaderId;
    const SlotClaimed onSlotClaimed;
    mutable std::mutex mutex;
    std::map<juce::String, int32_t> slotByUploader; // under mutex
};
} // namespace gantrook::rewrite::engine
