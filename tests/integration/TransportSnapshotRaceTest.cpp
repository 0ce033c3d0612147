/*
 * Sets writers and readers against each other on the lock-free state shared between threads, and
 * checks that no reader gets a value put together from two writes. The first two tests go through
 * hammer, which runs one writer against several readers; each published value is computed from a
 * counter n, so a reader can check it without knowing which write it met. The last test has many
 * threads switching slots on and off and checks the live count while they run and after they
 * finish.
 */
#include <engine/state/TransportSnapshot.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
constexpr int readerCount = 3;
constexpr int64_t writeCount = 300000;

// Runs one writer against several readers until the writer is done; each reader
// checks every value it reads and returns how many reads it made.
template <typename Write, typename Read>
void hammer (Write&& write, Read&& readAndCheck)
{
    std::atomic<bool> writerDone { false };
    std::atomic<int> readersReady { 0 };
    std::vector<std::thread> readers;
    // Sized before the threads start and with one element per reader, so plain integers do: no two
    // threads touch the same one, and they are read only after the joins.
    std::vector<int64_t> readsMade (readerCount, 0);

    for (int r = 0; r < readerCount; ++r)
        readers.emplace_back ([&, r]
        {
            readersReady.fetch_add (1);
            while (! writerDone.load())
            {
                readAndCheck();
                ++readsMade[static_cast<size_t> (r)];
            }
        });

    // Holds the writes back until every reader is running, so that reads and writes really
    // overlap.
    while (readersReady.load() < readerCount)
        std::this_thread::yield();

    for (int64_t n = 1; n <= writeCount; ++n)
        write (n);

    writerDone = true;
    for (auto& t : readers)
        t.join();

    // A reader that never read would let the checks pass without having tested anything.
    for (auto reads : readsMade)
        EXPECT_GT (reads, 0);
}
} // namespace

TEST (SequenceLockedRace, ReaderNeverSeesAMixOfTwoWrites)
{
    struct Triple
    {
        int64_t n = 0;
        int64_t twice = 0;
        double thrice = 0.0;
    };

    SequenceLocked<Triple> locked;
    std::atomic<int64_t> tornReads { 0 };
    std::atomic<int64_t> backwardReads { 0 };

    hammer ([&] (int64_t n) { locked.write ({ n, 2 * n, static_cast<double> (n) * 3.0 }); },
            [&]
            {
                // One per reader thread. hammer starts new threads, so each begins at 0, which is
                // also the n of the value before any write.
                thread_local int64_t lastSeen = 0;
                const auto t = locked.read();
                // With n from write 5 and twice from write 4, the check compares 8 with 10 and
                // counts a torn read. The initial zeros pass.
                if (t.twice != 2 * t.n || t.thrice != static_cast<double> (t.n) * 3.0)
                    ++tornReads;
                if (t.n < lastSeen)
                    ++backwardReads;
                lastSeen = t.n;
            });

    EXPECT_EQ (tornReads.load(), 0);
    EXPECT_EQ (backwardReads.load(), 0);
    EXPECT_EQ (locked.read().n, writeCount);
}

TEST (TransportSnapshotRace, TransportAnchorAndCountersStayConsistentUnderABusyWriter)
{
    TransportSnapshot snapshot;
    std::atomic<int64_t> inconsistent { 0 };

    // Every published tuple is a function of n, so a mix of two writes shows.
    const auto positionFor = [] (int64_t n)
    {
        // The tempo runs from 20 to 300 and starts again every 281 writes; ppq carries n itself.
        // All these are whole numbers that a double holds exactly, so they can be compared with
        // ==.
        return TransportSnapshot::Position { 20.0 + static_cast<double> (n % 281), static_cast<double> (n), n % 2 == 1 };
    };

    hammer ([&] (int64_t n)
            {
                snapshot.publishTransport (positionFor (n));
                snapshot.publishAnchor ({ n * 512, static_cast<double> (n) * 0.5 });
                snapshot.framesCaptured.fetch_add (512, std::memory_order_relaxed);
            },
            [&]
            {
                thread_local uint64_t lastFrames = 0;
                const auto position = snapshot.read();
                // Recovers which write this was from ppq, and the other two fields must then match
                // it. Zero means nothing has been published yet, so the default position is
                // expected.
                const auto n = static_cast<int64_t> (position.ppq);
                const auto expected = n == 0 ? TransportSnapshot::Position {} : positionFor (n);
                if (position.bpm != expected.bpm || position.playing != expected.playing)
                    ++inconsistent;

                // Checked only against itself: it is published apart from the position, so the two
                // may come from different writes. For n = 3 the sample index is 1536 and ppq is
                // 1.5.
                const auto anchor = snapshot.readAnchor();
                if (anchor.isSet() && anchor.ppq != static_cast<double> (anchor.sampleIndex / 512) * 0.5)
                    ++inconsistent;

                // Relaxed order is enough here, since one thread's reads of a single atomic never
                // go back to an older value.
                const auto frames = snapshot.framesCaptured.load (std::memory_order_relaxed);
                if (frames < lastFrames)
                    ++inconsistent;
                lastFrames = frames;
            });

    EXPECT_EQ (inconsistent.load(), 0);
    EXPECT_EQ (snapshot.read().ppq, static_cast<double> (writeCount));
    EXPECT_EQ (snapshot.framesCaptured.load(), static_cast<uint64_t> (writeCount) * 512u);
}

TEST (TransportSnapshotRace, SlotFlagsChangedFromManyThreadsKeepTheLiveCountExact)
{
    TransportSnapshot snapshot;
    std::vector<std::thread> threads;

    // Two threads per slot open and close it; each ends by opening odd slots.
    for (int slot = 1; slot <= TransportSnapshot::slotCount; ++slot)
        for (int copy = 0; copy < 2; ++copy)
            threads.emplace_back ([&snapshot, slot]
            {
                for (int i = 0; i < 20000; ++i)
                    snapshot.setSlotLive (slot, i % 2 == 0);
                // Both threads of a slot end with the same value, so the final state does not
                // depend on which finishes last. They also often set a state the slot already has,
                // which must not be counted twice.
                snapshot.setSlotLive (slot, slot % 2 == 1);
            });

    std::atomic<bool> done { false };
    std::atomic<uint32_t> maxSeen { 0 };
    // The watcher alone writes maxSeen, so its separate load and store cannot lose an update.
    std::thread watcher ([&]
    {
        while (! done.load())
            maxSeen = std::max (maxSeen.load(), snapshot.livePeers());
    });

    for (auto& t : threads)
        t.join();
    done = true;
    watcher.join();

    EXPECT_LE (maxSeen.load(), 5u);
    // Slots 1, 3 and 5 are the ones left open.
    EXPECT_EQ (snapshot.livePeers(), 3u);
}
