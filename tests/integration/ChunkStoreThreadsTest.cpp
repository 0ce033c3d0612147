/*
 * Checks that ChunkStore and its back end stay in step when puts, attach, detach, resends and
 * reads run on different threads. The hook of the recording back end runs inside the back-end
 * call, on the thread that made it; the tests use it to block a call, to call back into the store
 * or to slow a replay. The final state is compared only after the threads are joined, by matching
 * the hashes in the store with those the back end holds.
 */
#include <engine/chunks/ChunkStore.h>

#include "RecordingChunkBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace gantrook::rewrite::engine;
using gantrook::rewrite::engine::testing::RecordingChunkBackend;
using Op = RecordingChunkBackend::Op;
using Key = Chunk::Key;

namespace
{
// Keys of one stream lie end to end: index 2 covers ticks 7680 to 11520. The same index in another
// stream has the same ticks but is a different key.
Key audioKey (int32_t index, uint16_t stream = 0)
{
    return { 0, stream, 0, index * 3840, (index + 1) * 3840 };
}

// The hash is taken from the same bytes that are stored, so a reader can recompute it to detect a
// chunk mixed from two puts.
Chunk makeChunk (const Key& key, std::string bytes)
{
    Chunk chunk;
    chunk.key = key;
    chunk.data.append (bytes.data(), bytes.size());
    chunk.contentHash = ContentHash::of (bytes.data(), bytes.size());
    chunk.count = 1;
    return chunk;
}

bool waitUntil (const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

/** Holds the first back-end persist of one content hash until released. */
class PersistGate
{
public:
    explicit PersistGate (uint64_t hashToHold) : held (hashToHold) {}

    void operator() (const RecordingChunkBackend::Call& call)
    {
        // Only the first hash, that of the newest take, is compared. A later call that carries the
        // held take as its second entry therefore passes straight through.
        if (call.op != Op::persist || call.hashes.front() != held)
            return;
        std::unique_lock lock (mutex);
        holding = true;
        changed.notify_all();
        // Waiting gives up the mutex, so waitHolding() and release() can get in. The predicate
        // also covers a release that came before the wait.
        changed.wait (lock, [this] { return released; });
    }

    bool waitHolding()
    {
        std::unique_lock lock (mutex);
        // False means that the persist never arrived; the tests still release and join before they
        // assert on it.
        return changed.wait_for (lock, std::chrono::seconds (30), [this] { return holding; });
    }

    void release()
    {
        std::lock_guard lock (mutex);
        released = true;
        changed.notify_all();
    }

private:
    const uint64_t held;
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are guarded by the mutex and are never reset, so a gate works once: after the
    // release, the same hash is no longer held.
    bool holding = false;
    bool released = false;
};
} // namespace

TEST (ChunkStoreThreads, BackEndGetsTakesInTheOrderTheyWereStored)
{
    ChunkStore store;
    RecordingChunkBackend backend;
    const auto key = audioKey (0);
    const auto first = makeChunk (key, "first");
    const auto second = makeChunk (key, "second");
    PersistGate gate (first.contentHash);
    backend.hook = [&gate] (const RecordingChunkBackend::Call& call) { gate (call); };
    store.setBackend (&backend);

    std::thread firstWriter ([&] { store.put (first); });
    const bool held = gate.waitHolding();
    // Read while the first put is stuck in the back end, so the rise awaited below can only come
    // from the second put.
    const auto generation = store.generation();
    std::thread secondWriter ([&] { store.put (second); });
    // The second put has stored its take (and now waits for its back-end turn).
    const bool secondStored = waitUntil ([&] { return store.generation() > generation; });
    gate.release();
    firstWriter.join();
    secondWriter.join();

    // Asserted only after the joins, because a failed ASSERT returns at once and destroying a
    // joinable std::thread ends the program.
    ASSERT_TRUE (held);
    ASSERT_TRUE (secondStored);
    const auto calls = backend.calls();
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0].hashes, (std::vector<uint64_t> { first.contentHash }));
    // The second call carries both takes, newest first. Had the calls swapped places, the older
    // take would end up as the current one on disk.
    EXPECT_EQ (calls[1].hashes, (std::vector<uint64_t> { second.contentHash, first.contentHash }));
    EXPECT_EQ (backend.onDisk().at (key).front().contentHash, second.contentHash);
}

TEST (ChunkStoreThreads, DetachReturnsOnlyAfterTheRunningBackEndCall)
{
    ChunkStore store;
    RecordingChunkBackend backend;
    const auto chunk = makeChunk (audioKey (0), "held");
    PersistGate gate (chunk.contentHash);
    backend.hook = [&gate] (const RecordingChunkBackend::Call& call) { gate (call); };
    store.setBackend (&backend);

    std::thread writer ([&] { store.put (chunk); });
    const bool held = gate.waitHolding();
    std::atomic<bool> detached { false };
    std::thread detacher ([&] {
        store.setBackend (nullptr);
        detached = true;
    });
    // Cannot fail on a slow machine: a correct store is still waiting here however long this takes.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    // Must be read before the release, since after it the detach may rightly finish at any moment.
    const bool detachedEarly = detached;
    gate.release();
    writer.join();
    detacher.join();

    ASSERT_TRUE (held);
    EXPECT_FALSE (detachedEarly);
    store.put (makeChunk (audioKey (1), "after"));
    // The one call is the held persist; the put after the detach must not add another.
    EXPECT_EQ (backend.calls().size(), 1u);
}

TEST (ChunkStoreThreads, WritersReaderAndReenteringBackEndAgreeAtTheEnd)
{
    constexpr int writerCount = 4;
    constexpr int rounds = 400;
    constexpr int ownKeys = 50;
    constexpr int sharedKeys = 8;
    constexpr size_t chunkBytes = 64;

    ChunkStore store;
    RecordingChunkBackend backend;
    std::atomic<int> persists { 0 };
    backend.hook = [&] (const RecordingChunkBackend::Call& call) {
        // persistKeysTo() calls persist again and so enters this hook a second time on the same
        // thread. The depth, kept per thread, stops it there, while hooks on other threads carry
        // on. A store that kept a plain lock during the back-end call, and needed it for these
        // calls too, would hang here.
        static thread_local int depth = 0;
        if (call.op != Op::persist || depth > 0)
            return;
        ++depth;
        store.containsWithHash (call.keys.front(), call.hashes.front());
        if (++persists % 16 == 0)
            store.persistKeysTo (&backend, { call.keys.front() });
        --depth;
    };

    std::vector<Key> shared;
    for (int index = 0; index < sharedKeys; ++index)
        shared.push_back (audioKey (index));

    auto content = [] (int writer, int round) {
        auto text = "writer " + std::to_string (writer) + " round " + std::to_string (round);
        // Text such as "writer 3 round 399" has 18 characters, so this only pads. With equal
        // sizes, the total must at every moment be a multiple of 64.
        text.resize (chunkBytes, '.');
        return text;
    };

    std::atomic<bool> writing { true };
    std::atomic<int> violations { 0 };

    std::vector<std::thread> writers;
    for (int writer = 0; writer < writerCount; ++writer)
        writers.emplace_back ([&, writer] {
            for (int round = 0; round < rounds; ++round)
            {
                store.put (makeChunk (shared[size_t (round % sharedKeys)], content (writer, round)));
                const auto own = audioKey (round % ownKeys, uint16_t (writer + 1));
                store.put (makeChunk (own, content (writer, round)));
                // This hits own keys 24 and 49. In rounds 24 and 49 the key has just received its
                // first take, so the case without an earlier take is covered; from round 74 on
                // there is one.
                if (round % 25 == 24)
                    store.restorePreviousTake (own);
            }
        });

    std::thread reader ([&] {
        uint64_t lastGeneration = 0;
        std::vector<Chunk> lane;
        while (writing)
        {
            const auto generation = store.generation();
            // The generation may stand still between two reads but must not go back.
            if (generation < lastGeneration)
                ++violations;
            lastGeneration = generation;

            store.chunksForLane (0, lane, 0, 0);
            for (size_t i = 0; i < lane.size(); ++i)
            {
                const auto& chunk = lane[i];
                if (chunk.data.getSize() != chunkBytes
                    || chunk.contentHash != ContentHash::of (chunk.data.getData(), chunk.data.getSize())
                    || (i > 0 && ! (lane[i - 1].key.tickStart < chunk.key.tickStart)))
                    ++violations;
            }
            // Shared keys are replaced but not removed, so a lane once seen with chunks must go on
            // having sound.
            if (! lane.empty() && ! store.laneHasSound (0, 0, 0))
                ++violations;
            if (store.totalBytes() % int64_t (chunkBytes) != 0)
                ++violations;
        }
    });

    std::thread resender ([&] {
        while (writing)
            store.persistKeysTo (&backend, shared);
    });

    // Attach while the writers are busy, so that the replay races with new puts.
    EXPECT_TRUE (waitUntil ([&] { return store.chunkCount() >= 40; }));
    store.setBackend (&backend);

    for (auto& writer : writers)
        writer.join();
    // Cleared only after the writers are done, so that the reader and the resender run alongside
    // all the puts.
    writing = false;
    reader.join();
    resender.join();

    EXPECT_EQ (violations.load(), 0);
    const int expectedKeys = sharedKeys + writerCount * ownKeys;
    ASSERT_EQ (store.chunkCount(), expectedKeys);
    // 8 shared and 4 * 50 own keys make 208, each with two takes of 64 bytes: 26624 bytes.
    EXPECT_EQ (store.totalBytes(), int64_t (expectedKeys * 2 * chunkBytes));
    EXPECT_EQ (store.bytesByKind().audio, uint64_t (store.totalBytes()));

    // What the back end holds last is what the store holds: no take arrived out of order.
    const auto disk = backend.onDisk();
    ASSERT_EQ (disk.size(), size_t (expectedKeys));
    for (const auto& [key, takes] : disk)
    {
        ASSERT_EQ (takes.size(), 2u);
        EXPECT_EQ (store.takeCount (key), 2);
        EXPECT_TRUE (store.containsWithHash (key, takes[0].contentHash));
        // Makes the older take current, so both takes are compared in order. The loop runs over a
        // copy of the disk state, which this call cannot change.
        store.restorePreviousTake (key);
        EXPECT_TRUE (store.containsWithHash (key, takes[1].contentHash));
    }
}

TEST (ChunkStoreThreads, AttachReplaysOnlyWhatWaitedWhileAWriterKeepsPutting)
{
    // A writer that never pauses must not keep the attach replaying: what it puts once the back
    // end is attached reaches it by its own calls. Each replayed write here gives the writer a
    // moment to put a few more takes, which kept the old replay loop going for as long as the
    // writer ran.
    constexpr int waiting = 64;
    constexpr int writerTakes = 3000;
    ChunkStore store;
    RecordingChunkBackend backend;

    for (int32_t i = 0; i < waiting; ++i)
        store.put (makeChunk (audioKey (i), "waited " + std::to_string (i)));

    std::atomic<int> written { 0 };
    std::atomic<bool> attachStarted { false };
    std::atomic<bool> attachDone { false };
    std::atomic<int> replayedOnAttachThread { 0 };
    const auto attachThread = std::this_thread::get_id();
    backend.hook = [&] (const RecordingChunkBackend::Call& call) {
        // Replayed takes are told from live ones by thread: the replay runs on the thread that
        // calls setBackend(), the writer's persists on its own.
        if (call.op != Op::persist || std::this_thread::get_id() != attachThread || attachDone)
            return;
        ++replayedOnAttachThread;
        attachStarted = true;
        const int seen = written;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (20);
        // The time limit is needed because the writer may itself be waiting for the back end and
        // make no progress. The minimum ends the wait near the end: after 2998 takes it asks for
        // 3000, not 3002.
        while (written < std::min (seen + 4, writerTakes) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    };

    std::thread writer ([&] {
        // No live take is put before the first replayed one, so a count above 64 on the attaching
        // thread means that the replay picked up live takes.
        waitUntil ([&] { return attachStarted.load(); });
        for (int32_t i = 0; i < writerTakes; ++i)
        {
            store.put (makeChunk (audioKey (waiting + i), "live " + std::to_string (i)));
            written = i + 1;
        }
    });

    store.setBackend (&backend);
    attachDone = true;
    writer.join();

    EXPECT_EQ (replayedOnAttachThread.load(), waiting) << "the attach replayed takes put after it began";
    const auto disk = backend.onDisk();
    // Live keys start at index 64, after the waiting ones, so no take replaces another and all
    // 3064 keys must be on disk.
    ASSERT_EQ ((int) disk.size(), waiting + writerTakes) << "a take never reached the back end";
    for (const auto& [key, takes] : disk)
        EXPECT_TRUE (store.containsWithHash (key, takes.front().contentHash));
}
