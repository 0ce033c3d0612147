/*
 * Remembers for each peer slot which chunks were seen and in which version, and works out the beat
 * ranges that hold something new. Marking copies a slot's current listing into its digest;
 * whatsNew walks a fresh listing against that digest and reuses its last answer while nothing it
 * depends on has changed. Where entries are dropped for room, a floor beat takes their place.
 * Saving trims the slots to a shared budget, and restoring replaces all digests at once. One mutex
 * guards the digests and the cached answer.
 */
#include "PeerSeenDigest.h"

#include <engine/MusicalTime.h>
#include <engine/playback/PeerSlots.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace gantrook::rewrite::engine
{
namespace
{
double beatOf (int32_t tick) noexcept { return (double) tick / ticksPerBeat; }

// Digests store and save only the low 32 bits of a hash, so a listed hash must pass through here
// before it is compared with a stored version.
uint32_t versionOf (uint64_t contentHash) noexcept { return (uint32_t) contentHash; }

std::vector<double> sortedEnds (const std::map<Chunk::Key, uint32_t>& seen)
{
    std::vector<double> ends;
    ends.reserve (seen.size());
    for (const auto& [key, version] : seen)
        ends.push_back (beatOf (key.tickEnd));
    std::sort (ends.begin(), ends.end());
    return ends;
}

/** Drops every entry ending at or before the cut-off. */
void dropEndingBy (std::map<Chunk::Key, uint32_t>& seen, double cutOff)
{
    for (auto it = seen.begin(); it != seen.end();)
        it = beatOf (it->first.tickEnd) <= cutOff ? seen.erase (it) : std::next (it);
}

juce::String attribute (const char* name, int32_t slot)
{
    return juce::String (name) + juce::String (slot);
}

uint32_t readLe (const uint8_t* bytes, int count) noexcept
{
    uint32_t value = 0;
    // Bytes are put together by shifting, so saved state reads the same whatever the machine's
    // byte order. The cast comes before the shift to keep a high top byte out of the sign bit of
    // an int.
    for (int i = 0; i < count; ++i)
        value |= (uint32_t) bytes[i] << (8 * i);
    return value;
}

void writeLe (juce::MemoryOutputStream& out, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out.writeByte ((char) (value >> (8 * i)));
}
} // namespace

PeerSeenDigest::Listing PeerSeenDigest::listSlot (int32_t slot) const
{
    Listing listing;
    if (const auto record = slots.get (slot))
        record->store.listKeys ((uint32_t) slot, listing);
    // Marking and whatsNew both list through here, so chunks of kind 2 are neither marked as seen
    // nor reported as new.
    listing.erase (std::remove_if (listing.begin(), listing.end(), [] (const auto& entry) { return entry.first.kind == 2; }),
                   listing.end());
    return listing;
}

void PeerSeenDigest::markSlotSeen (int32_t slot)
{
    if (! isSlot (slot))
        return;

    const std::lock_guard lock (mutex);
    const auto listing = listSlot (slot);
    // An empty listing keeps the earlier digest, so what was seen is not forgotten while the slot
    // has nothing to list.
    if (listing.empty())
        return;

    digestsChanged();
    auto& digest = digests[indexOf (slot)];
    digest.seen.clear();
    for (const auto& [key, hash] : listing)
    {
        digest.seen[key] = versionOf (hash);
        // The maximum includes the previous watermark, so marking a lane that has become shorter
        // does not lower it.
        digest.watermarkBeat = std::max (digest.watermarkBeat, beatOf (key.tickEnd));
    }
    // The whole listing has just been entered, so no dropped entries need a floor until the
    // trimming below.
    digest.floorBeat = 0.0;

    if (digest.seen.size() > maxEntriesPerSlot)
    {
        const auto ends = sortedEnds (digest.seen);
        // With a limit of 3 and ends 4, 8, 12, 16, 20 the index is 1 and the cut-off 8, which
        // leaves three entries. Equal ends go together: with 4, 8, 8, 16, 20 only two stay, so the
        // limit is never exceeded.
        const auto cutOff = ends[ends.size() - maxEntriesPerSlot - 1];
        dropEndingBy (digest.seen, cutOff);
        digest.floorBeat = cutOff;
    }
}

void PeerSeenDigest::markAllSeen()
{
    for (int32_t slot = 1; slot <= slotCount; ++slot)
        markSlotSeen (slot);
}

// Updates the versions of chunks that already have an entry, such as ones that changed after being
// seen. A key without an entry is not added, so a new chunk stays new.
void PeerSeenDigest::markKeysSeen (int32_t slot, std::vector<Chunk::Key> keys)
{
    if (! isSlot (slot) || keys.empty())
        return;

    const std::lock_guard lock (mutex);
    auto& seen = digests[indexOf (slot)].seen;
    if (seen.empty())
        return;
    digestsChanged();

    const auto listing = listSlot (slot);
    // Sorted keys let each search begin where the last one stopped. A duplicate key finds the same
    // entry again, and once the listing runs out, the remaining keys cannot be in it either.
    std::sort (keys.begin(), keys.end());
    auto listed = listing.begin();
    for (const auto& key : keys)
    {
        listed = std::lower_bound (listed, listing.end(), key, [] (const auto& entry, const Chunk::Key& k) { return entry.first < k; });
        if (listed == listing.end())
            break;
        if (listed->first == key)
            if (const auto entry = seen.find (key); entry != seen.end())
                entry->second = versionOf (listed->second);
    }
}

// An empty slot reports generation 0. A record may have that generation as well, which is why
// whatsNew compares the records besides the numbers.
PeerSeenDigest::SlotRecords PeerSeenDigest::slotRecords (std::array<uint64_t, slotCount>& storeGenerations) const
{
    SlotRecords records;
    for (int32_t slot = 1; slot <= slotCount; ++slot)
    {
        const auto record = slots.get (slot);
        storeGenerations[indexOf (slot)] = record != nullptr ? record->store.generation() : 0;
        records[indexOf (slot)] = record;
    }
    return records;
}

std::vector<PeerSeenDigest::DigestRange> PeerSeenDigest::whatsNew() const
{
    const std::lock_guard lock (mutex);
    std::array<uint64_t, slotCount> storeGenerations {};
    const auto records = slotRecords (storeGenerations);

    // The same slot records, compared by owner: a record freed since never passes for a new one.
    auto unchanged = lastAnswer.known && lastAnswer.revision == revision && lastAnswer.storeGenerations == storeGenerations;
    // Two pointers have the same owner when neither is ordered before the other.
    for (size_t i = 0; i < records.size() && unchanged; ++i)
        unchanged = ! lastAnswer.records[i].owner_before (records[i]) && ! records[i].owner_before (lastAnswer.records[i]);
    if (unchanged)
        return lastAnswer.ranges;

    // The generations were read before the stores are listed: a change meanwhile makes the next
    // question work the ranges out again.
    lastAnswer.known = true;
    lastAnswer.revision = revision;
    lastAnswer.storeGenerations = storeGenerations;
    for (size_t i = 0; i < records.size(); ++i)
        lastAnswer.records[i] = records[i];
    lastAnswer.ranges = unseenRanges();
    return lastAnswer.ranges;
}

// Reads the digests without locking, so the caller must hold the mutex, as whatsNew does.
std::vector<PeerSeenDigest::DigestRange> PeerSeenDigest::unseenRanges() const
{
    std::vector<DigestRange> ranges;
    for (int32_t slot = 1; slot <= slotCount; ++slot)
    {
        if (slots.get (slot) == nullptr)
            continue;

        const auto& digest = digests[indexOf (slot)];
        std::optional<DigestRange> open;
        // The listing and the seen keys are both in key order: one walk through each, rather than
        // a look-up per chunk, keeps a two-hour lane to a few hundred microseconds.
        auto seen = digest.seen.begin();
        for (const auto& [key, hash] : listSlot (slot))
        {
            while (seen != digest.seen.end() && seen->first < key)
                ++seen;
            const bool known = seen != digest.seen.end() && seen->first == key;
            // A chunk with an entry is new when its version differs. One without an entry is new
            // only if it ends after the floor, since entries up to there may have been dropped:
            // with a floor of 8, an unknown chunk ending at 8 is passed over and one ending at 9
            // is reported.
            const bool unseen = known ? seen->second != versionOf (hash) : beatOf (key.tickEnd) > digest.floorBeat;
            if (! unseen)
                continue;

            const auto start = beatOf (key.tickStart), end = beatOf (key.tickEnd);
            // Gaps of up to one beat are bridged: after a range ending at beat 4, a chunk starting
            // at 5 extends it and one starting at 5.5 opens another.
            if (open && start <= open->endBeat + 1.0)
            {
                ++open->count;
                open->endBeat = std::max (open->endBeat, end);
                continue;
            }
            if (open)
                ranges.push_back (*open);
            open = DigestRange { slot, start, end, 1 };
        }
        if (open)
            ranges.push_back (*open);
    }
    return ranges;
}

void PeerSeenDigest::clearSlots (int32_t slot)
{
    const std::lock_guard lock (mutex);
    // Slot 0 clears every slot; a number outside the valid slots matches none.
    for (int32_t n = 1; n <= slotCount; ++n)
        if (slot == 0 || slot == n)
            digests[indexOf (n)] = {};
    digestsChanged();
}

PeerSeenDigest::SlotDigest PeerSeenDigest::digestOf (int32_t slot) const
{
    const std::lock_guard lock (mutex);
    return isSlot (slot) ? digests[indexOf (slot)] : SlotDigest {};
}

// Shares the saved entries out among the slots: those that need less than an even share get all
// they ask for, and what they leave goes to the others.
std::array<uint64_t, PeerSeenDigest::slotCount> PeerSeenDigest::splitBudget() const
{
    std::array<uint64_t, slotCount> demand {}, granted {};
    {
        const std::lock_guard lock (mutex);
        for (size_t i = 0; i < (size_t) slotCount; ++i)
            demand[i] = std::min<uint64_t> (digests[i].seen.size(), maxEntriesPerSlot);
    }

    std::array<bool, slotCount> open;
    open.fill (true);
    uint64_t remaining = maxSavedEntries;
    // Say 100 entries for three slots that want 10, 50 and 60. The first share is 33, so the first
    // slot gets its 10; the next is 90 / 2 = 45, which suits neither of the others, so both get
    // 45. Each round closes a slot or ends the loop.
    for (auto openCount = (uint64_t) slotCount; openCount > 0;)
    {
        const auto share = remaining / openCount;
        bool grantedAny = false;
        for (size_t i = 0; i < (size_t) slotCount; ++i)
        {
            if (! open[i] || demand[i] > share)
                continue;
            granted[i] = demand[i];
            remaining -= demand[i];
            open[i] = false;
            --openCount;
            grantedAny = true;
        }
        if (! grantedAny)
        {
            for (size_t i = 0; i < (size_t) slotCount; ++i)
                if (open[i])
                    granted[i] = share;
            break;
        }
    }
    return granted;
}

// Keeps at most the given number of entries, those with the latest ends, and raises the floor over
// the dropped ones so that they do not come back as new after a restore.
PeerSeenDigest::SlotDigest PeerSeenDigest::trim (const SlotDigest& digest, size_t keep)
{
    auto trimmed = digest;
    if (keep >= digest.seen.size())
        return trimmed;

    const auto ends = sortedEnds (digest.seen);
    if (keep == 0)
    {
        trimmed.seen.clear();
        // The ends cannot be empty here: an empty digest has already returned above, even when
        // nothing is to be kept.
        trimmed.floorBeat = std::max (digest.floorBeat, ends.back());
        return trimmed;
    }

    const auto cutOff = ends[ends.size() - keep - 1];
    dropEndingBy (trimmed.seen, cutOff);
    // An earlier trim may have left a higher floor, which must not sink.
    trimmed.floorBeat = std::max (digest.floorBeat, cutOff);
    return trimmed;
}

void PeerSeenDigest::save (juce::XmlElement& state) const
{
    // splitBudget takes the mutex itself, so it has to finish before the lock below. If a digest
    // grows in between, trim still holds it to its granted share.
    const auto budgets = splitBudget();
    const std::lock_guard lock (mutex);

    for (int32_t slot = 1; slot <= slotCount; ++slot)
    {
        const auto digest = trim (digests[indexOf (slot)], (size_t) budgets[indexOf (slot)]);
        if (! digest.seen.empty())
        {
            juce::MemoryOutputStream out;
            for (const auto& [key, version] : digest.seen)
            {
                // Each entry takes 16 bytes: start at 0, end at 4, stream at 8, kind at 10, a zero
                // at 11, version at 12. restore reads the same offsets, so both must change
                // together. The slot is not among them; it comes from the attribute name.
                writeLe (out, (uint32_t) key.tickStart, 4);
                writeLe (out, (uint32_t) key.tickEnd, 4);
                writeLe (out, key.stream, 2);
                out.writeByte ((char) key.kind);
                out.writeByte (0);
                writeLe (out, version, 4);
            }
            state.setAttribute (attribute ("peerDigestSeen_", slot), juce::Base64::toBase64 (out.getData(), out.getDataSize()));
        }
        if (digest.floorBeat > 0.0)
            state.setAttribute (attribute ("peerDigestFloor_", slot), digest.floorBeat);
        if (digest.watermarkBeat > 0.0)
            state.setAttribute (attribute ("peerWatermark_", slot), digest.watermarkBeat);
    }
}

void PeerSeenDigest::restore (const juce::XmlElement& state)
{
    bool any = false;
    for (int32_t slot = 1; slot <= slotCount; ++slot)
        for (const auto* name : { "peerDigestSeen_", "peerDigestFloor_", "peerWatermark_" })
            any = any || state.hasAttribute (attribute (name, slot));
    // State with none of these attributes leaves the current digests alone. A single one is enough
    // to replace all slots, and those without attributes become empty.
    if (! any)
        return;

    std::array<SlotDigest, slotCount> restored;
    for (int32_t slot = 1; slot <= slotCount; ++slot)
    {
        auto& digest = restored[indexOf (slot)];
        if (const auto text = state.getStringAttribute (attribute ("peerWatermark_", slot)); text.isNotEmpty())
            digest.watermarkBeat = text.getDoubleValue();

        juce::MemoryOutputStream decoded;
        const auto seen = state.getStringAttribute (attribute ("peerDigestSeen_", slot));
        // Data that is not a whole number of entries is rejected altogether, since its fields
        // could not be told apart reliably.
        if (seen.isNotEmpty() && juce::Base64::convertFromBase64 (decoded, seen) && decoded.getDataSize() > 0
            && decoded.getDataSize() % savedEntryBytes == 0)
        {
            const auto* bytes = static_cast<const uint8_t*> (decoded.getData());
            const auto entries = std::min (decoded.getDataSize() / savedEntryBytes, maxEntriesPerSlot);
            for (size_t i = 0; i < entries; ++i, bytes += savedEntryBytes)
            {
                const Chunk::Key key ((uint32_t) slot, (uint16_t) readLe (bytes + 8, 2), bytes[10],
                                      (int32_t) readLe (bytes, 4), (int32_t) readLe (bytes + 4, 4));
                // An entry with an unknown kind or an empty or reversed span is skipped, and the
                // rest are still taken.
                if (key.kind <= 2 && key.tickStart < key.tickEnd)
                    digest.seen[key] = readLe (bytes + 12, 4);
            }
        }

        // With no usable entries the watermark serves as floor, so chunks ending by then still
        // count as seen instead of the whole lane turning up as new.
        digest.floorBeat = digest.seen.empty() ? digest.watermarkBeat
                                               : state.getDoubleAttribute (attribute ("peerDigestFloor_", slot), 0.0);
        // A number from the host's file: only finite beats at or above 0 are taken.
        for (auto* beat : { &digest.floorBeat, &digest.watermarkBeat })
            if (! std::isfinite (*beat) || *beat < 0.0)
                *beat = 0.0;
    }

    // Decoding worked on a local array, so the lock is held only for the exchange and other
    // callers never meet half-restored digests.
    const std::lock_guard lock (mutex);
    digests = std::move (restored);
    digestsChanged();
}
} // namespace gantrook::rewrite::engine
