/*
 * Folds the store figures of the own captures and of the peer slots into one StorageUsage for
 * display. It works only on the values passed in: slots that count are added to the peer totals
 * and copied to a row each, and the combined figures and the label are settled after the loop.
 */
#include "StorageUsage.h"

namespace gantrook::rewrite
{
namespace
{
int64_t sumOf (const engine::ChunkStore::KindBytes& bytes)
{
    return (int64_t) (bytes.audio + bytes.midi + bytes.file);
}
} // namespace

StorageUsage summariseStorage (int ownChunks, const engine::ChunkStore::KindBytes& ownBytes, int64_t budgetBytes,
                               const std::vector<SlotStorageFacts>& slots)
{
    StorageUsage usage;
    usage.ownChunks = ownChunks;
    usage.ownAudioBytes = (int64_t) ownBytes.audio;
    usage.ownMidiBytes = (int64_t) ownBytes.midi;
    usage.ownFileBytes = (int64_t) ownBytes.file;
    usage.ownBytes = sumOf (ownBytes);
    usage.budgetBytes = budgetBytes;

    for (const auto& slot : slots)
    {
        // A disconnected peer still counts while its store holds chunks, and a connected one
        // counts with an empty store, giving a row of zeros.
        if (! slot.live && slot.chunks == 0)
            continue;

        const auto name = slot.peerName.isNotEmpty() ? slot.peerName : "Peer " + juce::String (slot.slot);

        // The first counted name stands as the label until the loop has ended; with two or more
        // counted slots it is replaced, for example by "2 peers".
        if (usage.peerCount == 0)
            usage.peersLabel = name;

        ++usage.peerCount;
        usage.peerChunks += slot.chunks;
        usage.peerAudioBytes += (int64_t) slot.bytes.audio;
        usage.peerMidiBytes += (int64_t) slot.bytes.midi;
        usage.peerFileBytes += (int64_t) slot.bytes.file;
        usage.slots.push_back ({ slot.slot, name, slot.chunks, sumOf (slot.bytes), (int64_t) slot.bytes.audio,
                                 (int64_t) slot.bytes.midi, (int64_t) slot.bytes.file });
    }

    usage.peerBytes = usage.peerAudioBytes + usage.peerMidiBytes + usage.peerFileBytes;
    usage.hasPeers = usage.peerCount > 0;
    if (usage.peerCount > 1)
        usage.peersLabel = juce::String (usage.peerCount) + " peers";

    return usage;
}
} // namespace gantrook::rewrite
