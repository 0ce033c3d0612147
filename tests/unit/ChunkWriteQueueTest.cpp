/*
 * Exercises the write queue purely through push, pop and its counters, on one thread and with no
 * disk access. Small builders make write, remove and clear jobs, and a drain helper turns what pop
 * returns into a list that can be compared. The tests cover arrival order, replacement of a queued
 * write by a newer one, jobs that cancel earlier ones, and the two caps given to the constructor:
 * bytes first, then number of writes. Push returns the keys it shed to stay within those caps, so
 * an empty result means no write was lost to them.
 */
#include <engine/cache/ChunkWriteQueue.h>

#include "CacheTestChunks.h"

#include <gtest/gtest.h>

#include <vector>

using namespace gantrook::rewrite::engine;
using namespace cache_test;
using Job = ChunkWriteQueue::Job;
using Kind = Job::Kind;

namespace
{
constexpr int64_t mebibyte = 1048576;

// The size passed to the single take is what the queue counts as pending bytes, so tests steer the
// byte cap through it. The hash only serves to tell two writes of the same key apart.
Job writeJob (const Key& key, size_t bytes = 16, uint64_t hash = 1)
{
    Job job;
    job.kind = Kind::write;
    job.key = key;
    job.takes.emplace_back (bytes, true);
    job.contentHash = hash;
    return job;
}

// Pass at least one key, because drain reads the front of the list.
Job removeJob (std::vector<Key> keys)
{
    Job job;
    job.kind = Kind::remove;
    job.keys = std::move (keys);
    return job;
}

Job clearJob()
{
    Job job;
    job.kind = Kind::clearAll;
    return job;
}

/** What the queue hands out, in order: the kind and the key (or first key) of each job. */
std::vector<std::pair<Kind, Key>> drain (ChunkWriteQueue& queue)
{
    std::vector<std::pair<Kind, Key>> order;
    // The loop ends when pop returns an empty result, so the queue is left empty and a test can
    // fill it again.
    while (auto job = queue.pop())
        order.emplace_back (job->kind, job->kind == Kind::remove ? job->keys.front() : job->key);
    return order;
}
} // namespace

TEST (ChunkWriteQueue, JobsLeaveInTheOrderTheyCame)
{
    ChunkWriteQueue queue (64 * mebibyte, 4096);
    queue.push (writeJob (audioKey (1)));
    queue.push (removeJob ({ audioKey (9) }));
    queue.push (writeJob (audioKey (2)));

    const std::vector<std::pair<Kind, Key>> expected {
        { Kind::write, audioKey (1) }, { Kind::remove, audioKey (9) }, { Kind::write, audioKey (2) }
    };
    EXPECT_EQ (drain (queue), expected);
    EXPECT_TRUE (queue.empty());
    EXPECT_EQ (queue.pendingBytes(), 0);
}

TEST (ChunkWriteQueue, ANewerWriteOfAKeyReplacesTheQueuedOne)
{
    ChunkWriteQueue queue (64 * mebibyte, 4096);
    queue.push (writeJob (audioKey (1), 16, 100));
    queue.push (writeJob (audioKey (2)));
    EXPECT_TRUE (queue.push (writeJob (audioKey (1), 32, 200)).empty()); // coalescing is not shedding

    EXPECT_EQ (queue.pendingWrites(), 2);
    // 16 bytes for key 2 plus 32 for the new key 1; the 16 of the replaced write are no longer
    // counted.
    EXPECT_EQ (queue.pendingBytes(), 48);

    auto first = queue.pop();
    auto second = queue.pop();
    ASSERT_TRUE (first && second);
    // The replacement joins the back of the queue instead of taking over the old position, so key
    // 2 now leaves first.
    EXPECT_EQ (first->key, audioKey (2));
    EXPECT_EQ (second->key, audioKey (1));
    EXPECT_EQ (second->contentHash, 200u);
    EXPECT_FALSE (queue.pop());

    // Keys that differ in any one field are different keys.
    queue.push (writeJob ({ 0, 0, 0, 0, 3840 }));
    for (const Key other : { Key { 1, 0, 0, 0, 3840 }, Key { 0, 1, 0, 0, 3840 }, Key { 0, 0, 1, 0, 3840 },
                             Key { 0, 0, 0, 1, 3840 }, Key { 0, 0, 0, 0, 3841 } })
        queue.push (writeJob (other));
    // The base key plus five variants, none of which replaced another.
    EXPECT_EQ (queue.pendingWrites(), 6);
}

TEST (ChunkWriteQueue, RemovalsAndClearsDiscardTheWritesTheyMakePointless)
{
    ChunkWriteQueue queue (64 * mebibyte, 4096);
    queue.push (writeJob (audioKey (1)));
    queue.push (writeJob (audioKey (2)));
    queue.push (writeJob (audioKey (3)));
    // Key 8 has no queued write. The removal itself still has to be queued after cancelling writes
    // 1 and 3.
    queue.push (removeJob ({ audioKey (1), audioKey (3), audioKey (8) }));

    const std::vector<std::pair<Kind, Key>> afterRemove { { Kind::write, audioKey (2) }, { Kind::remove, audioKey (1) } };
    EXPECT_EQ (drain (queue), afterRemove);

    for (int i = 0; i < 100; ++i)
        queue.push (writeJob (audioKey (i)));
    queue.push (removeJob ({ audioKey (500) }));
    queue.push (clearJob());
    queue.push (writeJob (audioKey (7)));

    // The clear drops the 100 writes and the queued removal too, but not the write pushed after
    // it. Its key is the default one because clearJob sets none.
    const std::vector<std::pair<Kind, Key>> afterClear { { Kind::clearAll, Key {} }, { Kind::write, audioKey (7) } };
    EXPECT_EQ (drain (queue), afterClear);
}

TEST (ChunkWriteQueue, TheWriteCapShedsTheOldestWritesOneByOne)
{
    ChunkWriteQueue queue (64 * mebibyte, 4096);
    queue.push (clearJob());
    // At 16 bytes each these writes total 64 KiB, so only the count cap can act here.
    for (int i = 0; i < 4096; ++i)
        ASSERT_TRUE (queue.push (writeJob (audioKey (i))).empty());

    EXPECT_EQ (queue.push (writeJob (audioKey (4096))), std::vector<Key> { audioKey (0) });
    EXPECT_EQ (queue.push (writeJob (audioKey (4097))), std::vector<Key> { audioKey (1) });
    EXPECT_EQ (queue.pendingWrites(), 4096);

    // The clear at the front is not a write and stays; the writes follow from the oldest kept.
    const auto order = drain (queue);
    // 4096 kept writes plus the clear.
    ASSERT_EQ (order.size(), 4097u);
    EXPECT_EQ (order[0].first, Kind::clearAll);
    EXPECT_EQ (order[1].second, audioKey (2));
    EXPECT_EQ (order.back().second, audioKey (4097));
}

TEST (ChunkWriteQueue, TheByteCapShedsOldWritesButNeverTheNewest)
{
    ChunkWriteQueue queue (64 * mebibyte, 4096);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (queue.push (writeJob (audioKey (i), size_t (20 * mebibyte))).empty());

    // 80 MiB is over the cap: the oldest goes, 60 MiB stay.
    EXPECT_EQ (queue.push (writeJob (audioKey (3), size_t (20 * mebibyte))), std::vector<Key> { audioKey (0) });
    EXPECT_EQ (queue.pendingBytes(), 60 * mebibyte);

    // A write larger than the cap on its own sheds everything before it and stays.
    const auto shed = queue.push (writeJob (audioKey (4), size_t (100 * mebibyte)));
    // Dropping keys 1 to 3 still leaves 100 MiB against a cap of 64, yet shedding stops at the
    // newest write. Shed keys are listed oldest first.
    EXPECT_EQ (shed, (std::vector<Key> { audioKey (1), audioKey (2), audioKey (3) }));
    EXPECT_EQ (queue.pendingWrites(), 1);
    EXPECT_EQ (queue.pendingBytes(), 100 * mebibyte);
    auto job = queue.pop();
    ASSERT_TRUE (job);
    EXPECT_EQ (job->key, audioKey (4));
}
