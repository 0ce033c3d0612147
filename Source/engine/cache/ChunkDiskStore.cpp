/*
 * Keeps the takes of chunks as files in one folder, written by a single background thread.
 * persist(), remove() and clearAll() queue jobs; writerLoop() pops them, changes the files,
 * flushes the folders and only then tells the bound store what is on disk. Keys whose write was
 * refused, shed or failed are remembered, and handBack() asks the store for them again. jobsMutex
 * guards the queue, the busy flag and the hand-back counts, while droppedMutex guards the
 * remembered keys. loadInto() stops the writer, fills a store from a folder and then starts
 * writing to that folder.
 */
#include "ChunkDiskStore.h"

#include <chrono>

#include "CacheFolderScan.h"
#include "ChunkCacheFile.h"
#include "QuietAudioRecheck.h"

#include <base/DiagnosticsLog.h>
#include <base/FileHelpers.h>
#include <engine/chunks/WireProtocol.h>
#include <platform/FileWrites.h>

#include <algorithm>
#include <limits>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr size_t noKeyLimit = std::numeric_limits<size_t>::max();

juce::File temporaryFor (const juce::File& takeFile)
{
    // A sibling of the take file, so that the final rename stays within one folder.
    return takeFile.getSiblingFile (takeFile.getFileName() + ".tmp");
}

/** The highest take number at or above `from` that has a file, or from - 1 when none has.
    One missing number is stepped over: a crash can leave a gap where an older take was being
    moved up one place. */
int32_t lastTakeOnDisk (const juce::File& root, const Chunk::Key& key, int32_t from)
{
    // The limit moves with each file found. With files 0 and 2 the loop finds 0, steps over 1,
    // finds 2 and stops after 4, giving 2. With files 0 and 3 it stops after 2 and gives 0,
    // because two numbers in a row are missing.
    auto last = from - 1;
    for (auto take = from; take <= last + 2; ++take)
        if (ChunkDiskStore::takePath (root, key, take).existsAsFile())
            last = take;
    return last;
}

/** Deletes the key's take files from the highest number down, so that an interruption never
    leaves an older take without the ones before it. */
void deleteTakesFrom (const juce::File& root, const Chunk::Key& key, int32_t first)
{
    for (auto take = lastTakeOnDisk (root, key, first); take >= first; --take)
        ChunkDiskStore::takePath (root, key, take).deleteFile();
}

/** Brings a key's take files left by an interrupted write back to at most a current and an
    older take, without changing what they load as at any step. They load by putting the highest
    number first: the lowest file becomes current and the first file above it with other
    contents its older take. */
void settleLeftoverTakes (const juce::File& root, const Chunk::Key& key)
{
    const auto last = lastTakeOnDisk (root, key, 0);
    const auto current = ChunkDiskStore::takePath (root, key, 0);
    // Nothing to settle without files, with a current take alone, or with takes 0 and 1. A lone
    // take 1 still has to become current.
    if (last < 2 && (last < 1 || current.existsAsFile()))
        return;

    const auto take = [&] (int32_t number) { return ChunkDiskStore::takePath (root, key, number); };

    // The lowest file is the one that loads as current, so it is the one renamed to take 0.
    if (! current.existsAsFile())
        for (int32_t number = 1; number <= last; ++number)
            if (take (number).existsAsFile())
            {
                platform::renameFile (take (number), current);
                break;
            }

    // Copies of the current take are passed over. If a write of new takes B and A over current A
    // and older Z stops before B is in place, the files are 0=A, 1=A and 2=Z; take 1 is skipped
    // and Z is renamed over it.
    for (int32_t number = 1; number <= last; ++number)
    {
        if (take (number).existsAsFile() && ! take (number).hasIdenticalContentTo (current))
        {
            if (number > 1)
                platform::renameFile (take (number), take (1));
            break;
        }
    }

    // Whatever is left above take 1 was not chosen; it goes from the top down, so an interruption
    // leaves no gap below a remaining file.
    for (auto number = last; number >= 2; --number)
        take (number).deleteFile();
    // Reached with a copy when no file differed from the current take; there is then no older take
    // to keep.
    if (take (1).existsAsFile() && take (1).hasIdenticalContentTo (current))
        take (1).deleteFile();
}

juce::String scanLine (const juce::File& folder, int32_t takes, size_t keys, const CacheFolderScan::Result& scan)
{
    return "ChunkDiskStore::loadInto scan done: " + folder.getFullPathName() + " takes=" + juce::String (takes)
         + " keys=" + juce::String ((int64_t) keys) + " legacySkipped=" + juce::String (scan.legacySkipped)
         + " quarantined=" + juce::String (scan.quarantined);
}

/** Puts every key's takes oldest first, so that take 0 becomes current and the take before it
    the older take; returns the takes put. */
int32_t putTakes (ChunkStore& store, CacheFolderScan::Result& scan)
{
    int32_t put = 0;
    for (auto& [key, takes] : scan.takesByKey)
    {
        // Descending numbers, so take 0 is put last; takes with equal numbers keep the order the
        // scan gave them.
        std::stable_sort (takes.begin(), takes.end(), [] (const auto& a, const auto& b) { return a.number > b.number; });
        for (auto& take : takes)
        {
            store.put (std::move (take.chunk), take.underOwnName);
            ++put;
        }
    }
    return put;
}
} // namespace

// Without a log sink, lines go to the diagnostics log. A hand-back round gets half the write limit
// but at least one key, so a limit of 9 gives 4 and a limit of 1 still gives 1.
ChunkDiskStore::ChunkDiskStore (LogSink logSink, ChunkDiskStoreLimits limits)
    : log (logSink ? std::move (logSink) : LogSink ([] (const juce::String& line) { logDiagnostic (line); })),
      jobs (limits.pendingBytes, limits.pendingWrites),
      handBackKeys (static_cast<size_t> (std::max (limits.pendingWrites / 2, 1))),
      maxDroppedKeys (limits.droppedKeys)
{
}

ChunkDiskStore::~ChunkDiskStore()
{
    stop();
}

//==============================================================================
void ChunkDiskStore::setRoot (const juce::File& folder)
{
    std::lock_guard lock (rootMutex);
    root = folder;
}

juce::File ChunkDiskStore::getRoot() const
{
    std::lock_guard lock (rootMutex);
    return root;
}

void ChunkDiskStore::setStatusCounters (StatusCounters counters)
{
    // Only the pointers are kept, and the writer thread adds through them, so the counters must
    // outlive their use here; a null one is skipped by addTo().
    failedCounter = counters.failed;
    droppedCounter = counters.dropped;
    doneCounter = counters.done;
}

void ChunkDiskStore::bindStore (ChunkStore* store)
{
    // The writer holds this mutex while it calls the bound store, so once bindStore() returns no
    // such call into the previous store is still running.
    std::lock_guard lock (storeMutex);
    boundStore = store;
}

void ChunkDiskStore::start()
{
    if (running.load())
        return;

    {
        std::lock_guard lock (jobsMutex);
        stopRequested = false;
    }
    running = true;
    writer = std::thread ([this] { writerLoop(); });
}

void ChunkDiskStore::stop()
{
    if (! running.exchange (false))
        return;

    {
        // Set under the mutex the writer waits with; otherwise the writer could test the flag just
        // before it changes, miss the notification and sleep on.
        std::lock_guard lock (jobsMutex);
        stopRequested = true;
    }
    workReady.notify_all();
    // The writer leaves only when its queue is empty, so this waits until the jobs already queued
    // are done. Calling it from the writer thread would make that thread join itself.
    writer.join();
}

void ChunkDiskStore::waitIdle()
{
    std::unique_lock lock (jobsMutex);
    // An empty queue is not enough: the job being worked on has already been popped, and busy
    // stands for it.
    idle.wait (lock, [this] { return jobs.empty() && ! busy; });
}

bool ChunkDiskStore::waitIdleFor (int timeoutMs)
{
    std::unique_lock lock (jobsMutex);
    return idle.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return jobs.empty() && ! busy; });
}

//==============================================================================
void ChunkDiskStore::persist (const std::vector<Chunk>& takes)
{
    if (takes.empty())
        return;

    // Encoding is wasted on a store that is not writing; the key is remembered instead.
    if (! running.load())
    {
        markDropped (takes.front().key);
        return;
    }

    Job job;
    job.kind = Job::Kind::write;
    job.key = takes.front().key;
    // The first take is the current one; its hash travels with the job and is reported to the
    // store once the write is flushed.
    job.contentHash = takes.front().contentHash;
    job.takes.reserve (takes.size());
    for (const auto& take : takes)
        job.takes.push_back (take.silent ? WireProtocol::encodeSilence (take.key) : WireProtocol::encodeChunk (take));

    enqueue (std::move (job));
}

void ChunkDiskStore::clearAll()
{
    {
        // Keys remembered before the clear are forgotten, so that a later hand-back does not ask
        // for them.
        std::lock_guard lock (droppedMutex);
        droppedKeys.clear();
    }
    fullResync = false;

    Job job;
    job.kind = Job::Kind::clearAll;
    enqueue (std::move (job));
}

void ChunkDiskStore::remove (const std::vector<Chunk::Key>& keys)
{
    if (keys.empty())
        return;

    Job job;
    job.kind = Job::Kind::remove;
    job.keys = keys;
    enqueue (std::move (job));
}

bool ChunkDiskStore::load (const Chunk::Key& key, Chunk& out)
{
    const auto folder = getRoot();
    if (! folder.isDirectory())
        return false;

    Chunk chunk;
    if (! readChunkFile (takePath (folder, key, 0), chunk))
        return false;

    // The peer may differ: a folder is loaded under its slot's number whatever its records say.
    auto expected = chunk.key;
    expected.peer = key.peer;
    if (expected != key)
        return false;

    // The chunk is returned under the requested key, so the peer in the record does not reach the
    // caller.
    chunk.key = key;
    out = std::move (chunk);
    return true;
}

//==============================================================================
void ChunkDiskStore::enqueue (Job job)
{
    const bool isWrite = job.kind == Job::Kind::write;
    // Copied because the job is moved into the queue, while a refused write still needs its key
    // below.
    const auto key = job.key;
    std::vector<Chunk::Key> shed;
    bool accepted = false;
    {
        std::lock_guard lock (jobsMutex);
        // Checked under the same mutex that stop() sets its flag with: a job accepted here is in
        // the queue before the writer can see the request to stop, so it is still carried out.
        if (running.load() && ! stopRequested.load())
        {
            accepted = true;
            shed = jobs.push (std::move (job));
            if (! shed.empty())
            {
                // Tells finishJob() that shed writes are waiting for the queue to drain.
                writesShed = true;
                if (! backlogWarned.exchange (true))
                    log ("ChunkDiskStore: IO backlog over cap - dropping oldest pending writes (slow/contended disk?); "
                         "those takes stay in memory and are written again once the queue has drained");
            }
        }
    }

    if (! accepted)
    {
        if (isWrite)
            markDropped (key);
        return;
    }

    workReady.notify_one();
    if (! shed.empty())
    {
        addTo (droppedCounter, shed.size());
        markDropped (shed);
    }
}

void ChunkDiskStore::writerLoop()
{
    for (;;)
    {
        std::optional<Job> job;
        {
            std::unique_lock lock (jobsMutex);
            workReady.wait (lock, [this] { return ! jobs.empty() || stopRequested.load(); });
            job = jobs.pop();
            // With an empty queue the wait ends only for a stop request, so finding no job means
            // the thread can finish.
            if (! job)
                return;
            // Set under the same lock as the pop, so waitIdle() cannot see an empty queue while
            // this job is still to be done.
            busy = true;
        }

        bool succeeded = true;
        switch (job->kind)
        {
            case Job::Kind::write: succeeded = doWrite (*job); break;
            case Job::Kind::clearAll: deleteAllFiles(); break;
            case Job::Kind::remove: removeFiles (job->keys); break;
        }
        const bool wasWrite = job->kind == Job::Kind::write;
        // Frees the encoded records before the flush and the hand-back.
        job.reset();

        bool drained = false;
        {
            std::lock_guard lock (jobsMutex);
            drained = jobs.empty();
        }
        // Flushing when the queue runs empty groups many writes into one folder flush; the count
        // limit confirms writes during a long backlog too. It must come before finishJob(), so
        // that whoever waitIdle() wakes finds the writes already flushed and reported.
        if (drained || unflushedWrites.size() >= writesPerFolderFlush)
            flushStoredWrites();

        if (finishJob (wasWrite && succeeded))
            handBackShedWrites();
    }
}

void ChunkDiskStore::markFolderChanged (const juce::File& folder)
{
    // Each folder is listed once. The list can hold several because setRoot() may change the
    // folder between two flushes.
    if (std::find (changedFolders.begin(), changedFolders.end(), folder) == changedFolders.end())
        changedFolders.push_back (folder);
}

void ChunkDiskStore::flushStoredWrites()
{
    // The folders go first: a rename is only sure to survive a power loss once its folder is
    // flushed, so reporting a take as persisted earlier could claim too much.
    for (const auto& folder : changedFolders)
        platform::flushFolder (folder);
    changedFolders.clear();

    for (const auto& stored : unflushedWrites)
    {
        addTo (doneCounter);
        notifyPersisted (stored.key, stored.contentHash);
    }
    unflushedWrites.clear();
}

bool ChunkDiskStore::finishJob (bool storedWrite)
{
    std::lock_guard lock (jobsMutex);
    if (storedWrite)
        ++writesStored;

    // Shed writes go back only while writes reach the disk: a failing disk would fail them
    // again at once, round after round. They then wait for repersistDropped.
    const bool handBackNow = jobs.empty() && writesShed && ! stopRequested.load()
                          && writesStored > writesStoredAtHandBack;
    // If the last round began at 10 stored writes and all writes since have failed, the count is
    // still 10 and no new round starts; the 11th stored write allows one.
    if (handBackNow)
    {
        writesShed = false;
        writesStoredAtHandBack = writesStored;
        return true; // still busy: waitIdle also waits for the handed-back writes
    }

    busy = false;
    if (jobs.empty())
        idle.notify_all();
    return false;
}

void ChunkDiskStore::handBackShedWrites()
{
    // With room for 8 writes a round takes 4 keys, so 10 remembered keys go back in rounds of 4, 4
    // and 2. jobsMutex is not held meanwhile, because enqueue() locks it.
    bool moreRemain = false;
    {
        std::lock_guard lock (storeMutex);
        // Half the queue's room per round leaves space for new takes meanwhile.
        if (boundStore != nullptr)
            moreRemain = handBack (*boundStore, handBackKeys);
    }

    std::lock_guard lock (jobsMutex);
    // The flag may have been set again by enqueue() during the hand-back, so it is only added to,
    // never cleared here.
    writesShed = writesShed || moreRemain;
    busy = false;
    if (jobs.empty())
        idle.notify_all();
}

//==============================================================================
bool ChunkDiskStore::doWrite (const Job& job)
{
    const auto folder = getRoot();
    // Every failure is counted and its key remembered, but writesShed is left as it is: a failed
    // write alone starts no hand-back round.
    const auto failed = [this, &job] {
        addTo (failedCounter);
        markDropped (job.key);
        return false;
    };

    if (folder == juce::File())
    {
        warnOnce (Warning::rootUnset, "ChunkDiskStore::doWrite dropped: write root unset (take NOT persisted)");
        return failed();
    }
    // Done for each write, since the folder may not exist until the first take is stored.
    if (! createDirectoryTree (folder))
    {
        warnOnce (Warning::rootNotFolder, "ChunkDiskStore::doWrite dropped: root is not a directory ("
                                              + folder.getFullPathName() + ") - take NOT persisted");
        return failed();
    }

    // The older takes go in place before the current take is replaced, so the take that was
    // current stays on disk as one or the other. The file of the older take moves up out of the
    // way first, so that until the new current take is in place the files still load as before
    // (the highest number is put first and the lowest becomes current). Renames within one
    // folder reach the disk in the order they were made.
    markFolderChanged (folder);
    // Leaves at most takes 0 and 1, which the stash step below relies on.
    settleLeftoverTakes (folder, job.key);
    const auto takeCount = static_cast<int32_t> (job.takes.size());
    const auto olderTake = takePath (folder, job.key, 1);
    // One place above the new takes: with two takes the old .v1 file moves to .v2. With a single
    // take this is the older take's own name, so nothing is moved and deleteTakesFrom() removes
    // that file at the end.
    const auto stash = takePath (folder, job.key, takeCount);
    const bool stashed = takeCount > 1 && olderTake.existsAsFile() && platform::renameFile (olderTake, stash);

    for (auto take = takeCount - 1; take >= 1; --take)
    {
        if (! writeOneVersion (folder, job.key, take, job.takes[static_cast<size_t> (take)]))
        {
            // Puts the older take back only if its name is free, so that a take already written
            // there is not replaced.
            if (stashed && ! olderTake.exists())
                platform::renameFile (stash, olderTake);
            return failed();
        }
    }

    // No rename back on failure: the files still load as they did before, and
    // settleLeftoverTakes() tidies them at the key's next write.
    if (! writeOneVersion (folder, job.key, 0, job.takes.front()))
        return failed();

    // Only now that the new current take is in place may the stash and other higher numbers go.
    deleteTakesFrom (folder, job.key, takeCount);
    // Not reported yet; flushStoredWrites() does that after the folder flush.
    unflushedWrites.push_back ({ job.key, job.contentHash });
    return true;
}

bool ChunkDiskStore::writeOneVersion (const juce::File& folder, const Chunk::Key& key, int32_t take,
                                      const juce::MemoryBlock& record)
{
    const auto target = takePath (folder, key, take);
    const auto temporary = temporaryFor (target);
    const auto header = ChunkCacheFile::headerFor (record.getData(), record.getSize());

    // Header and record are passed as two parts in file order, which avoids building a joined copy
    // of the record.
    switch (platform::replaceFileAtomically (target, temporary, { { header.data(), header.size() },
                                                               { record.getData(), record.getSize() } }))
    {
        case platform::ReplaceOutcome::replaced:
            return true;
        case platform::ReplaceOutcome::temporaryNotOpened:
            warnOnce (Warning::temporaryNotOpened, "ChunkDiskStore::writeOneVersion temp-open failed: "
                                                       + temporary.getFileName() + " (take NOT persisted)");
            return false;
        case platform::ReplaceOutcome::notWritten:
            warnOnce (Warning::writeFailed, "ChunkDiskStore::writeOneVersion write failed: " + temporary.getFileName()
                                                + " (disk full?) - take NOT persisted");
            return false;
        case platform::ReplaceOutcome::notRenamed:
            warnOnce (Warning::renameFailed, "ChunkDiskStore::writeOneVersion rename failed: " + temporary.getFileName()
                                                 + " -> " + target.getFileName() + " - take NOT persisted");
            return false;
    }
    return false;
}

void ChunkDiskStore::deleteAllFiles()
{
    const auto folder = getRoot();
    if (! folder.isDirectory())
        return;

    // Older takes first: an interruption must not leave an older take without its current one.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*");
    // For "1_2_0_0_960.v1.gkchunk" the name without extension ends in ".v1", which parses as 1 and
    // goes to the front. Current takes and temporary files parse as 0 and follow.
    std::stable_partition (files.begin(), files.end(), [] (const juce::File& file) {
        return parseTakeNumber (file.getFileNameWithoutExtension()) > 0;
    });

    // Files with other endings stay, and as the search does not enter subfolders, so do
    // quarantined files.
    for (const auto& file : files)
        if (file.getFileName().endsWith (".gkchunk") || file.getFileName().endsWith (".gkchunk.tmp"))
            file.deleteFile();

    markFolderChanged (folder);
}

void ChunkDiskStore::removeFiles (const std::vector<Chunk::Key>& keys)
{
    const auto folder = getRoot();
    if (! folder.isDirectory())
        return;

    for (const auto& key : keys)
    {
        // Counting down to 0 makes the current take the last one deleted.
        deleteTakesFrom (folder, key, 0);
        temporaryFor (takePath (folder, key, 0)).deleteFile();
    }
    markFolderChanged (folder);
}

//==============================================================================
void ChunkDiskStore::markDropped (const Chunk::Key& key)
{
    markDropped (std::vector<Chunk::Key> { key });
}

void ChunkDiskStore::markDropped (const std::vector<Chunk::Key>& keys)
{
    std::lock_guard lock (droppedMutex);
    for (const auto& key : keys)
    {
        // At the limit the key itself is not stored; fullResync stands in for it and makes the
        // next hand-back offer all keys of the store.
        if (droppedKeys.size() < maxDroppedKeys)
            droppedKeys.insert (key);
        else
            fullResync = true;
    }
}

void ChunkDiskStore::repersistDropped (ChunkStore& store)
{
    handBack (store, noKeyLimit);
}

bool ChunkDiskStore::handBack (ChunkStore& store, size_t keyLimit)
{
    const bool wasFull = fullResync.exchange (false);
    std::vector<Chunk::Key> keys;
    bool moreRemain = false;
    {
        std::lock_guard lock (droppedMutex);
        if (wasFull)
        {
            // The full key list of the store, fetched below, takes the place of the single keys;
            // keyLimit does not apply to it.
            droppedKeys.clear();
        }
        else
        {
            while (! droppedKeys.empty() && keys.size() < keyLimit)
            {
                // Keys leave the set before they are handed over, so one that is shed or refused
                // again on the way is remembered anew instead of being erased afterwards.
                keys.push_back (*droppedKeys.begin());
                droppedKeys.erase (droppedKeys.begin());
            }
            moreRemain = ! droppedKeys.empty();
        }
    }

    // Fetched after droppedMutex is released, so the store is not called with that lock held.
    if (wasFull)
        keys = store.keys();

    if (store.persistKeysTo (this, keys))
        return moreRemain;

    // This disk store was detached meanwhile: the keys wait for the next hand-back.
    if (wasFull)
        fullResync = true;
    else
        markDropped (keys);
    // Ends the hand-back rounds even though keys are waiting; repersistDropped() or a round after
    // another shed write takes them up.
    return false;
}

void ChunkDiskStore::notifyPersisted (const Chunk::Key& key, uint64_t contentHash)
{
    // Held during the call, so that bindStore() cannot swap the store out halfway. The hash names
    // the take that was written, as the store may hold a newer one by now.
    std::lock_guard lock (storeMutex);
    if (boundStore != nullptr)
        boundStore->markPersisted (key, contentHash);
}

void ChunkDiskStore::warnOnce (Warning warning, const juce::String& message)
{
    // The exchange lets one caller through per kind of warning, so a disk that keeps failing does
    // not fill the log.
    if (! warned[static_cast<size_t> (warning)].exchange (true))
        log (message);
}

void ChunkDiskStore::addTo (std::atomic<std::atomic<uint64_t>*>& counter, uint64_t amount) noexcept
{
    if (auto* target = counter.load())
        target->fetch_add (amount);
}

//==============================================================================
int64_t ChunkDiskStore::loadInto (ChunkStore& store, const juce::File& folder, int32_t peerOverride, bool recheckSilence)
{
    // Detached first, so that the takes put below are not sent back to disk as new writes. stop()
    // then finishes the queue while the root is still the old folder; after setRoot() those writes
    // would land in the new one.
    store.setBackend (nullptr);
    stop();
    // A clear made before the load must not be replayed onto the folder just loaded.
    store.discardPendingClear();

    auto scan = CacheFolderScan::run (folder, peerOverride, log);
    if (scan.absent)
    {
        log ("ChunkDiskStore::loadInto scan done: " + folder.getFullPathName()
             + " takes=0 keys=0 legacySkipped=0 quarantined=0 absent=1 (no cache directory yet - nothing has been captured here)");
    }
    else
    {
        // The chunks are moved out of the scan, but its map entries remain, so the key count in
        // the log line is still right.
        const auto takes = putTakes (store, scan);
        log (scanLine (folder, takes, scan.takesByKey.size(), scan));
    }

    // Root, bound store and writer must be ready before setBackend(), because the store can call
    // persist() from then on. An absent folder is set as root too, and the first write creates it.
    setRoot (folder);
    bindStore (&store);
    start();
    store.setBackend (this);

    // A peerOverride of -1 is passed on as peer 0.
    if (recheckSilence)
        recheckQuietAudio (store, static_cast<uint32_t> (std::max (peerOverride, 0)));

    // Keys remembered earlier, for instance while no writer was running, are offered again now
    // that this store is the backend.
    repersistDropped (store);
    return store.releaseFilePartData();
}

//==============================================================================
juce::String ChunkDiskStore::fileStem (const Chunk::Key& key)
{
    // Peer 1, stream 2, kind 0 and ticks 0 to 960 give "1_2_0_0_960".
    return juce::String (static_cast<int32_t> (key.peer)) + "_" + juce::String (static_cast<int32_t> (key.stream)) + "_"
         + juce::String (static_cast<int32_t> (key.kind)) + "_" + juce::String (key.tickStart) + "_"
         + juce::String (key.tickEnd);
}

juce::File ChunkDiskStore::takePath (const juce::File& folder, const Chunk::Key& key, int32_t take)
{
    const auto stem = fileStem (key);
    // Take 0 carries no number, as in "1_2_0_0_960.gkchunk", while take 2 is
    // "1_2_0_0_960.v2.gkchunk".
    return folder.getChildFile (take == 0 ? stem + ".gkchunk" : stem + ".v" + juce::String (take) + ".gkchunk");
}

int32_t ChunkDiskStore::parseTakeNumber (const juce::String& nameWithoutExtension)
{
    const auto dot = nameWithoutExtension.lastIndexOfChar ('.');
    if (dot < 0)
        return 0;

    const auto suffix = nameWithoutExtension.substring (dot + 1);
    const auto digits = suffix.substring (1);
    // Any ending other than "v" and digits counts as a current take, so a name without a dot and
    // one ending in ".v" or ".v2a" all give 0.
    if (! suffix.startsWithChar ('v') || digits.isEmpty() || ! digits.containsOnly ("0123456789"))
        return 0;

    // A number too large for a take is still an older take, the oldest there is.
    int64_t value = 0;
    // Capped after every digit, so the next step stays near 21 billion at most and cannot overflow
    // 64 bits; "v99999999999" gives 2147483647.
    for (const auto digit : digits)
        value = std::min<int64_t> (value * 10 + (digit - '0'), std::numeric_limits<int32_t>::max());
    return static_cast<int32_t> (value);
}

bool ChunkDiskStore::readChunkFile (const juce::File& file, Chunk& out)
{
    // The reason for a refusal is dropped here, so load() treats a damaged, missing or
    // other-version file alike and leaves it in place.
    return ChunkCacheFile::read (file, out) == ChunkCacheFile::Verdict::valid;
}
} // namespace gantrook::rewrite::engine
