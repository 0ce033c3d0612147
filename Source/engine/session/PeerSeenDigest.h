#pragma once

#include <engine/chunks/Chunk.h>

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace gantrook::rewrite::engine
{
class PeerSlots;

/** What the user has already seen of each peer slot's chunks, so that coming back to a session
    can show only what peers captured meanwhile: per slot the seen chunk keys with their version
    (the low 32 bits of the content hash), a floor below which everything counts as seen, and the
    furthest end covered. Kept within a fixed entry budget, also in the host's saved state.

    One mutex guards the five digests. Lock order: the digest mutex, then the peer-slot table's
    (only while a slot record is looked up), then a store's own. File parts never take part. */
class PeerSeenDigest
{
public:
    static constexpr int32_t slotCount = 5;
    static constexpr size_t maxEntriesPerSlot = 8192;
    static constexpr uint64_t maxSavedEntries = 16384;
    static constexpr size_t savedEntryBytes = 16;

    struct SlotDigest
    {
        std::map<Chunk::Key, uint32_t> seen;
        double floorBeat = 0.0;     // chunks ending at or before it count as seen
        double watermarkBeat = 0.0; // the furthest chunk end covered
    };

    /** One stretch of unseen chunks of a slot. */
    struct DigestRange
    {
        int32_t slot = 0;
        double startBeat = 0.0;
        double endBeat = 0.0;
        int32_t count = 0;

        bool operator== (const DigestRange& other) const noexcept
        {
            return slot == other.slot && startBeat == other.startBeat && endBeat == other.endBeat && count == other.count;
        }
    };

    explicit PeerSeenDigest (PeerSlots& slotTable) : slots (slotTable) {}
    PeerSeenDigest (const PeerSeenDigest&) = delete;
    PeerSeenDigest& operator= (const PeerSeenDigest&) = delete;

    /** Everything the slot's store holds now is seen (nothing changes while it holds nothing). */
    void markSlotSeen (int32_t slot);
    void markAllSeen();
    /** Seen keys whose chunk changed here (a restored take) take its current version, so they
        do not show as new; keys never seen stay unseen. */
    void markKeysSeen (int32_t slot, std::vector<Chunk::Key> keys);
    /** The unseen stretches of every occupied slot, slot by slot. Asked every second by the
        editor: worked out again only once a digest, a slot's store or the slots taken changed. */
    std::vector<DigestRange> whatsNew() const;
    /** Forgets what was seen of one slot (0: of every slot). */
    void clearSlots (int32_t slot);

    SlotDigest digestOf (int32_t slot) const;
    /** Max-min fair shares of maxSavedEntries over the five slots. */
    std::array<uint64_t, slotCount> splitBudget() const;
    static SlotDigest trim (const SlotDigest& digest, size_t keep);

    /** Writes the attributes of each slot that has content onto the state element. */
    void save (juce::XmlElement& state) const;
    /** Reads them back; a state without any of them leaves the digests as they are. Malformed
        entries are skipped, never trusted. */
    void restore (const juce::XmlElement& state);

private:
    using Listing = std::vector<std::pair<Chunk::Key, uint64_t>>;
    using SlotRecords = std::array<std::shared_ptr<const void>, slotCount>;

    /** What whatsNew last found, and what it was found from. */
    struct WhatsNewAnswer
    {
        uint64_t revision = 0;
        std::array<std::weak_ptr<const void>, slotCount> records;
        std::array<uint64_t, slotCount> storeGenerations {};
        std::vector<DigestRange> ranges;
        bool known = false;
    };

    Listing listSlot (int32_t slot) const;
    /** The occupied slots' records (empty where none) and their stores' generations. */
    SlotRecords slotRecords (std::array<uint64_t, slotCount>& storeGenerations) const;
    std::vector<DigestRange> unseenRanges() const;
    void digestsChanged() noexcept { ++revision; }
    static size_t indexOf (int32_t slot) noexcept { return (size_t) (slot - 1); }
    static bool isSlot (int32_t slot) noexcept { return slot >= 1 && slot <= slotCount; }

    PeerSlots& slots;
    mutable std::mutex mutex; // guards the three below
    std::array<SlotDigest, slotCount> digests;
    uint64_t revision = 0; // counts the changes of the digests
    mutable WhatsNewAnswer lastAnswer;
};
} // namespace gantrook::rewrite::engine
