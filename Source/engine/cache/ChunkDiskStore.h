#pragma once

#include "ChunkWriteQueue.h"

#include <engine/chunks/ChunkStore.h>

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace gantrook::rewrite::engine
{
/** How much a disk store holds back while the disk is slow or failing. */
struct ChunkDiskStoreLimits
{
    int64_t pendingBytes = 67108864; // queued write bytes, besides the newest write
    int32_t pendingWrites = 4096;    // queued writes, besides the newest
    size_t droppedKeys = 100000;     // keys remembered one by one; past this the whole store is written again
};

/** The disk back end of one chunk store: one chunk cache file per take in one folder.

    Takes are encoded on the caller's thread and queued; a writer thread of the store's own
    writes them, each through a temporary file that is flushed and renamed over the take's file,
    so that a crash leaves every take's file either as it was or complete. The older takes of a
    key are in place before its current take is replaced. Reads run on the caller's thread.

    A slow disk makes the queue shed its oldest writes; those keys, and the keys whose writes
    failed, are remembered and handed back by the chunk store later, so that no take is left
    only in memory. */
class ChunkDiskStore final : public ChunkStore::Backend
{
public:
    using Job = ChunkWriteQueue::Job;
    using LogSink = std::function<void (const juce::String&)>;

    /** The owner's status counters that every disk store adds to; any may be null. */
    struct StatusCounters
    {
        std::atomic<uint64_t>* failed = nullptr;  // write jobs whose current take missed the disk
        std::atomic<uint64_t>* dropped = nullptr; // queued writes shed by the caps
        std::atomic<uint64_t>* done = nullptr;    // write jobs stored
    };

    /** Writes stored before their folder is flushed at the latest (it is also flushed whenever
        the queue runs empty). */
    static constexpr size_t writesPerFolderFlush = 64;

    /** Logs through the diagnostics log unless told otherwise. */
    explicit ChunkDiskStore (LogSink logSink = {}, ChunkDiskStoreLimits limits = {});
    ~ChunkDiskStore() override;

    ChunkDiskStore (const ChunkDiskStore&) = delete;
    ChunkDiskStore& operator= (const ChunkDiskStore&) = delete;

    /** Jobs read the folder when they start, so later jobs use the new one. */
    void setRoot (const juce::File& folder);
    juce::File getRoot() const;

    void setStatusCounters (StatusCounters counters);

    /** The chunk store this disk store serves: told when a take is on disk (its file written
        and the folder flushed) and asked again for
        the takes of shed writes once the queue has drained. Null unbinds; once that returns the
        writer no longer touches the previous store. */
    void bindStore (ChunkStore* store);

    /** Starts the writer; jobs are accepted from now on. */
    void start();
    /** Writes out every queued job, then ends the writer. Never called on the writer. */
    void stop();
    bool isRunning() const noexcept { return running.load(); }
    /** Returns once the queue is empty and no job is being carried out. */
    void waitIdle();
    /** waitIdle for at most the given time; false when the writer was still busy. */
    bool waitIdleFor (int timeoutMs);

    void persist (const std::vector<Chunk>& takes) override;
    void clearAll() override;
    void remove (const std::vector<Chunk::Key>& keys) override;
    /** Reads the key's current take from its file; never waits for the queue. */
    bool load (const Chunk::Key& key, Chunk& out) override;

    /** Hands the keys whose writes were shed or failed back to the store, which persists them
        again through this disk store (every key of the store when too many were remembered). */
    void repersistDropped (ChunkStore& store);

    /** Loads one folder into the store and leaves this disk store writing into that folder,
        bound to and attached to the store. Damaged files are moved into the folder's
        "quarantine" folder and logged; files of other format versions stay untouched. With a
        peerOverride of 0 or more every loaded key gets it as its peer. Returns the bytes of file
        parts released from memory because they are on disk. */
    int64_t loadInto (ChunkStore& store, const juce::File& folder, int32_t peerOverride, bool recheckSilence);

    /** "<peer>_<stream>_<kind>_<tickStart>_<tickEnd>", each field as a signed 32-bit decimal. */
    static juce::String fileStem (const Chunk::Key& key);
    /** <stem>.gkchunk for the current take 0, <stem>.v<take>.gkchunk for older takes. */
    static juce::File takePath (const juce::File& folder, const Chunk::Key& key, int32_t take);
    /** The take number in a take file's name without its extension; 0 for the current take or
        a name that carries none. */
    static int32_t parseTakeNumber (const juce::String& nameWithoutExtension);
    /** Reads and checks one chunk cache file; false leaves out unusable. */
    static bool readChunkFile (const juce::File& file, Chunk& out);

private:
    enum class Warning
    {
        rootUnset,
        rootNotFolder,
        temporaryNotOpened,
        writeFailed,
        renameFailed,
        count
    };

    struct StoredWrite
    {
        Chunk::Key key;
        uint64_t contentHash = 0;
    };

    void enqueue (Job job);
    void writerLoop();
    /** After a job: true when the writer should hand shed writes back before going idle. */
    bool finishJob (bool storedWrite);
    void handBackShedWrites();
    void markFolderChanged (const juce::File& folder);
    /** Flushes the folders changed since the last flush, then reports the writes stored there. */
    void flushStoredWrites();
    bool doWrite (const Job& job);
    bool writeOneVersion (const juce::File& root, const Chunk::Key& key, int32_t take, const juce::MemoryBlock& record);
    void deleteAllFiles();
    void removeFiles (const std::vector<Chunk::Key>& keys);
    void markDropped (const Chunk::Key& key);
    void markDropped (const std::vector<Chunk::Key>& keys);
    bool handBack (ChunkStore& store, size_t keyLimit);
    void notifyPersisted (const Chunk::Key& key, uint64_t contentHash);
    void warnOnce (Warning warning, const juce::String& message);
    static void addTo (std::atomic<std::atomic<uint64_t>*>& counter, uint64_t amount = 1) noexcept;

    LogSink log;

    mutable std::mutex rootMutex;
    juce::File root;

    std::thread writer;
    // Writer thread only: one folder flush serves a run of writes.
    std::vector<juce::File> changedFolders;
    std::vector<StoredWrite> unflushedWrites;

    std::atomic<bool> running { false };
    std::atomic<bool> stopRequested { false };

    std::mutex jobsMutex;
    std::condition_variable workReady;
    std::condition_variable idle;
    ChunkWriteQueue jobs;
    const size_t handBackKeys; // keys handed back per round: half the queue's room
    bool busy = false;
    bool writesShed = false;           // writes were shed since the last hand-back
    uint64_t writesStored = 0;         // write jobs stored: the hand-back goes on only while this grows
    uint64_t writesStoredAtHandBack = 0;
    std::atomic<bool> backlogWarned { false };

    std::mutex droppedMutex;
    const size_t maxDroppedKeys;
    std::set<Chunk::Key> droppedKeys;
    std::atomic<bool> fullResync { false };

    std::array<std::atomic<bool>, static_cast<size_t> (Warning::count)> warned {};

    std::atomic<std::atomic<uint64_t>*> failedCounter { nullptr };
    std::atomic<std::atomic<uint64_t>*> droppedCounter { nullptr };
    std::atomic<std::atomic<uint64_t>*> doneCounter { nullptr };

    std::mutex storeMutex;
    ChunkStore* boundStore = nullptr;
};
} // namespace gantrook::rewrite::engine
