#include "ChunkStore.h"

#include <algorithm>
#include <limits>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr uint8_t filePartKind = static_cast<uint8_t> (ChunkKind::filePart);
constexpr uint8_t audioKind = static_cast<uint8_t> (ChunkKind::audio);
constexpr int64_t unlimitedResidence = std::numeric_limits<int64_t>::max();
constexpr size_t keysPerReplayStep = 16;
constexpr int64_t persistBatchBytes = 4194304;

// The stores whose back-end turn this thread holds, innermost first, as a chain through the
// frames of the calls that hold them: a back end that calls into its store from one of its own
// calls runs inside that turn instead of waiting for it. Only a plain pointer is thread-local:
// a thread-local with a destructor would pin the plug-in module in memory after it is unloaded
// for as long as any thread that once held a turn lives.
struct HeldTurn
{
    const ChunkStore* store;
    const HeldTurn* outer;
};

thread_local const HeldTurn* innermostHeldTurn = nullptr;

int64_t sizeOf (const Chunk& chunk) noexcept
{
    return static_cast<int64_t> (chunk.data.getSize());
}

std::vector<Chunk::Key> takeSmallest (std::set<Chunk::Key>& keys, size_t limit)
{
    std::vector<Chunk::Key> taken;
    while (! keys.empty() && taken.size() < limit)
    {
        taken.push_back (*keys.begin());
        keys.erase (keys.begin());
    }
    return taken;
}
} // namespace

ChunkStore::ChunkStore (int32_t entryBudgetIn)
    : entryBudget (std::max (entryBudgetIn, 0))
{
}

//==============================================================================
ChunkStore::PutResult ChunkStore::put (Chunk chunk, bool fromDisk)
{
    std::unique_lock lock (mutex);
    const auto key = chunk.key;

    // A released audio take that is about to become the older take is read back first, so
    // that it is kept as one (a released take that cannot be read is left out, as a released
    // file part is).
    if (const auto held = entries.find (key); held != entries.end() && held->second.releasedBytes > 0
                                             && held->second.current.contentHash != chunk.contentHash)
        readBackReleased (lock, key);

    auto found = entries.find (key);
    PutResult result;

    if (found == entries.end())
    {
        const auto footprint = diskFootprint (chunk);
        if (! fromDisk && wouldPassHoldingLimit (1, footprint))
            return PutResult::refusedFull;

        heldBytes += sizeOf (chunk);
        heldDiskBytes += footprint;
        found = entries.emplace (key, Entry {}).first;
        found->second.current = std::move (chunk);
        countSound (key, found->second.current, 1);
        found->second.currentFootprint = footprint;
        touchLru (found->second, key);
        result = PutResult::inserted;
    }
    else
    {
        auto& entry = found->second;

        if (entry.pinned)
            return PutResult::refusedPinned;

        if (entry.current.silent && chunk.silent)
            return PutResult::unchanged;

        if (chunk.contentHash == entry.current.contentHash)
        {
            // Released only once it was on disk: nothing to take in or write again.
            if (entry.releasedBytes > 0)
                return PutResult::unchanged;

            if (entry.notResident && chunk.data.getSize() > 0)
            {
                heldBytes += sizeOf (chunk);
                entry.current.data.swapWith (chunk.data);
                entry.notResident = false;
            }
            // Otherwise equal content goes to the back end again until it is known to be on disk.
            else if (backend == nullptr || entry.onDisk)
            {
                return PutResult::unchanged;
            }
            result = PutResult::unchanged;
        }
        else
        {
            // The current take becomes the older one, unless it is a released one (see replaceCurrent).
            const auto footprint = diskFootprint (chunk);
            const auto growth = footprint + (entry.notResident ? 0 : entry.currentFootprint) - entry.currentFootprint
                              - entry.olderFootprint;
            if (! fromDisk && growth > 0 && wouldPassHoldingLimit (0, growth))
                return PutResult::refusedFull;

            replaceCurrent (entry, std::move (chunk));
            touchLru (entry, key);
            result = PutResult::replaced;
        }
    }

    if (fromDisk)
    {
        found->second.onDisk = true;
        touchReleasable (found->second, key);
    }

    const auto evicted = evictionEnabled ? evictOverBudget (key) : std::vector<Chunk::Key> {};

    if (result != PutResult::unchanged || ! evicted.empty())
        markChanged();

    pendingRemovals.erase (key);

    if (backend == nullptr)
    {
        if (! fromDisk)
            queuePersist (key);

        for (const auto& gone : evicted)
            queueRemoval (gone);

        return result;
    }

    // The key just put is never evicted, so `found` is still valid. Takes leave memory only
    // once the copies handed to the back end are made.
    const auto takes = takesOf (found->second);
    releaseOverResidentBudget();
    auto* target = backend;
    callBackend (lock, [&] {
        target->persist (takes);
        if (! evicted.empty())
            target->remove (evicted);
    });
    return result;
}

void ChunkStore::replaceCurrent (Entry& entry, Chunk&& chunk)
{
    const auto key = chunk.key;
    countSound (key, entry.current, -1);
    forgetReleasable (entry);
    if (entry.olderTake)
        heldBytes -= sizeOf (*entry.olderTake);
    heldDiskBytes -= entry.currentFootprint + entry.olderFootprint;
    heldBytes -= entry.releasedBytes;
    releasedBytes -= entry.releasedBytes;
    entry.releasedBytes = 0;

    // A released take has no bytes in memory: kept as the older take it would later be
    // restored or persisted as an empty take, over the content still on disk.
    if (entry.notResident)
    {
        entry.olderTake.reset();
        entry.olderFootprint = 0;
    }
    else
    {
        entry.olderTake = std::move (entry.current);
        entry.olderFootprint = entry.currentFootprint;
    }

    heldBytes += sizeOf (chunk);
    entry.currentFootprint = diskFootprint (chunk);
    heldDiskBytes += entry.currentFootprint + entry.olderFootprint;
    entry.current = std::move (chunk);
    entry.notResident = false;
    entry.onDisk = false;
    countSound (key, entry.current, 1);
}

bool ChunkStore::get (const Chunk::Key& key, Chunk& out)
{
    std::unique_lock lock (mutex);
    const auto found = entries.find (key);

    if (found == entries.end())
        return false;

    out = found->second.current;

    if (! found->second.notResident)
    {
        touchReleasable (found->second, key);
        return true;
    }

    return loadReleased (lock, key, out);
}

ChunkStore::ReadResult ChunkStore::read (const Chunk::Key& key, uint64_t contentHash, Chunk& out, bool orOlderTake)
{
    std::unique_lock lock (mutex);
    const auto found = entries.find (key);

    if (found == entries.end())
        return ReadResult::absent;

    auto& entry = found->second;
    if (entry.current.contentHash != contentHash)
    {
        if (! orOlderTake || ! entry.olderTake || entry.olderTake->contentHash != contentHash)
            return ReadResult::absent;

        out = *entry.olderTake;
        return ReadResult::found;
    }

    out = entry.current;

    if (! entry.notResident)
    {
        touchReleasable (entry, key);
        return ReadResult::found;
    }

    return loadReleased (lock, key, out) ? ReadResult::found : ReadResult::unreadable;
}

bool ChunkStore::loadReleased (std::unique_lock<std::mutex>& lock, const Chunk::Key& key, Chunk& out)
{
    const auto expected = entries.find (key)->second.current.contentHash;
    auto* source = backend;
    bool loaded = false;

    if (source != nullptr)
        callBackend (lock, [&] { loaded = source->load (key, out); });
    else
        lock.unlock();

    // What comes back must be the content the store holds: anything else would play or send
    // as if it were that take.
    if (loaded && out.contentHash == expected)
        return true;

    failedReads.fetch_add (1);
    return false;
}

bool ChunkStore::readBackReleased (std::unique_lock<std::mutex>& lock, const Chunk::Key& key)
{
    Chunk loaded;
    const auto ok = loadReleased (lock, key, loaded);
    lock.lock();
    if (! ok)
        return false;

    // The entry may have changed while the lock was released: only the same released take
    // takes the bytes back.
    const auto found = entries.find (key);
    if (found == entries.end() || found->second.releasedBytes == 0 || found->second.current.contentHash != loaded.contentHash)
        return false;

    auto& entry = found->second;
    heldBytes += sizeOf (loaded) - entry.releasedBytes;
    releasedBytes -= entry.releasedBytes;
    entry.releasedBytes = 0;
    entry.current.data.swapWith (loaded.data);
    entry.notResident = false;
    touchReleasable (entry, key);
    return true;
}

bool ChunkStore::containsWithHash (const Chunk::Key& key, uint64_t hash) const
{
    std::lock_guard lock (mutex);
    const auto found = entries.find (key);
    return found != entries.end() && found->second.current.contentHash == hash;
}

void ChunkStore::listKeys (uint32_t peer, std::vector<KeyAndHash>& out) const
{
    out.clear();
    std::lock_guard lock (mutex);

    for (auto it = entries.lower_bound (laneStart (peer, 0, 0)); it != entries.end() && it->first.peer == peer; ++it)
        out.emplace_back (it->first, it->second.current.contentHash);
}

bool ChunkStore::anySoundingTake (uint32_t peer, const std::function<bool (const Chunk::Key&, uint64_t contentHash)>& test) const
{
    std::lock_guard lock (mutex);
    for (auto lane = soundingTakes.lower_bound (laneStart (peer, 0, 0)); lane != soundingTakes.end() && lane->first.peer == peer; ++lane)
        for (auto it = entries.lower_bound (lane->first); it != entries.end() && it->first.sameLane (lane->first); ++it)
            if (! it->second.current.silent && test (it->first, it->second.current.contentHash))
                return true;
    return false;
}

std::vector<Chunk::Key> ChunkStore::silencedOverOlderTakes (uint32_t peer, uint16_t stream, uint8_t kind) const
{
    std::vector<Chunk::Key> found;
    const auto start = laneStart (peer, stream, kind);
    std::lock_guard lock (mutex);
    for (auto it = entries.lower_bound (start); it != entries.end() && it->first.sameLane (start); ++it)
        if (it->second.current.contentHash == ContentHash::silenceMarker && it->second.olderTake)
            found.push_back (it->first);
    return found;
}

int32_t ChunkStore::chunkCount() const
{
    std::lock_guard lock (mutex);
    return static_cast<int32_t> (entries.size());
}

int64_t ChunkStore::totalBytes() const
{
    std::lock_guard lock (mutex);
    return heldBytes;
}

ChunkStore::KindBytes ChunkStore::bytesByKind() const
{
    KindBytes sums;
    std::lock_guard lock (mutex);

    for (const auto& [key, entry] : entries)
    {
        const auto bytes = static_cast<uint64_t> (bytesOf (entry));

        switch (key.kind)
        {
            case static_cast<uint8_t> (ChunkKind::midi): sums.midi += bytes; break;
            case filePartKind: sums.file += bytes; break;
            default: sums.audio += bytes; break;
        }
    }
    return sums;
}

std::vector<ChunkStore::TickRange> ChunkStore::coveredTickRanges() const
{
    std::vector<TickRange> ranges;
    {
        std::lock_guard lock (mutex);
        for (const auto& [key, entry] : entries)
            if (key.kind != filePartKind && key.tickStart < key.tickEnd)
                ranges.push_back ({ key.tickStart, key.tickEnd });
    }

    std::sort (ranges.begin(), ranges.end(), [] (const TickRange& a, const TickRange& b) {
        return std::tie (a.start, a.end) < std::tie (b.start, b.end);
    });

    std::vector<TickRange> merged;
    for (const auto& range : ranges)
    {
        if (merged.empty() || range.start > merged.back().end)
            merged.push_back (range);
        else
            merged.back().end = std::max (merged.back().end, range.end);
    }
    return merged;
}

void ChunkStore::chunksForLane (uint32_t peer, std::vector<Chunk>& out, uint16_t stream, uint8_t kind) const
{
    out.clear();
    const auto start = laneStart (peer, stream, kind);
    std::lock_guard lock (mutex);

    for (auto it = entries.lower_bound (start); it != entries.end() && it->first.sameLane (start); ++it)
        out.push_back (it->second.current);
}

void ChunkStore::chunkHeadersForLane (uint32_t peer, std::vector<Chunk>& out, uint16_t stream, uint8_t kind) const
{
    out.clear();
    const auto start = laneStart (peer, stream, kind);
    std::lock_guard lock (mutex);

    for (auto it = entries.lower_bound (start); it != entries.end() && it->first.sameLane (start); ++it)
    {
        const auto& current = it->second.current;
        if (current.silent)
            continue;
        auto& header = out.emplace_back();
        header.key = current.key;
        header.contentHash = current.contentHash;
        header.count = current.count;
    }
}

uint32_t ChunkStore::countFileParts (uint32_t peer, uint16_t stream) const
{
    const auto start = laneStart (peer, stream, filePartKind);
    std::lock_guard lock (mutex);
    uint32_t parts = 0;

    for (auto it = entries.lower_bound (start); it != entries.end() && it->first.sameLane (start); ++it)
        ++parts;

    return parts;
}

bool ChunkStore::laneHasSound (uint32_t peer, uint16_t stream, uint8_t kind) const
{
    std::lock_guard lock (mutex);
    return soundingTakes.count (laneStart (peer, stream, kind)) != 0;
}

//==============================================================================
bool ChunkStore::setPinned (const Chunk::Key& key, bool pinned)
{
    std::lock_guard lock (mutex);
    const auto found = entries.find (key);

    if (found == entries.end())
        return false;

    found->second.pinned = pinned;
    if (pinned)
        pinnedKeys.insert (key);
    else
        pinnedKeys.erase (key);
    markChanged();
    return true;
}

bool ChunkStore::isPinned (const Chunk::Key& key) const
{
    std::lock_guard lock (mutex);
    const auto found = entries.find (key);
    return found != entries.end() && found->second.pinned;
}

void ChunkStore::listPinned (uint32_t peer, std::vector<Chunk::Key>& out) const
{
    out.clear();
    std::lock_guard lock (mutex);

    for (auto it = pinnedKeys.lower_bound (laneStart (peer, 0, 0)); it != pinnedKeys.end() && it->peer == peer; ++it)
        out.push_back (*it);
}

int32_t ChunkStore::takeCount (const Chunk::Key& key) const
{
    std::lock_guard lock (mutex);
    const auto found = entries.find (key);

    if (found == entries.end())
        return 0;

    return found->second.olderTake ? 2 : 1;
}

bool ChunkStore::restorePreviousTake (const Chunk::Key& key)
{
    std::unique_lock lock (mutex);

    // A released audio take is read back, so that it can be kept as the older take.
    if (const auto held = entries.find (key); held != entries.end() && held->second.releasedBytes > 0 && held->second.olderTake)
        readBackReleased (lock, key);

    const auto found = entries.find (key);

    // A released current take has no bytes in memory to keep as the older take.
    if (found == entries.end() || ! found->second.olderTake || found->second.notResident)
        return false;

    auto& entry = found->second;
    countSound (key, entry.current, -1);
    std::swap (entry.current, *entry.olderTake);
    std::swap (entry.currentFootprint, entry.olderFootprint);
    countSound (key, entry.current, 1);
    // The restored content is not known to be persisted; until it is, its bytes must not be released.
    entry.onDisk = false;
    forgetReleasable (entry);
    markChanged();

    if (backend == nullptr)
    {
        queuePersist (key);
        return true;
    }

    const auto takes = takesOf (entry);
    auto* target = backend;
    callBackend (lock, [&] { target->persist (takes); });
    return true;
}

//==============================================================================
int64_t ChunkStore::diskFootprint (const Chunk& take) noexcept
{
    // The cache file's header and the record's own fields, generously.
    constexpr int64_t fileOverheadBytes = 64;
    constexpr int64_t fileSystemBlockBytes = 4096;
    const auto bytes = sizeOf (take) + fileOverheadBytes;
    return (bytes + fileSystemBlockBytes - 1) / fileSystemBlockBytes * fileSystemBlockBytes;
}

void ChunkStore::setHoldingLimit (HoldingLimit newLimit)
{
    const std::lock_guard lock (mutex);
    limit = newLimit;
}

ChunkStore::HoldingLimit ChunkStore::holdingLimit() const
{
    const std::lock_guard lock (mutex);
    return limit;
}

int64_t ChunkStore::diskBytes() const
{
    const std::lock_guard lock (mutex);
    return heldDiskBytes;
}

void ChunkStore::setByteBudget (int64_t bytes)
{
    std::lock_guard lock (mutex);
    byteBudget = std::max<int64_t> (bytes, 0);
    markChanged();
}

int64_t ChunkStore::byteBudgetBytes() const
{
    const std::lock_guard lock (mutex);
    return byteBudget;
}

void ChunkStore::enableEviction()
{
    std::lock_guard lock (mutex);

    if (evictionEnabled)
        return;

    evictionEnabled = true;
    lru.clear();

    // Key order becomes the initial eviction order.
    for (auto& [key, entry] : entries)
    {
        entry.lruSequence = 0;
        touchLru (entry, key);
    }
    markChanged();
}

void ChunkStore::setResidentBudget (int64_t bytes)
{
    std::lock_guard lock (mutex);
    const bool wasTracking = residentBudget != unlimitedResidence;
    residentBudget = std::max<int64_t> (bytes, 0);

    // Which takes may leave is tracked only once a budget is set; those on disk so far join in key order.
    if (! wasTracking)
        for (auto& [key, entry] : entries)
            touchReleasable (entry, key);

    releaseOverResidentBudget();
}

int64_t ChunkStore::residentBudgetBytes() const
{
    std::lock_guard lock (mutex);
    return residentBudget;
}

int64_t ChunkStore::residentBytes() const
{
    std::lock_guard lock (mutex);
    return heldBytes - releasedBytes;
}

int64_t ChunkStore::releaseFilePartData()
{
    std::lock_guard lock (mutex);
    int64_t freed = 0;

    for (auto& [key, entry] : entries)
    {
        if (key.kind == filePartKind && entry.onDisk && ! entry.notResident)
        {
            freed += sizeOf (entry.current);
            entry.current.data.reset();
            entry.notResident = true;
        }
    }

    heldBytes -= freed;
    return freed;
}

void ChunkStore::clear()
{
    std::unique_lock lock (mutex);
    entries.clear();
    soundingTakes.clear();
    pinnedKeys.clear();
    lru.clear();
    releasable.clear();
    pendingWrites.clear();
    pendingRemovals.clear();
    heldBytes = 0;
    releasedBytes = 0;
    heldDiskBytes = 0;
    markChanged();

    if (backend == nullptr)
    {
        pendingClear = true;
        return;
    }

    auto* target = backend;
    callBackend (lock, [target] { target->clearAll(); });
}

void ChunkStore::forgetPersisted()
{
    std::lock_guard lock (mutex);
    for (auto entry = entries.begin(); entry != entries.end();)
    {
        const auto next = std::next (entry);
        if (entry->second.onDisk)
            eraseEntry (entry);
        entry = next;
    }
    markChanged();
}

std::vector<Chunk> ChunkStore::clearTakingUnpersisted()
{
    std::lock_guard lock (mutex);
    std::vector<Chunk> unpersisted;
    for (auto& [key, entry] : entries)
        if (! entry.onDisk && ! entry.notResident)
            unpersisted.push_back (std::move (entry.current));
    entries.clear();
    soundingTakes.clear();
    pinnedKeys.clear();
    lru.clear();
    releasable.clear();
    pendingWrites.clear();
    pendingRemovals.clear();
    heldBytes = 0;
    releasedBytes = 0;
    markChanged();
    return unpersisted;
}

std::vector<Chunk::Key> ChunkStore::removeFileStream (uint32_t peer, uint16_t stream)
{
    const auto start = laneStart (peer, stream, filePartKind);
    std::vector<Chunk::Key> removed;
    std::unique_lock lock (mutex);

    for (auto it = entries.lower_bound (start); it != entries.end() && it->first.sameLane (start);)
    {
        removed.push_back (it->first);
        eraseEntry (it++);
    }

    if (! removed.empty())
    {
        markChanged();
        removeFromPersistence (lock, removed);
    }
    return removed;
}

std::vector<Chunk::Key> ChunkStore::pruneOrphanFileStreams (const std::set<uint16_t>& liveStreams,
                                                            std::map<uint16_t, int64_t>& firstSeen,
                                                            int64_t nowMs)
{
    std::vector<Chunk::Key> removed;
    std::unique_lock lock (mutex);
    const auto present = fileStreamsPresent();

    for (auto it = firstSeen.begin(); it != firstSeen.end();)
        it = (present.count (it->first) == 0 || liveStreams.count (it->first) != 0) ? firstSeen.erase (it) : std::next (it);

    std::set<uint16_t> expired;
    for (const auto stream : present)
    {
        if (liveStreams.count (stream) != 0)
            continue;

        const auto [seen, isNew] = firstSeen.emplace (stream, nowMs);
        if (! isNew && nowMs - seen->second >= orphanFileStreamGraceMs)
            expired.insert (stream);
    }

    if (expired.empty())
        return removed;

    for (auto it = entries.begin(); it != entries.end() && removed.size() < maxPrunedKeysPerCall;)
    {
        if (it->first.kind == filePartKind && expired.count (it->first.stream) != 0)
        {
            removed.push_back (it->first);
            eraseEntry (it++);
        }
        else
        {
            ++it;
        }
    }

    // A stream cut short by the per-call limit keeps its time and goes on the next call.
    const auto remaining = fileStreamsPresent();
    for (const auto stream : expired)
        if (remaining.count (stream) == 0)
            firstSeen.erase (stream);

    markChanged();
    removeFromPersistence (lock, removed);
    return removed;
}

//==============================================================================
bool ChunkStore::persistKeysTo (Backend* target, const std::vector<Chunk::Key>& keys)
{
    if (target == nullptr)
        return false;

    size_t next = 0;
    while (next < keys.size())
    {
        std::unique_lock lock (mutex);

        if (backend != target)
            return false;

        // The last element may carry a batch past the limit.
        std::vector<std::vector<Chunk>> batch;
        for (int64_t bytes = 0; next < keys.size() && bytes < persistBatchBytes; ++next)
        {
            const auto found = entries.find (keys[next]);
            if (found == entries.end() || found->second.notResident)
                continue;

            bytes += bytesOf (found->second);
            batch.push_back (takesOf (found->second));
        }

        if (! batch.empty())
            callBackend (lock, [&] {
                for (const auto& takes : batch)
                    target->persist (takes);
            });
    }
    return true;
}

void ChunkStore::markPersisted (const Chunk::Key& key, uint64_t contentHash)
{
    std::lock_guard lock (mutex);
    const auto found = entries.find (key);

    if (found == entries.end() || found->second.current.contentHash != contentHash)
        return;

    auto& entry = found->second;
    entry.onDisk = true;

    // A shared file's part is held in memory only until it is on disk.
    if (key.kind == filePartKind && ! entry.notResident)
    {
        heldBytes -= sizeOf (entry.current);
        entry.current.data.reset();
        entry.notResident = true;
    }

    touchReleasable (entry, key);
    releaseOverResidentBudget();
}

void ChunkStore::discardPendingClear()
{
    std::lock_guard lock (mutex);
    pendingClear = false;
}

std::vector<Chunk::Key> ChunkStore::keys() const
{
    std::vector<Chunk::Key> all;
    std::lock_guard lock (mutex);
    all.reserve (entries.size());
    for (const auto& entry : entries)
        all.push_back (entry.first);
    return all;
}

void ChunkStore::setBackend (Backend* newBackend)
{
    std::unique_lock lock (mutex);

    if (newBackend == nullptr)
    {
        backend = nullptr;
        // Return only once no call into the old back end is running, so it may be destroyed.
        callBackend (lock, [] {});
        return;
    }

    // Attached at once, so that changes made from now on reach the back end by their own calls;
    // the replay covers only what happened while detached and so ends even under a writer that
    // never pauses. The clear and the removals go in the first turn, taken before any later
    // change can take one, so the back end sees them first. Each batch of writes reads its
    // entries when it takes its turn: a newer put of the same key either came before it (and
    // the batch writes the same newest content again) or comes after it.
    backend = newBackend;
    releaseOverResidentBudget();
    const bool clearFirst = std::exchange (pendingClear, false);
    const auto removals = std::exchange (pendingRemovals, {});
    auto replay = std::exchange (pendingWrites, {});

    callBackend (lock, [&] {
        if (clearFirst)
            newBackend->clearAll();
        if (! removals.empty())
            newBackend->remove ({ removals.begin(), removals.end() });
    });

    for (;;)
    {
        lock.lock();

        if (backend != newBackend)
        {
            // Detached again meanwhile: what was not replayed waits for the next back end.
            pendingWrites.insert (replay.begin(), replay.end());
            return;
        }
        if (replay.empty())
            return;

        std::vector<std::vector<Chunk>> writes;
        for (const auto& key : takeSmallest (replay, keysPerReplayStep))
        {
            const auto found = entries.find (key);
            if (found != entries.end() && ! found->second.notResident)
                writes.push_back (takesOf (found->second));
        }

        callBackend (lock, [&] {
            for (const auto& takes : writes)
                newBackend->persist (takes);
        });
    }
}

//==============================================================================
int64_t ChunkStore::bytesOf (const Entry& entry) noexcept
{
    return sizeOf (entry.current) + entry.releasedBytes + (entry.olderTake ? sizeOf (*entry.olderTake) : 0);
}

std::vector<Chunk> ChunkStore::takesOf (const Entry& entry)
{
    std::vector<Chunk> takes { entry.current };
    if (entry.olderTake)
        takes.push_back (*entry.olderTake);
    return takes;
}

Chunk::Key ChunkStore::laneStart (uint32_t peer, uint16_t stream, uint8_t kind) noexcept
{
    constexpr auto lowest = std::numeric_limits<int32_t>::min();
    return { peer, stream, kind, lowest, lowest };
}

std::set<uint16_t> ChunkStore::fileStreamsPresent() const
{
    std::set<uint16_t> streams;
    for (const auto& entry : entries)
        if (entry.first.kind == filePartKind)
            streams.insert (entry.first.stream);
    return streams;
}

void ChunkStore::eraseEntry (Entries::iterator entry)
{
    countSound (entry->first, entry->second.current, -1);
    pinnedKeys.erase (entry->first);
    forgetReleasable (entry->second);
    releasedBytes -= entry->second.releasedBytes;
    heldBytes -= bytesOf (entry->second);
    heldDiskBytes -= entry->second.currentFootprint + entry->second.olderFootprint;

    if (entry->second.lruSequence != 0)
        lru.erase (entry->second.lruSequence);

    entries.erase (entry);
}

void ChunkStore::countSound (const Chunk::Key& key, const Chunk& currentTake, int32_t delta)
{
    if (currentTake.silent)
        return;
    const auto lane = soundingTakes.try_emplace (laneStart (key.peer, key.stream, key.kind), 0).first;
    lane->second += delta;
    if (lane->second <= 0)
        soundingTakes.erase (lane);
}

bool ChunkStore::wouldPassHoldingLimit (int64_t addedKeys, int64_t addedDiskBytes) const noexcept
{
    return static_cast<int64_t> (entries.size()) > limit.keys - addedKeys || heldDiskBytes > limit.diskBytes - addedDiskBytes;
}

bool ChunkStore::overBudget() const noexcept
{
    return heldBytes > byteBudget || entries.size() > static_cast<size_t> (entryBudget);
}

std::vector<Chunk::Key> ChunkStore::evictOverBudget (const Chunk::Key& justPut)
{
    std::vector<Chunk::Key> evicted;

    // Pinned entries go only in the second pass, when nothing else is left to evict.
    for (int pass = 0; pass < 2 && overBudget(); ++pass)
    {
        const bool mayEvictPinned = pass == 1;

        // What the walk skips stays unevictable for the rest of the pass, so it goes on
        // from where it is instead of restarting at the oldest.
        for (auto node = lru.begin(); node != lru.end() && overBudget();)
        {
            const auto candidate = node->second;
            ++node;

            const auto entry = entries.find (candidate);
            if (candidate == justPut || (entry->second.pinned && ! mayEvictPinned))
                continue;

            evicted.push_back (candidate);
            eraseEntry (entry);
        }
    }
    return evicted;
}

void ChunkStore::touchLru (Entry& entry, const Chunk::Key& key)
{
    if (! evictionEnabled)
        return;

    if (entry.lruSequence != 0)
        lru.erase (entry.lruSequence);

    entry.lruSequence = nextLruSequence++;
    lru.emplace (entry.lruSequence, key);
}

void ChunkStore::touchReleasable (Entry& entry, const Chunk::Key& key)
{
    forgetReleasable (entry);

    const bool mayLeave = residentBudget != unlimitedResidence && key.kind == audioKind && entry.onDisk
                       && ! entry.notResident && ! entry.current.silent && entry.current.data.getSize() > 0;
    if (! mayLeave)
        return;

    entry.residentSequence = nextResidentSequence++;
    releasable.emplace (entry.residentSequence, key);
}

void ChunkStore::forgetReleasable (Entry& entry)
{
    if (entry.residentSequence != 0)
        releasable.erase (entry.residentSequence);
    entry.residentSequence = 0;
}

void ChunkStore::releaseOverResidentBudget()
{
    // Only a back end can read a released take back.
    if (backend == nullptr)
        return;

    while (heldBytes - releasedBytes > residentBudget && ! releasable.empty())
    {
        const auto oldest = releasable.begin();
        auto& entry = entries.find (oldest->second)->second;
        releasable.erase (oldest);
        entry.residentSequence = 0;

        entry.releasedBytes = sizeOf (entry.current);
        releasedBytes += entry.releasedBytes;
        entry.current.data.reset();
        entry.notResident = true;
    }
}

void ChunkStore::queuePersist (const Chunk::Key& key)
{
    pendingRemovals.erase (key);
    pendingWrites.insert (key);
}

void ChunkStore::queueRemoval (const Chunk::Key& key)
{
    pendingWrites.erase (key);
    pendingRemovals.insert (key);
}

void ChunkStore::removeFromPersistence (std::unique_lock<std::mutex>& lock, const std::vector<Chunk::Key>& keys)
{
    if (backend == nullptr)
    {
        for (const auto& key : keys)
            queueRemoval (key);
        return;
    }

    auto* target = backend;
    callBackend (lock, [&] { target->remove (keys); });
}

//==============================================================================
template <typename Call>
void ChunkStore::callBackend (std::unique_lock<std::mutex>& lock, Call&& call)
{
    if (thisThreadHoldsTurn())
    {
        lock.unlock();
        call();
        return;
    }

    const auto turn = nextTurn++;
    turnChanged.wait (lock, [&] { return servingTurn == turn; });
    lock.unlock();

    const HeldTurn held { this, innermostHeldTurn };
    innermostHeldTurn = &held;
    struct TurnEnd
    {
        ChunkStore& store;
        const HeldTurn& frame;
        ~TurnEnd()
        {
            innermostHeldTurn = frame.outer;
            store.endTurn();
        }
    } turnEnd { *this, held };

    call();
}

bool ChunkStore::thisThreadHoldsTurn() const
{
    for (auto* held = innermostHeldTurn; held != nullptr; held = held->outer)
        if (held->store == this)
            return true;

    return false;
}

void ChunkStore::endTurn()
{
    {
        std::lock_guard lock (mutex);
        ++servingTurn;
    }
    turnChanged.notify_all();
}
} // namespace gantrook::rewrite::engine
