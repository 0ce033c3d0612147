/*
 * Runs ChunkDiskStore on real folders and checks the files, the log and the status counters it
 * leaves. Chunks reach it directly through persist or from a ChunkStore that has it as backend,
 * and a writer thread works them off, so tests call waitIdle or stop before they look at the
 * results. Writes that are refused, shed or failed are remembered by key and come back through
 * repersistDropped, or without a call once the queue of a bound store drains. Since store and disk
 * store refer to each other, the backend is detached before either is destroyed.
 */
#include <engine/cache/ChunkCacheFile.h>
#include <engine/cache/ChunkDiskStore.h>
#include <engine/chunks/WireProtocol.h>

#include "CacheTestChunks.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace gantrook::rewrite::engine;
using namespace cache_test;

namespace
{
// The disk store keeps working with the addresses of these counters, so they are declared before
// it wherever they are used and outlive it. pointers() fills StatusCounters by position: failed,
// dropped, done. They are atomic because a test reads them while the writer thread exists.
struct Counters
{
    std::atomic<uint64_t> failed { 0 }, dropped { 0 }, done { 0 };
    ChunkDiskStore::StatusCounters pointers() { return { &failed, &dropped, &done }; }
};

/** A store served by a running disk store writing into `folder`, as the processor wires them. */
struct Attached
{
    // The member order matters. The disk store is built from the log's sink and is destroyed
    // first, while the log, counters and store it refers to still exist.
    CapturedLog log;
    Counters counters;
    ChunkStore store;
    ChunkDiskStore disk { log.sink() };

    explicit Attached (const juce::File& folder)
    {
        // Everything the writer needs is set before start, and the backend is attached last. A put
        // that reached a disk store not yet started would be refused and only remembered.
        disk.setStatusCounters (counters.pointers());
        disk.setRoot (folder);
        disk.bindStore (&store);
        disk.start();
        store.setBackend (&disk);
    }

    ~Attached()
    {
        // Detached first, so no further put can reach a disk store that is stopping.
        store.setBackend (nullptr);
        disk.stop();
    }
};

// The bracketed words keep an unreadable file and a silence record apart from each other and from
// real bytes, so one comparison covers all three outcomes.
std::string storedBytes (const juce::File& file)
{
    Chunk chunk;
    if (! ChunkDiskStore::readChunkFile (file, chunk))
        return "<unreadable>";
    return chunk.silent ? "<silence>" : bytesOf (chunk.data);
}

std::vector<std::string> namesIn (const juce::File& folder)
{
    std::vector<std::string> names;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.push_back (file.getFileName().toStdString());
    // A directory listing has no fixed order. Sorting goes by character code: digits, then
    // capitals, then small letters, so "OTHER.GKCHUNK" comes before "notes.txt".
    std::sort (names.begin(), names.end());
    return names;
}

/** Runs a write job through a disk store of its own and waits until it is on disk. */
void writeTakes (const juce::File& folder, const std::vector<Chunk>& takes)
{
    ChunkDiskStore disk ([] (const juce::String&) {});
    disk.setRoot (folder);
    disk.start();
    disk.persist (takes);
    // stop returns only after the queued job has been carried out, which is why callers may read
    // the files at once.
    disk.stop();
}
} // namespace

TEST (ChunkDiskStoreWrites, EachTakeHasItsFileAndAShorterJobDeletesTheSurplusTakes)
{
    ScratchFolder scratch;
    const auto folder = scratch / "self";
    const auto a = audioChunk (audioKey (1), 1), b = audioChunk (audioKey (1), 2), c = audioChunk (audioKey (1), 3);

    // A job lists the takes of one key from newest to oldest: b becomes take 0, the current one,
    // and a becomes take 1.
    writeTakes (folder, { b, a });
    EXPECT_EQ (storedBytes (ChunkDiskStore::takePath (folder, a.key, 0)), bytesOf (b.data));
    EXPECT_EQ (storedBytes (ChunkDiskStore::takePath (folder, a.key, 1)), bytesOf (a.data));

    // A job states all the takes its key should have. With one take, c replaces file 0 and the
    // former take 1 is deleted.
    writeTakes (folder, { c });
    EXPECT_EQ (storedBytes (ChunkDiskStore::takePath (folder, a.key, 0)), bytesOf (c.data));
    EXPECT_EQ (namesIn (folder), std::vector<std::string> { "0_0_0_3840_7680.gkchunk" });

    // A silent take is stored as a silence record of its key.
    writeTakes (folder, { Chunk::makeSilent (a.key), c });
    EXPECT_EQ (storedBytes (ChunkDiskStore::takePath (folder, a.key, 0)), "<silence>");
    EXPECT_EQ (storedBytes (ChunkDiskStore::takePath (folder, a.key, 1)), bytesOf (c.data));
}

TEST (ChunkDiskStoreWrites, ALeftoverTemporaryFileOfAnInterruptedRunIsReplaced)
{
    ScratchFolder scratch;
    const auto chunk = audioChunk (audioKey (5), 8);
    const auto target = ChunkDiskStore::takePath (scratch.path(), chunk.key, 0);
    const auto leftover = target.getSiblingFile (target.getFileName() + ".tmp");
    // 4 × 5000 = 20000 bytes of junk under the very name the writer uses for its temporary file.
    // It must neither stop the write nor reach the target.
    ASSERT_TRUE (leftover.replaceWithText (juce::String::repeatedString ("torn", 5000)));

    writeTakes (scratch.path(), { chunk });

    EXPECT_EQ (storedBytes (target), bytesOf (chunk.data));
    EXPECT_FALSE (leftover.exists());
}

TEST (ChunkDiskStoreWrites, RemoveDeletesEveryTakeOfTheKeysEvenWithoutTheCurrentOne)
{
    ScratchFolder scratch;
    const auto folder = scratch.path();
    const auto a = audioChunk (audioKey (1), 1), b = audioChunk (audioKey (1), 2);
    const auto other = audioChunk (audioKey (2), 3);
    const auto lone = audioChunk (audioKey (3), 4);
    writeTakes (folder, { b, a });
    writeTakes (folder, { other });
    writeTakes (folder, { lone, lone });
    // An older take whose current take is missing, with a gap above it.
    ChunkDiskStore::takePath (folder, lone.key, 0).deleteFile();
    // Take 0 is gone and take 1 is copied to 3, leaving 1 and 3 with a hole at 2. A removal that
    // counted up from 0 and ended at the first missing file would delete nothing here.
    ChunkDiskStore::takePath (folder, lone.key, 1).copyFileTo (ChunkDiskStore::takePath (folder, lone.key, 3));
    // audioKey (3) spans 11520 to 15360, so this temporary file belongs to the lone key and has to
    // go with it.
    ASSERT_TRUE (ChunkDiskStore::takePath (folder, lone.key, 0).getSiblingFile ("0_0_0_11520_15360.gkchunk.tmp").create());

    ChunkDiskStore disk ([] (const juce::String&) {});
    disk.setRoot (folder);
    disk.start();
    disk.remove ({ a.key, lone.key });
    disk.stop();

    // Only audioKey (2), spanning 7680 to 11520, was not named in the removal.
    EXPECT_EQ (namesIn (folder), std::vector<std::string> { "0_0_0_7680_11520.gkchunk" });
}

TEST (ChunkDiskStoreWrites, ClearAllDeletesOnlyChunkFilesOfTheFolderItself)
{
    ScratchFolder scratch;
    const auto folder = scratch.path();
    const auto a = audioChunk (audioKey (1), 1), b = audioChunk (audioKey (1), 2);
    writeTakes (folder, { b, a });
    // The temporary file of a key that was never written here; clearing goes by file name, not by
    // what this disk store has written.
    ASSERT_TRUE ((scratch / "0_0_0_0_1.gkchunk.tmp").create());
    ASSERT_TRUE ((scratch / "notes.txt").create());
    ASSERT_TRUE ((scratch / "OTHER.GKCHUNK").create()); // another name on this system, not one of ours
    ASSERT_TRUE ((scratch / "sub" ).getChildFile ("deep.gkchunk").create());

    ChunkDiskStore disk ([] (const juce::String&) {});
    disk.setRoot (folder);
    disk.start();
    // These hundred jobs may be queued, in progress or done when clearAll is called. None of their
    // files may be left or turn up afterwards.
    for (int i = 0; i < 100; ++i)
        disk.persist ({ audioChunk (audioKey (10 + i), uint32_t (i)) });
    disk.clearAll();
    disk.stop();

    EXPECT_EQ (namesIn (folder), (std::vector<std::string> { "OTHER.GKCHUNK", "notes.txt", "sub" }));
    EXPECT_TRUE ((scratch / "sub").getChildFile ("deep.gkchunk").exists());
}

TEST (ChunkDiskStoreReads, LoadReadsTheCurrentTakeOfExactlyThatKey)
{
    ScratchFolder scratch;
    const auto folder = scratch.path();
    const auto a = audioChunk (audioKey (1), 1), b = audioChunk (audioKey (1), 2);
    writeTakes (folder, { b, a });

    ChunkDiskStore disk ([] (const juce::String&) {});
    Chunk out;
    EXPECT_FALSE (disk.load (a.key, out)) << "no root yet";

    disk.setRoot (folder);
    ASSERT_TRUE (disk.load (a.key, out));
    EXPECT_EQ (bytesOf (out.data), bytesOf (b.data));

    // A slot's folder may hold records that name another peer: the slot's number stands in for it.
    ASSERT_TRUE (ChunkDiskStore::takePath (folder, a.key, 0).copyFileTo (ChunkDiskStore::takePath (folder, audioKey (1, 4), 0)));
    ASSERT_TRUE (disk.load (audioKey (1, 4), out));
    EXPECT_EQ (out.key, audioKey (1, 4));
    EXPECT_EQ (bytesOf (out.data), bytesOf (b.data));

    // A file holding another key's record is not that key's take.
    const auto stranger = audioKey (9);
    ASSERT_TRUE (ChunkDiskStore::takePath (folder, a.key, 0).copyFileTo (ChunkDiskStore::takePath (folder, stranger, 0)));
    // Only the peer may differ. Here the file is named for audioKey (9) while its record holds the
    // position of audioKey (1), so the load is refused.
    EXPECT_FALSE (disk.load (stranger, out));
}

TEST (ChunkDiskStoreQueue, WritesOfferedWhileStoppedAreRememberedAndWrittenLater)
{
    ScratchFolder scratch;
    CapturedLog log;
    ChunkStore store;
    ChunkDiskStore disk (log.sink());
    disk.setRoot (scratch.path());
    store.setBackend (&disk);

    store.put (audioChunk (audioKey (1), 1));
    store.put (audioChunk (audioKey (2), 2));
    EXPECT_TRUE (namesIn (scratch.path()).empty());

    store.setBackend (nullptr);
    disk.start();
    store.setBackend (&disk);
    // Only keys are remembered, so the store has to be passed in to supply the chunks.
    disk.repersistDropped (store);
    disk.waitIdle();

    EXPECT_EQ (storedBytes (ChunkDiskStore::takePath (scratch.path(), audioKey (1), 0)), bytesOf (audioChunk (audioKey (1), 1).data));
    EXPECT_EQ (storedBytes (ChunkDiskStore::takePath (scratch.path(), audioKey (2), 0)), bytesOf (audioChunk (audioKey (2), 2).data));
    store.setBackend (nullptr);
}

TEST (ChunkDiskStoreQueue, WithoutARootEveryWriteFailsIsCountedOnceLoggedAndWrittenOnceThereIsOne)
{
    ScratchFolder scratch;
    // The writer runs, but its root is an empty File, so each job is taken up and then fails.
    Attached attached { juce::File() };
    for (int i = 0; i < 3; ++i)
        attached.store.put (audioChunk (audioKey (i), uint32_t (i)));
    attached.disk.waitIdle();

    // Each failed take is counted, whereas the log line appears once for all three.
    EXPECT_EQ (attached.counters.failed.load(), 3u);
    EXPECT_EQ (attached.counters.done.load(), 0u);
    EXPECT_EQ (attached.log.containing ("ChunkDiskStore::doWrite dropped: write root unset (take NOT persisted)").size(), 1u);

    attached.disk.setRoot (scratch.path());
    // Failed writes are remembered like refused ones, so one call after setting a root recovers
    // all three.
    attached.disk.repersistDropped (attached.store);
    attached.disk.waitIdle();

    EXPECT_EQ (attached.counters.done.load(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (storedBytes (ChunkDiskStore::takePath (scratch.path(), audioKey (i), 0)),
                   bytesOf (audioChunk (audioKey (i), uint32_t (i)).data));
}

TEST (ChunkDiskStoreQueue, ARootThatCannotBeAFolderFailsTheWritesAndNamesIt)
{
    ScratchFolder scratch;
    const auto blocker = scratch / "file";
    ASSERT_TRUE (blocker.create());
    // The root's parent is a plain file, so the folder can never be created.
    Attached attached { blocker.getChildFile ("self") };
    attached.store.put (audioChunk (audioKey (1), 1));
    attached.disk.waitIdle();

    EXPECT_EQ (attached.counters.failed.load(), 1u);
    EXPECT_EQ (attached.log.containing ("ChunkDiskStore::doWrite dropped: root is not a directory ("
                                        + blocker.getChildFile ("self").getFullPathName().toStdString()
                                        + ") - take NOT persisted").size(), 1u);
}

TEST (ChunkDiskStoreQueue, WritesShedByABacklogAreWrittenOnceTheQueueDrains)
{
    ScratchFolder scratch;
    Counters counters;
    ChunkStore store;

    // The writer's first job fails for want of a root and logs it; the log holds the writer
    // there, the way a stalled disk would, while the queue fills past its cap of 8 writes.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool writerHeld = false, released = false;
    CapturedLog captured;
    auto record = captured.sink();
    // Runs on the writer thread in the middle of its failing job, so blocking here blocks the
    // writer. Other lines pass straight through; otherwise the backlog message could block the
    // thread that puts the chunks.
    const auto holdingLog = [&] (const juce::String& line) {
        record (line);
        if (! line.contains ("root unset"))
            return;
        std::unique_lock lock (gateMutex);
        writerHeld = true;
        gateChanged.notify_all();
        // Waiting gives up the mutex, which lets the test see writerHeld and set released. As
        // released stays true, a later line of this kind would not block again.
        gateChanged.wait (lock, [&] { return released; });
    };
    // The byte cap keeps its default so that only the count of 8 waiting writes can cause
    // shedding.
    ChunkDiskStore disk (holdingLog, { ChunkDiskStoreLimits().pendingBytes, 8 });
    disk.setStatusCounters (counters.pointers());
    disk.bindStore (&store);
    disk.start();
    store.setBackend (&disk);

    constexpr int keys = 20;
    store.put (audioChunk (audioKey (0), 0));
    {
        // The writer must have taken key 0 out of the queue before more is put; otherwise that job
        // could fill one of the 8 places and the count of dropped writes would vary.
        std::unique_lock lock (gateMutex);
        gateChanged.wait (lock, [&] { return writerHeld; });
    }
    // Set only now, after key 0 has failed for want of a root; the twenty writes that follow have
    // one.
    disk.setRoot (scratch.path());
    for (int i = 1; i <= keys; ++i)
        store.put (audioChunk (audioKey (i), uint32_t (i)));

    // Of 20 puts 8 fit, so 12 are shed. The held job of key 0 is not part of the queue.
    EXPECT_EQ (counters.dropped.load(), uint64_t (keys - 8));
    EXPECT_EQ (captured.containing ("IO backlog over cap").size(), 1u);
    {
        std::lock_guard lock (gateMutex);
        released = true;
    }
    gateChanged.notify_all();
    // No repersistDropped is needed: the disk store fetches the remembered keys from the bound
    // store, and waitIdle also covers those later rounds.
    disk.waitIdle();

    // Every take is on disk, the shed ones (handed back four at a time, half the queue's room)
    // and the one whose write failed included.
    for (int i = 0; i <= keys; ++i)
        EXPECT_EQ (storedBytes (ChunkDiskStore::takePath (scratch.path(), audioKey (i), 0)),
                   bytesOf (audioChunk (audioKey (i), uint32_t (i)).data)) << i;
    // The single failure is the first attempt at key 0. It succeeds when handed back, which makes
    // 20 + 1 = 21 writes done.
    EXPECT_EQ (counters.failed.load(), 1u);
    EXPECT_EQ (counters.done.load(), uint64_t (keys + 1));
    EXPECT_EQ (captured.containing ("IO backlog over cap").size(), 1u);

    store.setBackend (nullptr);
    disk.stop();
}

TEST (ChunkDiskStoreQueue, ShedWritesWaitWhileTheDiskFailsAndAreHandedBackOnRequest)
{
    ScratchFolder scratch;
    const auto blocker = scratch / "file";
    ASSERT_TRUE (blocker.create());
    Counters counters;
    ChunkStore store;
    ChunkDiskStore disk ([] (const juce::String&) {}, { ChunkDiskStoreLimits().pendingBytes, 2 });
    disk.setStatusCounters (counters.pointers());
    disk.setRoot (blocker.getChildFile ("self")); // can never become a folder
    disk.bindStore (&store);
    disk.start();
    store.setBackend (&disk);

    for (int i = 0; i < 40; ++i)
        store.put (audioChunk (audioKey (i), uint32_t (i)));
    // Returns only because failed writes are not queued again by themselves; with a root that
    // never works, such a loop would not end.
    disk.waitIdle();

    // Nothing reached the disk, so nothing was handed back round after round.
    EXPECT_EQ (counters.done.load(), 0u);
    // How many puts fail and how many are shed depends on the speed of the writer, so only the sum
    // is fixed. A retry would push it above 40.
    EXPECT_EQ (counters.failed.load() + counters.dropped.load(), 40u);

    disk.setRoot (scratch / "self");
    // With no write succeeding, nothing is handed back by itself, so the caller has to ask once
    // the root is usable.
    disk.repersistDropped (store);
    disk.waitIdle();
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE (ChunkDiskStore::takePath (scratch / "self", audioKey (i), 0).existsAsFile()) << i;

    store.setBackend (nullptr);
    disk.stop();
}

TEST (ChunkDiskStoreQueue, PastTheLimitOfRememberedKeysTheWholeStoreIsWrittenAgain)
{
    ScratchFolder scratch;
    ChunkStore store;
    ChunkDiskStoreLimits limits;
    limits.droppedKeys = 50;
    ChunkDiskStore disk ([] (const juce::String&) {}, limits);
    store.setBackend (&disk); // not started: every write is refused and its key remembered

    // Fills the list of remembered keys exactly to its limit of 50.
    for (int32_t part = 0; part < 50; ++part)
        store.put (filePartChunk (filePartKey (1, part), "p"));
    for (int32_t part = 0; part < 3; ++part)
        store.put (filePartChunk (filePartKey (2, part), "q")); // beyond the limit: not remembered one by one
    // Removes the chunks behind all 50 remembered keys and keeps just the three that were not
    // remembered. Going by the list alone would write nothing, so their files can only come from a
    // pass over the whole store.
    store.removeFileStream (0, 1);
    ASSERT_EQ (store.chunkCount(), 3);

    store.setBackend (nullptr);
    disk.setRoot (scratch.path());
    disk.start();
    store.setBackend (&disk);
    disk.repersistDropped (store);
    disk.waitIdle();

    EXPECT_EQ (namesIn (scratch.path()), (std::vector<std::string> { "0_2_2_0_1.gkchunk", "0_2_2_1_2.gkchunk",
                                                                     "0_2_2_2_3.gkchunk" }));
    store.setBackend (nullptr);
}

TEST (ChunkDiskStoreQueue, FilePartsLeaveMemoryOnceOnDiskAndAreReadBack)
{
    ScratchFolder scratch;
    Attached attached { scratch.path() };
    const auto part = filePartChunk (filePartKey (3, 0), std::string (5000, 'f'));
    attached.store.put (part);
    attached.disk.waitIdle();

    // The bytes are released once written, but the key stays known, so the get below has to fetch
    // the 5000 bytes from disk.
    EXPECT_EQ (attached.store.totalBytes(), 0);
    Chunk out;
    ASSERT_TRUE (attached.store.get (part.key, out));
    EXPECT_EQ (bytesOf (out.data), bytesOf (part.data));
}

TEST (ChunkDiskStoreThreads, ReadersAlwaysFindACompleteTakeWhileItIsReplaced)
{
    ScratchFolder scratch;
    Attached attached { scratch.path() };
    constexpr int keyCount = 4, rounds = 60;

    // Each key needs a file before the readers start, or a failed read could simply mean that
    // nothing had been written yet.
    for (int k = 0; k < keyCount; ++k)
        attached.store.put (audioChunk (audioKey (k), 1000u + uint32_t (k), 20, 200));
    attached.disk.waitIdle();

    std::atomic<bool> writing { true };
    std::atomic<int> failedReads { 0 }, reads { 0 };
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back ([&] {
            while (writing.load())
                for (int k = 0; k < keyCount; ++k)
                {
                    Chunk out;
                    // Loads from the disk store directly, because the ChunkStore could answer from
                    // memory and hide an incomplete file.
                    if (! attached.disk.load (audioKey (k), out))
                        ++failedReads;
                    ++reads;
                }
        });

    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back ([&, w] {
            for (int round = 0; round < rounds; ++round)
                attached.store.put (audioChunk (audioKey (w * 2 + round % 2), uint32_t (w * 10000 + round), 20, 200));
        });
    for (auto& thread : writers)
        thread.join();
    // The readers go on until the queue is empty; ending them when the writers finish putting
    // would miss replacements still under way.
    attached.disk.waitIdle();
    writing = false;
    for (auto& thread : readers)
        thread.join();

    // Without at least one read, zero failed reads would prove nothing.
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (failedReads.load(), 0);
}
