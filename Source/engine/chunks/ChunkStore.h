#pragma once

#include "Chunk.h"

#include <atomic>
#include <functional>
#include <limits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The in-memory home of chunks: per key the current take and at most one older take,
    with pinning, byte and entry budgets, optional least-recently-stored eviction, a
    change counter that readers poll without locking, and an optional persistence back end.

    Audio takes that the back end holds may leave memory: past a resident budget the least
    recently used of them are released, and reading one reads it back through the back end.
    A take not yet known to be on disk always stays. Unlimited unless an owner sets a budget.

    Safe to call from any thread but the audio thread. The back end is only ever called
    with the store's mutex released, so it may call back into the store. Its calls leave
    the store one at a time and in the order in which the store's operations made them, so
    an older take never reaches it after a newer one, and setBackend returns only once no
    call into the previous back end is still running.
*/
class ChunkStore
{
public:
    class Backend
    {
    public:
        virtual ~Backend() = default;
        /** One key's takes: its current chunk first, then its older take when it has one. */
        virtual void persist (const std::vector<Chunk>& takes) = 0;
        /** Deletes everything this store ever persisted. */
        virtual void clearAll() = 0;
        virtual void remove (const std::vector<Chunk::Key>& keys) = 0;
        /** Reads the key's current take back. */
        virtual bool load (const Chunk::Key& key, Chunk& out) = 0;
    };

    enum class PutResult : int32_t
    {
        inserted = 0,
        replaced = 1,      // the previous content became the older take
        unchanged = 2,     // same content hash, or both silent
        refusedPinned = 3,
        refusedFull = 4,   // it would take the store past its holding limit
    };

    /** The most a store takes from outside: keys, and bytes its takes' cache files fill on disk. */
    struct HoldingLimit
    {
        int64_t keys = std::numeric_limits<int64_t>::max();
        int64_t diskBytes = std::numeric_limits<int64_t>::max();
    };

    struct KindBytes
    {
        uint64_t audio = 0;
        uint64_t midi = 0;
        uint64_t file = 0;
    };

    struct TickRange
    {
        int64_t start = 0;
        int64_t end = 0;
        bool operator== (const TickRange& other) const noexcept { return start == other.start && end == other.end; }
    };

    using KeyAndHash = std::pair<Chunk::Key, uint64_t>;

    /** How a read of one take went. */
    enum class ReadResult : int32_t
    {
        found = 0,
        absent = 1,     // no such key, or not with that content
        unreadable = 2, // held on disk only, and reading it back failed
    };

    static constexpr int64_t defaultByteBudget = 262144000; // 250 MiB
    static constexpr int32_t defaultEntryBudget = 131072;
    static constexpr int64_t orphanFileStreamGraceMs = 90000;
    static constexpr size_t maxPrunedKeysPerCall = 64;

    explicit ChunkStore (int32_t entryBudget = defaultEntryBudget);
    ChunkStore (const ChunkStore&) = delete;
    ChunkStore& operator= (const ChunkStore&) = delete;

    PutResult put (Chunk chunk, bool fromDisk = false);

    /** Copies the current take. A released take is read back through the back end. */
    bool get (const Chunk::Key& key, Chunk& out);
    /** Copies the key's current take when it has this content, else, when asked to, its older
        take with this content. A released take is read back through the back end, and must
        come back with the same content. */
    ReadResult read (const Chunk::Key& key, uint64_t contentHash, Chunk& out, bool orOlderTake = false);
    bool containsWithHash (const Chunk::Key& key, uint64_t hash) const;
    void listKeys (uint32_t peer, std::vector<KeyAndHash>& out) const;
    /** Whether the current take of any of the peer's chunks that is not silent passes the test,
        which sees its key and content hash under the store's lock and must not call back into
        the store. Only the lanes with sound are looked through, and only to the first take that
        passes; nothing is copied. */
    bool anySoundingTake (uint32_t peer, const std::function<bool (const Chunk::Key&, uint64_t contentHash)>& test) const;
    /** The lane's keys whose current take is a silence marker over an older take, as deleting a
        take leaves it, looked through in place. */
    std::vector<Chunk::Key> silencedOverOlderTakes (uint32_t peer, uint16_t stream, uint8_t kind) const;
    int32_t chunkCount() const;
    int64_t totalBytes() const;
    KindBytes bytesByKind() const;
    /** Merged musical ranges of every audio and MIDI chunk, over all peers. */
    std::vector<TickRange> coveredTickRanges() const;
    /** The lane's current takes by start tick; released takes come with empty data. */
    void chunksForLane (uint32_t peer, std::vector<Chunk>& out, uint16_t stream, uint8_t kind) const;
    /** The lane's sounding takes without their payload bytes: what a mixer plays. A long lane's
        re-bake reads them to find what changed before it fetches the few chunks it decodes, and a
        lane a peer filled with silence costs the walk under the lock, not a copy of every marker. */
    void chunkHeadersForLane (uint32_t peer, std::vector<Chunk>& out, uint16_t stream, uint8_t kind) const;
    uint32_t countFileParts (uint32_t peer, uint16_t stream) const;
    /** True when some current take of the lane is not a silence marker. */
    bool laneHasSound (uint32_t peer, uint16_t stream, uint8_t kind) const;

    bool setPinned (const Chunk::Key& key, bool pinned);
    bool isPinned (const Chunk::Key& key) const;
    void listPinned (uint32_t peer, std::vector<Chunk::Key>& out) const;
    /** 0 for an absent key, else 1 plus the number of older takes held. */
    int32_t takeCount (const Chunk::Key& key) const;
    /** Swaps the current and the older take (so a second call undoes the first). */
    bool restorePreviousTake (const Chunk::Key& key);

    /** What one take's cache file fills on disk: its record behind the file's header, in
        whole blocks of the file system, since even an empty take takes a block. */
    static int64_t diskFootprint (const Chunk& take) noexcept;

    /** From now on a put that is not from disk is refused (refusedFull) when it would add a
        key past the limit or grow the disk footprint past it; what is held stays, and what
        is loaded from disk is always taken. Takes effect at the next put. */
    void setHoldingLimit (HoldingLimit limit);
    HoldingLimit holdingLimit() const;
    /** The disk footprint of every take held (released file parts included). */
    int64_t diskBytes() const;

    /** Takes effect at the next put; values below 1 become 0. */
    void setByteBudget (int64_t bytes);
    int64_t byteBudgetBytes() const;
    /** One-way: from now on puts evict the least recently stored entries over budget. */
    void enableEviction();

    uint64_t generation() const noexcept { return changeCount.load(); }

    /** From now on audio takes known to be on disk leave memory, least recently used first,
        while the takes held in memory fill more than this many bytes; values below 0 become 0.
        Takes effect at once while a back end is attached (else once one is). */
    void setResidentBudget (int64_t bytes);
    int64_t residentBudgetBytes() const;
    /** Bytes of takes held in memory: totalBytes without the audio takes left on disk. */
    int64_t residentBytes() const;
    /** Reads of released takes that failed since construction. */
    uint64_t readBackFailures() const noexcept { return failedReads.load(); }

    /** Frees the bytes of file parts known to be on disk; returns the bytes freed. */
    int64_t releaseFilePartData();
    void clear();
    /** Forgets, in one step, every entry whose current take is known to be on disk; takes that
        exist only here (put while no back end listened, or whose write failed) stay. Nothing is
        asked of the back end. */
    void forgetPersisted();
    /** Empties the store in one step and returns the current takes that were not yet on disk.
        Nothing is asked of the back end: the files stay. */
    std::vector<Chunk> clearTakingUnpersisted();
    /** Removes every file part of the stream; returns their keys in key order. */
    std::vector<Chunk::Key> removeFileStream (uint32_t peer, uint16_t stream);
    /** Removes file-part streams that no live transfer has referred to for the grace
        period, at most maxPrunedKeysPerCall parts per call. firstSeen is the caller's
        memory of when each orphaned stream was first noticed; returns the removed keys. */
    std::vector<Chunk::Key> pruneOrphanFileStreams (const std::set<uint16_t>& liveStreams,
                                                    std::map<uint16_t, int64_t>& firstSeen,
                                                    int64_t nowMs);

    /** Hands these keys' takes to the back end again, in bounded batches, for as long as
        it stays the attached one; false when it stopped early because it no longer was. */
    bool persistKeysTo (Backend* target, const std::vector<Chunk::Key>& keys);
    /** Told by the back end that this content of the key is on disk: the entry is marked so,
        and a file part's bytes leave memory (they are read back through the back end).
        A key whose content changed meanwhile is left alone. */
    void markPersisted (const Chunk::Key& key, uint64_t contentHash);
    /** Forgets a clear made while detached, so that it is not replayed onto the next back end. */
    void discardPendingClear();
    /** Every key, in key order. */
    std::vector<Chunk::Key> keys() const;
    /** Attaches (after replaying what happened while detached) or detaches with null. */
    void setBackend (Backend* newBackend);

private:
    struct Entry
    {
        Chunk current;
        std::optional<Chunk> olderTake;
        bool pinned = false;
        bool notResident = false; // a take whose bytes were released; reads go to the back end
        int64_t releasedBytes = 0; // of a released audio take, which still counts as held
        bool onDisk = false;      // the current content is known to be persisted
        int64_t currentFootprint = 0; // disk footprints, kept while a released take has no bytes
        int64_t olderFootprint = 0;
        uint64_t lruSequence = 0; // 0 = no node in lru
        uint64_t residentSequence = 0; // 0 = not releasable (no node in releasable)
    };

    using Entries = std::map<Chunk::Key, Entry>;

    static int64_t bytesOf (const Entry& entry) noexcept;
    static std::vector<Chunk> takesOf (const Entry& entry);

    static Chunk::Key laneStart (uint32_t peer, uint16_t stream, uint8_t kind) noexcept;
    std::set<uint16_t> fileStreamsPresent() const;
    void replaceCurrent (Entry& entry, Chunk&& chunk);
    void eraseEntry (Entries::iterator entry);
    /** Counts a current take of the key's lane in or out of soundingTakes (delta +1 or -1). */
    void countSound (const Chunk::Key& key, const Chunk& currentTake, int32_t delta);
    bool overBudget() const noexcept;
    bool wouldPassHoldingLimit (int64_t addedKeys, int64_t addedDiskBytes) const noexcept;
    std::vector<Chunk::Key> evictOverBudget (const Chunk::Key& justPut);
    void touchLru (Entry& entry, const Chunk::Key& key);
    void touchReleasable (Entry& entry, const Chunk::Key& key);
    void forgetReleasable (Entry& entry);
    void releaseOverResidentBudget();
    bool readBackReleased (std::unique_lock<std::mutex>& lock, const Chunk::Key& key);
    bool loadReleased (std::unique_lock<std::mutex>& lock, const Chunk::Key& key, Chunk& out);
    void queuePersist (const Chunk::Key& key);
    void queueRemoval (const Chunk::Key& key);
    void removeFromPersistence (std::unique_lock<std::mutex>& lock, const std::vector<Chunk::Key>& keys);
    void markChanged() noexcept { changeCount.fetch_add (1); }

    template <typename Call>
    void callBackend (std::unique_lock<std::mutex>& lock, Call&& call);
    bool thisThreadHoldsTurn() const;
    void endTurn();

    mutable std::mutex mutex;
    Entries entries;
    // Per lane (its laneStart key), the current takes that are not silent: the editor asks on
    // every status tick whether a lane has sound, and a lane of silence is thousands of keys.
    std::map<Chunk::Key, int32_t> soundingTakes;
    std::set<Chunk::Key> pinnedKeys; // the keys of the entries pinned, listed without a walk through all
    int64_t heldBytes = 0; // current and older takes in memory
    int64_t byteBudget = defaultByteBudget;
    int64_t heldDiskBytes = 0; // footprints of every take held
    HoldingLimit limit;
    int32_t entryBudget;
    bool evictionEnabled = false;
    uint64_t nextLruSequence = 1;
    std::map<uint64_t, Chunk::Key> lru; // smallest sequence = least recently stored
    int64_t residentBudget = std::numeric_limits<int64_t>::max();
    int64_t releasedBytes = 0;                 // audio takes held only on disk
    uint64_t nextResidentSequence = 1;
    std::map<uint64_t, Chunk::Key> releasable; // audio takes on disk and in memory; smallest = least recently used
    std::atomic<uint64_t> failedReads { 0 };
    std::atomic<uint64_t> changeCount { 0 };
    Backend* backend = nullptr;
    std::set<Chunk::Key> pendingWrites;   // remembered while detached
    std::set<Chunk::Key> pendingRemovals; // remembered while detached
    bool pendingClear = false;

    // Back-end calls take numbered turns under the mutex and run one at a time in that order.
    std::condition_variable turnChanged;
    uint64_t nextTurn = 0;
    uint64_t servingTurn = 0;
};
} // namespace gantrook::rewrite::engine
