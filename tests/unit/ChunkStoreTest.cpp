/*
 * Exercises ChunkStore through its public calls, with a recording back end in place of the disk.
 * The tests put chunks, then check that the returned result agrees with the other visible state:
 * generation, take counts, byte totals and the calls the back end received. Set-up order matters:
 * changes made before setBackend are replayed on attaching, while later ones go straight through.
 * backend.forget() drops the calls recorded so far, so the assertions after it see just what the
 * step under test caused. Later groups cover eviction, released payloads, the holding limit on
 * disk size and the resident budget in memory.
 */
#include <engine/chunks/ChunkStore.h>
#include <engine/playback/PeerSlots.h>

#include "RecordingChunkBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace gantrook::rewrite::engine;
using gantrook::rewrite::engine::testing::RecordingChunkBackend;
using Op = RecordingChunkBackend::Op;
using Result = ChunkStore::PutResult;
using Key = Chunk::Key;

namespace
{
// The kind is part of the key and takes part in its order: within one peer and stream, audio sorts
// before MIDI and MIDI before file parts, which the listing test relies on.
constexpr uint8_t audioKind = 0;
constexpr uint8_t midiKind = 1;
constexpr uint8_t fileKind = 2;

// Builds keys whose tick ranges touch without overlapping: index 2 runs from 7680 to 11520 and
// index 3 starts at 11520. A negative index works too, -1 giving -3840 to 0, and sorts before
// index 0.
Key audioKey (int32_t index, uint32_t peer = 0, uint16_t stream = 0)
{
    return { peer, stream, audioKind, index * 3840, (index + 1) * 3840 };
}

// A file part puts its number where an audio key has its start tick, and the number plus one where
// the end goes, so the parts of a stream sort by number. Mind the argument order: stream and part
// come first and peer last, unlike in audioKey.
Key filePartKey (uint16_t stream, int32_t part, uint32_t peer = 0)
{
    return { peer, stream, fileKind, part, part + 1 };
}

// Takes the hash from the very bytes it stores, so hashOf on the same string names this content
// later on. Tests that need a mismatch must therefore use another string or set contentHash by
// hand.
Chunk makeChunk (const Key& key, const std::string& bytes)
{
    Chunk chunk;
    chunk.key = key;
    chunk.data.append (bytes.data(), bytes.size());
    chunk.contentHash = ContentHash::of (bytes.data(), bytes.size());
    chunk.count = 1;
    return chunk;
}

// Must hash exactly as makeChunk does, because tests pass the result to containsWithHash,
// markPersisted and read to say which content they mean.
uint64_t hashOf (const std::string& bytes)
{
    return ContentHash::of (bytes.data(), bytes.size());
}

// The length is passed explicitly, so a zero byte in the payload would not cut the string short.
std::string bytesOf (const Chunk& chunk)
{
    return { static_cast<const char*> (chunk.data.getData()), chunk.data.getSize() };
}

// A failed get marks the test as failed but does not stop it, since the ASSERT macros cannot be
// used in a function that returns a value. For a released take, get goes to the back end, so
// calling this may add a load to the recorded calls.
std::string currentBytes (ChunkStore& store, const Key& key)
{
    Chunk out;
    EXPECT_TRUE (store.get (key, out));
    return bytesOf (out);
}

// Joins the keys of the matching calls in call order, keeping the order inside each call. The
// borders between calls are lost, so tests that care about batching look at calls() instead.
std::vector<Key> keysOf (const std::vector<RecordingChunkBackend::Call>& calls, Op op)
{
    std::vector<Key> keys;
    for (const auto& call : calls)
        if (call.op == op)
            keys.insert (keys.end(), call.keys.begin(), call.keys.end());
    return keys;
}
} // namespace

//==============================================================================
TEST (ChunkStorePut, SameChunkTwiceIsInsertedThenUnchanged)
{
    ChunkStore store;
    const auto key = audioKey (0);
    // Generations are compared with a saved earlier value, not with fixed numbers: what matters is
    // whether the counter moved.
    const auto start = store.generation();

    EXPECT_EQ (store.put (makeChunk (key, "abc")), Result::inserted);
    const auto afterInsert = store.generation();
    EXPECT_GT (afterInsert, start);

    // Equal content must leave no trace: no new generation, no second take and no bytes counted
    // twice.
    EXPECT_EQ (store.put (makeChunk (key, "abc")), Result::unchanged);
    EXPECT_EQ (store.generation(), afterInsert);
    EXPECT_EQ (store.chunkCount(), 1);
    EXPECT_EQ (store.totalBytes(), 3);
    EXPECT_EQ (store.takeCount (key), 1);
}

TEST (ChunkStorePut, ReplacementKeepsExactlyOneOlderTake)
{
    ChunkStore store;
    const auto key = audioKey (0);

    EXPECT_EQ (store.takeCount (key), 0);
    store.put (makeChunk (key, "first"));
    // Both takes count towards the total: 5 bytes of "first" plus 7 of "second!".
    EXPECT_EQ (store.put (makeChunk (key, "second!")), Result::replaced);
    EXPECT_EQ (store.takeCount (key), 2);
    EXPECT_EQ (store.totalBytes(), 5 + 7);

    const auto beforeThird = store.generation();
    // The third content pushes "second!" into the older place and drops "first", so the take count
    // stays at 2 instead of growing with each replacement.
    EXPECT_EQ (store.put (makeChunk (key, "3rd")), Result::replaced);
    EXPECT_GT (store.generation(), beforeThird);
    EXPECT_EQ (store.takeCount (key), 2);
    EXPECT_EQ (store.totalBytes(), 7 + 3); // "first" is gone
    EXPECT_EQ (currentBytes (store, key), "3rd");
    // The hash is compared with the current take alone: "second!" is still held as the older take,
    // yet it is not reported.
    EXPECT_TRUE (store.containsWithHash (key, hashOf ("3rd")));
    EXPECT_FALSE (store.containsWithHash (key, hashOf ("second!")));
}

TEST (ChunkStorePut, TwoSilenceMarkersAreUnchangedWhateverTheirHash)
{
    ChunkStore store;
    const auto key = audioKey (2);
    EXPECT_EQ (store.put (Chunk::makeSilent (key)), Result::inserted);

    auto other = Chunk::makeSilent (key);
    // With a foreign hash the two markers differ in hash and agree only in being silent. Deciding
    // by hash alone would return replaced and add a second take. The hash first stored must also
    // survive, which the silenceMarker check below confirms.
    other.contentHash = 1234;
    const auto generation = store.generation();
    EXPECT_EQ (store.put (std::move (other)), Result::unchanged);
    EXPECT_EQ (store.generation(), generation);
    EXPECT_TRUE (store.containsWithHash (key, ContentHash::silenceMarker));
    EXPECT_EQ (store.takeCount (key), 1);
}

TEST (ChunkStorePut, PinnedKeyRefusesNewContentWithoutAnyEffect)
{
    ChunkStore store;
    RecordingChunkBackend backend;
    store.setBackend (&backend);
    const auto key = audioKey (0);
    store.put (makeChunk (key, "kept"));
    ASSERT_TRUE (store.setPinned (key, true));
    // Drops the persist call for "kept", so that the empty call list further down shows that the
    // refused put sent nothing to the back end.
    backend.forget();
    const auto generation = store.generation();

    EXPECT_EQ (store.put (makeChunk (key, "other content")), Result::refusedPinned);
    EXPECT_EQ (currentBytes (store, key), "kept");
    EXPECT_EQ (store.totalBytes(), 4);
    EXPECT_EQ (store.takeCount (key), 1);
    EXPECT_EQ (store.generation(), generation);
    EXPECT_TRUE (backend.calls().empty());

    // The refusal depends on the pin alone: once it is lifted, the same content goes in as an
    // ordinary replacement.
    store.setPinned (key, false);
    EXPECT_EQ (store.put (makeChunk (key, "other content")), Result::replaced);
}

//==============================================================================
TEST (ChunkStoreTakes, RestoreSwapsTakesAndASecondRestoreUndoesIt)
{
    ChunkStore store;
    const auto key = audioKey (1);
    store.put (makeChunk (key, "one"));
    // Restoring needs an older take to swap with, so it fails both for a key with a single take
    // and, on the next line, for a key the store does not hold.
    EXPECT_FALSE (store.restorePreviousTake (key));
    EXPECT_FALSE (store.restorePreviousTake (audioKey (9)));

    store.put (makeChunk (key, "two!"));
    const auto generation = store.generation();
    // The restore swaps the two takes and discards neither, so both still count, 3 + 4 bytes, and
    // a second restore can bring "two!" back.
    EXPECT_TRUE (store.restorePreviousTake (key));
    EXPECT_GT (store.generation(), generation);
    EXPECT_EQ (currentBytes (store, key), "one");
    EXPECT_EQ (store.takeCount (key), 2);
    EXPECT_EQ (store.totalBytes(), 3 + 4);

    EXPECT_TRUE (store.restorePreviousTake (key));
    EXPECT_EQ (currentBytes (store, key), "two!");
}

TEST (ChunkStoreTakes, PinningIsReportedPerKeyAndListedPerPeer)
{
    ChunkStore store;
    // Put out of key order and spread over three peers, so the listings below show both the
    // sorting and the filtering by peer.
    const std::vector<Key> keys { audioKey (3, 1), audioKey (0, 1), audioKey (1, 1), audioKey (0, 2), audioKey (0, 0) };
    for (const auto& key : keys)
        store.put (makeChunk (key, "x"));

    auto generation = store.generation();
    // A key that is not held cannot be pinned, and the failed attempt must not look like a change.
    EXPECT_FALSE (store.setPinned (audioKey (7, 1), true));
    EXPECT_EQ (store.generation(), generation);

    // Pins indexes 3 and 0 of peer 1 and index 0 of peer 2. keys[2] stays unpinned in the same
    // peer, so the listing has something to leave out.
    for (const auto& key : { keys[0], keys[1], keys[3] })
        EXPECT_TRUE (store.setPinned (key, true));
    generation = store.generation();
    EXPECT_TRUE (store.setPinned (keys[0], true)); // no change of the flag still counts
    EXPECT_GT (store.generation(), generation);

    EXPECT_TRUE (store.isPinned (keys[0]));
    EXPECT_FALSE (store.isPinned (keys[2]));
    EXPECT_FALSE (store.isPinned (audioKey (7, 1)));

    // Starts with an unrelated key to show that listPinned replaces what the vector holds and does
    // not append to it. The later call for peer 5, which has no pins, must likewise leave it
    // empty.
    std::vector<Key> pinned { audioKey (99) };
    store.listPinned (1, pinned);
    EXPECT_EQ (pinned, (std::vector<Key> { audioKey (0, 1), audioKey (3, 1) }));
    store.listPinned (5, pinned);
    EXPECT_TRUE (pinned.empty());

    // Unpinned, or gone with its entry, a key leaves the listing.
    EXPECT_TRUE (store.setPinned (keys[0], false));
    store.listPinned (1, pinned);
    EXPECT_EQ (pinned, (std::vector<Key> { audioKey (0, 1) }));
    // The hash has to match the content held for the entry to count as on disk. The pin does not
    // keep forgetPersisted from dropping it, while peer 2's key, not marked as persisted, stays
    // and is still listed below.
    store.markPersisted (audioKey (0, 1), hashOf ("x"));
    store.forgetPersisted(); // its entry goes, being on disk
    store.listPinned (1, pinned);
    EXPECT_TRUE (pinned.empty());
    store.listPinned (2, pinned);
    EXPECT_EQ (pinned, (std::vector<Key> { audioKey (0, 2) }));
    store.clear();
    store.put (makeChunk (audioKey (0, 2), "x"));
    store.listPinned (2, pinned);
    EXPECT_TRUE (pinned.empty()) << "a key put again after a clear is not pinned";
}

//==============================================================================
TEST (ChunkStoreEviction, OverByteBudgetEvictsOldestStoredUnpinnedFirst)
{
    struct Case
    {
        const char* name;
        std::vector<int> pinned; // indexes into stored
        int64_t budget;
        // The expected order of removal, not just the set of keys: it is compared with the key
        // list of the remove call.
        std::vector<int> evicted;
    };
    // Entries are stored in the order 2, 0, 1 at 10 bytes each, and the put of index 3 brings the
    // total to 40. With a budget of 20 and index 2 pinned, dropping 0 leaves 30 and dropping 1
    // leaves 20, so eviction stops before it touches the pin. With a budget of 0 the unpinned
    // entries go first and the pinned ones follow, yet the entry just put remains.
    const std::vector<Case> cases {
        { "nothing pinned", {}, 0, { 2, 0, 1 } },
        { "all pinned go in the second pass", { 0, 1, 2 }, 0, { 2, 0, 1 } },
        { "pinned oldest survives when the others suffice", { 2 }, 20, { 0, 1 } },
        { "pinned entry goes last", { 0 }, 0, { 2, 1, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ChunkStore store;
        RecordingChunkBackend backend;
        store.setBackend (&backend);
        // Has to come before the puts: enabling eviction on a filled store takes the key order as
        // the starting order, and the stored order 2, 0, 1 would be lost.
        store.enableEviction();
        for (const int index : { 2, 0, 1 }) // stored order differs from key order
            store.put (makeChunk (audioKey (index), std::string (10, char ('a' + index))));
        for (const int index : c.pinned)
            store.setPinned (audioKey (index), true);
        // Setting the budget evicts nothing by itself. The 30 bytes held already exceed every
        // budget in the table, but the removals are expected from the next put, after forget().
        store.setByteBudget (c.budget);
        backend.forget();

        const auto generation = store.generation();
        EXPECT_EQ (store.put (makeChunk (audioKey (3), std::string (10, 'd'))), Result::inserted);
        EXPECT_GT (store.generation(), generation);

        std::vector<Key> expected;
        for (const int index : c.evicted)
            expected.push_back (audioKey (index));
        const auto calls = backend.calls();
        // The new entry is persisted first, then all evicted keys go in a single remove call. An
        // ASSERT is used because the lines below index into the calls.
        ASSERT_EQ (calls.size(), 2u);
        EXPECT_EQ (calls[0].op, Op::persist);
        EXPECT_EQ (calls[0].keys.front(), audioKey (3));
        EXPECT_EQ (calls[1].op, Op::remove);
        EXPECT_EQ (calls[1].keys, expected);
        // With two entries evicted, 4 - 2 = 2 remain and hold 20 bytes, so the count and the byte
        // total must agree.
        EXPECT_EQ (store.chunkCount(), int32_t (4 - expected.size()));
        EXPECT_EQ (store.totalBytes(), 10 * store.chunkCount());
    }
}

TEST (ChunkStoreEviction, EntryBudgetFollowsStoringNotReading)
{
    // The constructor argument limits the number of entries, so a third key forces one out
    // whatever its size.
    ChunkStore store (2);
    store.enableEviction();
    const auto a = audioKey (0), b = audioKey (1), c = audioKey (2), d = audioKey (3);
    store.put (makeChunk (a, "a"));
    store.put (makeChunk (b, "b"));

    // Reading and re-putting equal content do not make an entry recent.
    Chunk out;
    store.get (a, out);
    // After this, a is still the oldest stored entry, so the put of c evicts a and not b. If
    // reading or an equal put refreshed an entry, b would go instead.
    EXPECT_EQ (store.put (makeChunk (a, "a")), Result::unchanged);
    store.put (makeChunk (c, "c"));
    EXPECT_EQ (store.chunkCount(), 2);
    EXPECT_EQ (store.takeCount (a), 0);

    // New content does.
    EXPECT_EQ (store.put (makeChunk (b, "b2")), Result::replaced);
    // Replacing b moved it behind c, so c is now the oldest and has to make room for d.
    store.put (makeChunk (d, "d"));
    EXPECT_EQ (store.takeCount (c), 0);
    // The budget counts keys, not takes: b holds two takes and d one, which is still two entries.
    // The bytes are "b", "b2" and "d".
    EXPECT_EQ (store.takeCount (b), 2);
    EXPECT_EQ (store.takeCount (d), 1);
    EXPECT_EQ (store.totalBytes(), 1 + 2 + 1);
}

TEST (ChunkStoreEviction, KeyJustPutStaysEvenOverBudget)
{
    // Even with room for no entries at all, the entry being put is exempt from its own eviction.
    // Without that, a put would report inserted for a chunk that is already gone. The second put
    // then evicts the first.
    ChunkStore store (0);
    store.enableEviction();
    EXPECT_EQ (store.put (makeChunk (audioKey (0), "alone")), Result::inserted);
    EXPECT_EQ (store.chunkCount(), 1);

    EXPECT_EQ (store.put (makeChunk (audioKey (1), "next")), Result::inserted);
    EXPECT_EQ (store.chunkCount(), 1);
    EXPECT_EQ (store.takeCount (audioKey (1)), 1);
    EXPECT_EQ (store.totalBytes(), 4);
}

TEST (ChunkStoreEviction, EnablingStartsFromKeyOrderOnceAndBudgetsWaitForIt)
{
    ChunkStore store (2);
    for (const int index : { 2, 0, 1 })
        store.put (makeChunk (audioKey (index), std::string (10, 'x')));
    EXPECT_EQ (store.chunkCount(), 3); // no eviction until enabled

    auto generation = store.generation();
    store.enableEviction();
    EXPECT_GT (store.generation(), generation);
    generation = store.generation();
    // Enabling a second time is not a change and must leave the generation alone.
    store.enableEviction();
    EXPECT_EQ (store.generation(), generation);

    // Stored order was 2, 0, 1; the eviction order is the key order.
    store.put (makeChunk (audioKey (3), std::string (10, 'y')));
    // The fourth entry means two must go to get back to the limit of two. In key order those are 0
    // and 1, leaving 2 and 3; in stored order 2 would have gone first.
    EXPECT_EQ (store.chunkCount(), 2);
    EXPECT_EQ (store.takeCount (audioKey (2)), 1);
    EXPECT_EQ (store.takeCount (audioKey (3)), 1);
}

TEST (ChunkStoreEviction, ByteBudgetBelowOneBecomesZero)
{
    ChunkStore store;
    store.enableEviction();
    const auto generation = store.generation();
    store.setByteBudget (-5);
    EXPECT_GT (store.generation(), generation);

    // Empty chunks weigh nothing: at a budget of 0 (not -5) they are never over it.
    store.put (Chunk::makeSilent (audioKey (0)));
    store.put (Chunk::makeSilent (audioKey (1)));
    EXPECT_EQ (store.chunkCount(), 2);

    // One byte exceeds a budget of 0, so eviction starts with the oldest entry. Dropping an empty
    // chunk does not lower the total, so both silent ones go, and the new entry stays because it
    // was just put.
    store.put (makeChunk (audioKey (2), "z"));
    EXPECT_EQ (store.chunkCount(), 1);
}

TEST (ChunkStoreEviction, EvictionWhileDetachedIsReplayedAsRemoval)
{
    ChunkStore store;
    store.enableEviction();
    store.put (makeChunk (audioKey (0), "aaaa"));
    store.put (makeChunk (audioKey (1), "bbbb"));
    // Four bytes leave room for one of these entries, so the next put evicts indexes 0 and 1 while
    // no back end is attached to hear of it.
    store.setByteBudget (4);
    store.put (makeChunk (audioKey (2), "cccc"));

    RecordingChunkBackend backend;
    store.setBackend (&backend);
    const auto calls = backend.calls();
    // The store has to remember the evicted keys until it is attached; otherwise a back end that
    // still holds their files would keep them. The evicted chunks themselves are not persisted,
    // just the one that is left.
    EXPECT_EQ (keysOf (calls, Op::remove), (std::vector<Key> { audioKey (0), audioKey (1) }));
    EXPECT_EQ (keysOf (calls, Op::persist), (std::vector<Key> { audioKey (2) }));
}

//==============================================================================
TEST (ChunkStoreGeneration, MovesOnVisibleChangesOnly)
{
    struct Case
    {
        const char* name;
        // Receives the store as an argument because each case runs on a fresh one; the lambdas
        // capture the keys alone.
        std::function<void (ChunkStore&)> operation;
        bool changes;
    };
    const auto takes = audioKey (0);
    const auto part = filePartKey (4, 0);
    // The cases run on a key with the takes "old" and "new" and on a file part of 4 bytes that is
    // on disk. Releasing that part frees its bytes but does not count as a visible change. The
    // "pin" case does count, although it sets the flag to the value it already has. A first
    // sighting in pruning merely notes the stream's time, so nothing changes yet.
    const std::vector<Case> cases {
        { "get", [&] (ChunkStore& s) { Chunk out; s.get (takes, out); }, false },
        { "queries", [&] (ChunkStore& s) {
              std::vector<ChunkStore::KeyAndHash> keys;
              std::vector<Chunk> lane;
              std::vector<Key> pinned;
              s.containsWithHash (takes, 0);
              s.listKeys (0, keys);
              s.chunksForLane (0, lane, 0, 0);
              s.bytesByKind();
              s.coveredTickRanges();
              s.countFileParts (0, 4);
              s.laneHasSound (0, 0, 0);
              s.takeCount (takes);
              s.isPinned (takes);
              s.listPinned (0, pinned);
          }, false },
        { "equal put", [&] (ChunkStore& s) { s.put (makeChunk (takes, "new")); }, false },
        { "release file parts", [] (ChunkStore& s) { EXPECT_EQ (s.releaseFilePartData(), 4); }, false },
        { "remove empty file stream", [] (ChunkStore& s) { s.removeFileStream (0, 5); }, false },
        { "prune first sighting", [] (ChunkStore& s) { std::map<uint16_t, int64_t> seen; s.pruneOrphanFileStreams ({}, seen, 0); }, false },
        { "restore with one take", [&] (ChunkStore& s) { s.restorePreviousTake (part); }, false },
        { "new content", [&] (ChunkStore& s) { s.put (makeChunk (takes, "newer")); }, true },
        { "pin", [&] (ChunkStore& s) { s.setPinned (takes, false); }, true },
        { "byte budget", [] (ChunkStore& s) { s.setByteBudget (1000); }, true },
        { "enable eviction", [] (ChunkStore& s) { s.enableEviction(); }, true },
        { "restore", [&] (ChunkStore& s) { s.restorePreviousTake (takes); }, true },
        { "clear", [] (ChunkStore& s) { s.clear(); }, true },
        { "remove file stream", [] (ChunkStore& s) { s.removeFileStream (0, 4); }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ChunkStore store;
        store.put (makeChunk (takes, "old"));
        store.put (makeChunk (takes, "new"));
        // The second argument says that the content is already on disk, which is what allows the
        // release case to free these 4 bytes.
        store.put (makeChunk (part, "file"), true);
        const auto before = store.generation();
        c.operation (store);
        EXPECT_EQ (store.generation() != before, c.changes);
    }
}

//==============================================================================
TEST (ChunkStoreBackend, PutHandsCurrentTakeFirstAndRepeatsUntilOnDisk)
{
    ChunkStore store;
    RecordingChunkBackend backend;
    store.setBackend (&backend);
    const auto key = audioKey (0);

    store.put (makeChunk (key, "one"));
    store.put (makeChunk (key, "two"));
    auto calls = backend.calls();
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0].hashes, (std::vector<uint64_t> { hashOf ("one") }));
    // A replacement hands over both takes in one call, the current one first, so the position
    // tells the back end which is which.
    EXPECT_EQ (calls[1].hashes, (std::vector<uint64_t> { hashOf ("two"), hashOf ("one") }));

    // Equal content not known to be on disk is handed over again, until it is.
    EXPECT_EQ (store.put (makeChunk (key, "two")), Result::unchanged);
    EXPECT_EQ (store.put (makeChunk (key, "two"), true), Result::unchanged);
    EXPECT_EQ (store.put (makeChunk (key, "two")), Result::unchanged);
    // The three equal puts add two calls to the two recorded above, not three.
    EXPECT_EQ (backend.calls().size(), 4u);
}

TEST (ChunkStoreBackend, DetachedChangesAreReplayedWithTheClearFirst)
{
    ChunkStore store;
    store.put (makeChunk (audioKey (0), "before clear"));
    store.clear();
    store.put (makeChunk (audioKey (2), "b"));
    store.put (makeChunk (audioKey (1), "a"));
    store.put (makeChunk (audioKey (1), "a2"));
    store.put (makeChunk (filePartKey (5, 0), "part"));
    store.put (makeChunk (filePartKey (5, 1), "part"));
    // These parts come and go while detached. They must not be persisted on attaching, but their
    // removal is still replayed, since a back end could hold files for them.
    EXPECT_EQ (store.removeFileStream (0, 5).size(), 2u);

    RecordingChunkBackend backend;
    store.setBackend (&backend);
    const auto calls = backend.calls();
    ASSERT_EQ (calls.size(), 4u);
    // The clear has to come before the persist calls, or it would wipe what the replay has just
    // written. The chunk put before the clear does not appear at all.
    EXPECT_EQ (calls[0].op, Op::clearAll);
    EXPECT_EQ (calls[1].op, Op::remove);
    EXPECT_EQ (calls[1].keys, (std::vector<Key> { filePartKey (5, 0), filePartKey (5, 1) }));
    // The takes are replayed in key order, although index 2 was put before index 1.
    EXPECT_EQ (calls[2].keys.front(), audioKey (1));
    EXPECT_EQ (calls[2].hashes, (std::vector<uint64_t> { hashOf ("a2"), hashOf ("a") }));
    EXPECT_EQ (calls[3].keys.front(), audioKey (2));

    // Attached now: the next change goes straight through.
    store.put (makeChunk (audioKey (3), "c"));
    EXPECT_EQ (backend.calls().size(), 5u);
}

TEST (ChunkStoreBackend, PutsFromDiskAreNotReplayed)
{
    // Content put with true came from the disk, so handing it back on attaching would just write
    // the same bytes again.
    ChunkStore store;
    store.put (makeChunk (audioKey (0), "from disk"), true);
    store.put (makeChunk (audioKey (1), "captured"));

    RecordingChunkBackend backend;
    store.setBackend (&backend);
    EXPECT_EQ (keysOf (backend.calls(), Op::persist), (std::vector<Key> { audioKey (1) }));
}

// Attaching replays only what changed while detached, removals first; a change made during the
// replay reaches the back end by its own call, once.
TEST (ChunkStoreBackend, ReplayRemovesFirstAndChangesMadeMeanwhileGoStraightThrough)
{
    ChunkStore store;
    for (int part = 0; part < 20; ++part)
        store.put (makeChunk (filePartKey (9, part), "p"));
    store.removeFileStream (0, 9);
    for (int index = 0; index < 40; ++index)
        store.put (makeChunk (audioKey (index), "w"));

    RecordingChunkBackend backend;
    // An index far above the others, so the key cannot be one of the 40 already waiting for the
    // replay.
    const auto late = audioKey (1000);
    bool putLate = false;
    backend.hook = [&] (const RecordingChunkBackend::Call& call) {
        if (call.op == Op::persist && ! putLate)
        {
            // Has to be set before the put: the put reaches the back end by its own persist call,
            // which runs this hook again, and an unset flag would make it recurse.
            putLate = true;
            EXPECT_EQ (store.put (makeChunk (late, "late")), Result::inserted);
        }
    };
    store.setBackend (&backend);

    // Each remove call gets its own entry, while consecutive persist calls are folded into one.
    // The first of a run enters its key count and each later call adds one, so the sum is the
    // number of keys as long as a persist call carries one key. The 20 removals must therefore
    // come in a single call, ahead of 40 + 1 persisted keys.
    std::vector<std::pair<Op, size_t>> shape;
    for (const auto& call : backend.calls())
        if (call.op == Op::remove || shape.empty() || shape.back().first != call.op)
            shape.emplace_back (call.op, call.keys.size());
        else
            ++shape.back().second;

    const std::vector<std::pair<Op, size_t>> expected { { Op::remove, 20 }, { Op::persist, 40 + 1 } };
    EXPECT_EQ (shape, expected);

    // Sorted because the late key arrives in the middle of the replay and its position does not
    // matter. Sorting keeps duplicates, so a key handed over twice would still fail the
    // comparison.
    auto persisted = keysOf (backend.calls(), Op::persist);
    std::sort (persisted.begin(), persisted.end());
    std::vector<Key> wanted;
    for (int index = 0; index < 40; ++index)
        wanted.push_back (audioKey (index));
    wanted.push_back (late);
    std::sort (wanted.begin(), wanted.end());
    EXPECT_EQ (persisted, wanted) << "every take once, the one put during the replay included";
}

TEST (ChunkStoreBackend, PersistKeysToBatchesByBytesAndStopsOnceDetached)
{
    ChunkStore store;
    RecordingChunkBackend backend;
    // A chunk is this string plus one digit, 1048577 bytes. Three of them hold 3145731 bytes,
    // below 4 MiB, and the fourth brings the batch to 4194308, which closes it. The digit also
    // gives each chunk its own content.
    const std::string mebibyte (1048576, 'm');
    std::vector<Key> keys;
    for (int index = 0; index < 10; ++index)
    {
        keys.push_back (audioKey (index));
        store.put (makeChunk (keys.back(), mebibyte + char ('0' + index)), true);
    }
    keys.insert (keys.begin() + 1, audioKey (500)); // absent: skipped
    store.setBackend (&backend);

    // Another back end than the attached one gets nothing.
    RecordingChunkBackend stranger;
    // The store compares the given back end with the attached one before it sends anything, so a
    // run meant for a back end that has since been exchanged fails without output.
    EXPECT_FALSE (store.persistKeysTo (&stranger, keys));
    EXPECT_TRUE (stranger.calls().empty());

    // The first batch closes once it holds 4 MiB; detaching during it ends the run early.
    backend.hook = [&] (const RecordingChunkBackend::Call&) { store.setBackend (nullptr); };
    // The absent key sits second in the list but takes no place in the batch, so the batch ends
    // with index 3. Its four keys still arrive although the store is detached meanwhile; the other
    // six are not sent, and false tells the caller that the run is incomplete.
    EXPECT_FALSE (store.persistKeysTo (&backend, keys));
    EXPECT_EQ (keysOf (backend.calls(), Op::persist),
               (std::vector<Key> { audioKey (0), audioKey (1), audioKey (2), audioKey (3) }));

    // The hook must go before the store is attached again, or the first recorded call would detach
    // it once more.
    backend.hook = nullptr;
    backend.forget();
    store.setBackend (&backend);
    EXPECT_TRUE (store.persistKeysTo (&backend, keys));
    // Attaching replays nothing, as the chunks were put as coming from disk, so the ten calls all
    // belong to this run: one for each key that is held, none for the absent one.
    EXPECT_EQ (backend.calls().size(), 10u);
}

TEST (ChunkStoreBackend, ContentMarkedPersistedIsNotHandedOverAgain)
{
    ChunkStore store;
    RecordingChunkBackend backend;
    store.setBackend (&backend);
    store.put (makeChunk (audioKey (1), "first"));
    store.put (makeChunk (audioKey (2), "second"));

    // Only the content that was written counts: a key changed meanwhile stays unpersisted.
    store.markPersisted (audioKey (1), hashOf ("first"));
    // The hash does not match what is held under this key, as if the content had changed while the
    // write was under way. The key must stay due for writing, and the equal put below hands it
    // over again.
    store.markPersisted (audioKey (2), hashOf ("older content"));
    // Marking a key the store does not hold must not create an entry; the key list below shows
    // just the two that were put.
    store.markPersisted (audioKey (3), hashOf ("first"));
    backend.forget();

    EXPECT_EQ (store.put (makeChunk (audioKey (1), "first")), Result::unchanged);
    EXPECT_EQ (store.put (makeChunk (audioKey (2), "second")), Result::unchanged);
    EXPECT_EQ (keysOf (backend.calls(), Op::persist), std::vector<Key> { audioKey (2) });
    EXPECT_EQ (store.keys(), (std::vector<Key> { audioKey (1), audioKey (2) }));
    // The back end is declared after the store and so is destroyed before it. Detaching here keeps
    // the store from holding a pointer to a destroyed object.
    store.setBackend (nullptr);
}

TEST (ChunkStoreBackend, ADiscardedPendingClearIsNotReplayed)
{
    ChunkStore store;
    RecordingChunkBackend backend;
    store.put (makeChunk (audioKey (1), "gone"));
    store.clear();
    store.put (makeChunk (audioKey (2), "kept"));
    // Without this, attaching would send a clearAll ahead of the persist call and so delete
    // whatever the back end already held. The chunk put after the clear is still due and gets
    // persisted.
    store.discardPendingClear();

    store.setBackend (&backend);
    EXPECT_EQ (backend.ops(), std::vector<Op> { Op::persist });
    EXPECT_EQ (keysOf (backend.calls(), Op::persist), std::vector<Key> { audioKey (2) });
    store.setBackend (nullptr);
}

TEST (ChunkStoreBackend, BackEndMayCallBackIntoTheStore)
{
    ChunkStore store;
    RecordingChunkBackend backend;
    // Guards against endless recursion: the hook's own store calls lead to further back end calls,
    // which run the hook again while depth is 1 and return at once.
    int depth = 0;
    backend.hook = [&] (const RecordingChunkBackend::Call& call) {
        if (depth > 0)
            return;
        ++depth;
        Chunk out;
        std::vector<ChunkStore::KeyAndHash> keys;
        // These queries run while the store is in the middle of a call to the back end. If it held
        // a lock that cannot be taken again during that call, they would hang or fail here.
        store.listKeys (0, keys);
        store.chunkCount();
        store.totalBytes();
        if (call.op == Op::persist)
        {
            store.get (call.keys.front(), out);
            store.persistKeysTo (&backend, { call.keys.front() });
            // Changing the store from inside the callback is allowed as well. The same key and
            // content are used each time, so the first such put inserts and later ones find equal
            // content unless the key was evicted or cleared.
            store.put (makeChunk (audioKey (77), "from the back end"));
        }
        --depth;
    };
    store.setBackend (&backend);
    store.enableEviction();

    store.put (makeChunk (audioKey (0), "one"));
    store.put (makeChunk (audioKey (0), "two"));
    store.restorePreviousTake (audioKey (0));
    store.put (makeChunk (filePartKey (1, 0), "part"));
    store.removeFileStream (0, 1);
    // Makes the next put evict, so the hook also runs during a removal that the store starts by
    // itself.
    store.setByteBudget (0);
    store.put (makeChunk (audioKey (1), "evicts"));
    store.clear();

    const auto ops = backend.ops();
    EXPECT_EQ (std::count (ops.begin(), ops.end(), Op::clearAll), 1);
    EXPECT_EQ (ops.back(), Op::clearAll);
    // One removal comes from removeFileStream and at least one from eviction. It is a lower bound
    // because the hook's own puts may evict as well. The single clearAll comes last since the hook
    // puts new chunks during persist calls alone.
    EXPECT_GE (std::count (ops.begin(), ops.end(), Op::remove), 2);
}

TEST (ChunkStoreBackend, RestoreWhileDetachedIsReplayed)
{
    ChunkStore store;
    const auto key = audioKey (0);
    store.put (makeChunk (key, "first"), true);
    store.put (makeChunk (key, "second"), true);
    // Both takes are on disk, but their roles have changed: "first" is current again. That counts
    // as something to write, so attaching sends one call with the restored take in front.
    EXPECT_TRUE (store.restorePreviousTake (key));

    RecordingChunkBackend backend;
    store.setBackend (&backend);
    const auto calls = backend.calls();
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].hashes, (std::vector<uint64_t> { hashOf ("first"), hashOf ("second") }));
}

TEST (ChunkStoreBackend, ClearDeletesEverythingPersisted)
{
    ChunkStore store;
    RecordingChunkBackend backend;
    store.setBackend (&backend);
    store.put (makeChunk (audioKey (0), "abc"));
    store.clear();
    // Clearing sends one clearAll and no separate removal for each key.
    EXPECT_EQ (backend.ops(), (std::vector<Op> { Op::persist, Op::clearAll }));
    EXPECT_EQ (store.chunkCount(), 0);
    EXPECT_EQ (store.totalBytes(), 0);
}

//==============================================================================
TEST (ChunkStoreFileParts, ReleasedPartsAreReadBackThroughTheBackEnd)
{
    ChunkStore store;
    const auto onDisk = filePartKey (3, 0);
    const auto notOnDisk = filePartKey (3, 1);
    store.put (makeChunk (onDisk, "xyz"), true);
    store.put (makeChunk (notOnDisk, "kept"));
    store.put (makeChunk (audioKey (0), "audio"), true);

    const auto generation = store.generation();
    // Frees the 3 bytes of "xyz" and nothing else: "kept" is not on disk yet and would be lost,
    // and "audio" is on disk but is not a file part. The second call finds nothing left to free,
    // and 4 + 5 bytes remain counted.
    EXPECT_EQ (store.releaseFilePartData(), 3);
    EXPECT_EQ (store.releaseFilePartData(), 0);
    EXPECT_EQ (store.generation(), generation);
    EXPECT_EQ (store.totalBytes(), 4 + 5);

    std::vector<Chunk> lane;
    // Listing a lane does not fetch released payloads: the part appears with its key and hash but
    // no bytes. A caller has to go by the hash, not by the size, to know that there is content,
    // just as laneHasSound still answers true.
    store.chunksForLane (0, lane, 3, fileKind);
    ASSERT_EQ (lane.size(), 2u);
    EXPECT_EQ (lane[0].data.getSize(), 0u);
    EXPECT_EQ (lane[0].contentHash, hashOf ("xyz"));
    EXPECT_TRUE (store.laneHasSound (0, 3, fileKind));

    Chunk out;
    // With no back end attached there is nowhere to read the bytes from, so get fails instead of
    // returning an empty chunk.
    EXPECT_FALSE (store.get (onDisk, out));

    RecordingChunkBackend backend;
    // Gives the back end its copy directly, because the store regards this part as already on disk
    // and will not send it on attaching.
    backend.persist ({ makeChunk (onDisk, "xyz") });
    store.setBackend (&backend);
    // Clears the call record but not the stored content, which the load below still finds. It also
    // drops the persist of "kept" that attaching caused.
    backend.forget();
    ASSERT_TRUE (store.get (onDisk, out));
    EXPECT_EQ (bytesOf (out), "xyz");
    EXPECT_EQ (backend.ops(), (std::vector<Op> { Op::load }));

    // The same content with its bytes makes the part resident again.
    EXPECT_EQ (store.put (makeChunk (onDisk, "xyz")), Result::unchanged);
    // The put reports unchanged since the hash is the same, but it fills the missing bytes in
    // again: 3 + 4 + 5. The next get is then answered from memory, without a load.
    EXPECT_EQ (store.totalBytes(), 3 + 4 + 5);
    backend.forget();
    EXPECT_EQ (currentBytes (store, onDisk), "xyz");
    EXPECT_TRUE (backend.calls().empty());
}

TEST (ChunkStoreFileParts, APartLeavesMemoryOnceItsContentIsPersisted)
{
    ChunkStore store;
    const auto part = filePartKey (3, 0);
    store.put (makeChunk (part, "part bytes"));
    store.put (makeChunk (audioKey (0), "audio"));

    // The hash is not that of the held content, so the part is not on disk yet and its 10 bytes
    // have to stay.
    store.markPersisted (part, hashOf ("other bytes"));
    EXPECT_EQ (store.totalBytes(), 10 + 5);

    store.markPersisted (part, hashOf ("part bytes"));
    store.markPersisted (audioKey (0), hashOf ("audio"));
    EXPECT_EQ (store.totalBytes(), 5) << "audio stays in memory";

    std::vector<Chunk> lane;
    store.chunksForLane (0, lane, 3, fileKind);
    ASSERT_EQ (lane.size(), 1u);
    EXPECT_EQ (lane[0].data.getSize(), 0u);
    EXPECT_EQ (lane[0].contentHash, hashOf ("part bytes"));
}

TEST (ChunkStoreFileParts, ReleasedTakeIsNeverKeptOrRestoredAsAnEmptyTake)
{
    ChunkStore store;
    const auto key = filePartKey (1, 0);

    // Replaced after release: no empty older take to restore or persist.
    store.put (makeChunk (key, "xyz"), true);
    store.releaseFilePartData();
    // The bytes of "xyz" are gone and no back end is attached to read them back, so the new
    // content replaces the take outright. Keeping it as an older take would let a restore bring
    // back an empty part.
    EXPECT_EQ (store.put (makeChunk (key, "abcd")), Result::replaced);
    EXPECT_EQ (store.takeCount (key), 1);
    EXPECT_EQ (store.totalBytes(), 4);
    EXPECT_FALSE (store.restorePreviousTake (key));

    // Released with an older take in memory: the released take cannot become the older one.
    store.put (makeChunk (key, "newest"), true);
    // Frees the 6 bytes of "newest" and leaves the older take "abcd" alone, which accounts for the
    // 4 bytes below.
    EXPECT_EQ (store.releaseFilePartData(), 6);
    // A swap would move the released take, without bytes, into the older place. The restore is
    // refused and both takes stay as they were.
    EXPECT_FALSE (store.restorePreviousTake (key));
    EXPECT_EQ (store.takeCount (key), 2);
    EXPECT_EQ (store.totalBytes(), 4);
}

TEST (ChunkStoreFileParts, RestoredTakeIsNotReleasedBeforeItIsPersisted)
{
    ChunkStore store;
    const auto key = filePartKey (1, 0);
    store.put (makeChunk (key, "older"));
    store.put (makeChunk (key, "on disk"), true);
    // Now the take "older" is current, and it has not been on disk. The mark that came with "on
    // disk" must not pass to it, or the release below would throw away its only copy.
    ASSERT_TRUE (store.restorePreviousTake (key));
    EXPECT_EQ (store.releaseFilePartData(), 0);
    EXPECT_EQ (currentBytes (store, key), "older");
}

TEST (ChunkStoreFileParts, RemoveFileStreamTakesOnlyThatStreamsParts)
{
    ChunkStore store;
    RecordingChunkBackend backend;
    store.setBackend (&backend);
    // Put from last to first, so the ascending order in the result has to come from the keys and
    // not from the order of storing.
    for (int part = 2; part >= 0; --part)
        store.put (makeChunk (filePartKey (5, part), "55"));
    store.put (makeChunk (filePartKey (6, 0), "666"));
    store.put (makeChunk (filePartKey (5, 0, 1), "peer"));
    // Stream 5 again, but with the audio kind. Together with peer 1's part of the same stream
    // number it shows that peer, stream and kind must all match; "666", "peer" and "audio" remain,
    // 3 + 4 + 5 bytes.
    store.put (makeChunk ({ 0, 5, audioKind, 0, 3840 }, "audio"));
    backend.forget();

    const auto generation = store.generation();
    const std::vector<Key> expected { filePartKey (5, 0), filePartKey (5, 1), filePartKey (5, 2) };
    EXPECT_EQ (store.removeFileStream (0, 5), expected);
    EXPECT_GT (store.generation(), generation);
    EXPECT_EQ (store.totalBytes(), 3 + 4 + 5);
    EXPECT_EQ (store.countFileParts (0, 5), 0u);
    EXPECT_EQ (store.countFileParts (0, 6), 1u);
    EXPECT_EQ (store.countFileParts (1, 5), 1u);
    EXPECT_EQ (keysOf (backend.calls(), Op::remove), expected);

    backend.forget();
    const auto afterRemoval = store.generation();
    // With nothing to remove, neither the generation moves nor an empty remove call goes out.
    EXPECT_TRUE (store.removeFileStream (0, 5).empty());
    EXPECT_EQ (store.generation(), afterRemoval);
    EXPECT_TRUE (backend.calls().empty());
}

TEST (ChunkStoreFileParts, OrphanStreamGoesAfterNinetySecondsAcrossPeers)
{
    ChunkStore store;
    store.put (makeChunk (filePartKey (3, 0), "a"));
    store.put (makeChunk (filePartKey (3, 1), "b"));
    store.put (makeChunk (filePartKey (3, 0, 2), "c"));
    store.put (makeChunk (filePartKey (4, 0), "live"));
    // Stream 4 is live and stream 7 has no parts, so the first call must drop both entries and
    // note just stream 3. Stale times left behind could make a stream go too early if it turned up
    // as an orphan later.
    std::map<uint16_t, int64_t> firstSeen { { 4, 0 }, { 7, 0 } };
    const std::set<uint16_t> live { 4 };
    const int64_t t = 1700000000000;

    EXPECT_TRUE (store.pruneOrphanFileStreams (live, firstSeen, t).empty());
    EXPECT_EQ (firstSeen, (std::map<uint16_t, int64_t> { { 3, t } }));

    const auto generation = store.generation();
    // One millisecond short of the 90 seconds: still kept, and the generation does not move.
    EXPECT_TRUE (store.pruneOrphanFileStreams (live, firstSeen, t + 89999).empty());
    EXPECT_EQ (store.generation(), generation);

    // Orphans are judged by stream number alone, so peer 2's part goes together with those of peer
    // 0. The keys come back in key order, with the lower peer first.
    const std::vector<Key> expected { filePartKey (3, 0), filePartKey (3, 1), filePartKey (3, 0, 2) };
    EXPECT_EQ (store.pruneOrphanFileStreams (live, firstSeen, t + 90000), expected);
    EXPECT_GT (store.generation(), generation);
    EXPECT_TRUE (firstSeen.empty());
    EXPECT_EQ (store.countFileParts (0, 4), 1u);
    EXPECT_EQ (store.totalBytes(), 4);

    RecordingChunkBackend backend;
    store.setBackend (&backend);
    // The pruning happened while detached, so the removals have to be replayed for the files to go
    // as well.
    EXPECT_EQ (keysOf (backend.calls(), Op::remove), expected);
}

TEST (ChunkStoreFileParts, LongOrphanStreamGoesOverSeveralCalls)
{
    ChunkStore store;
    RecordingChunkBackend backend;
    store.setBackend (&backend);
    for (int part = 0; part < 100; ++part)
        store.put (makeChunk (filePartKey (3, part), "p"));
    std::map<uint16_t, int64_t> firstSeen;

    store.pruneOrphanFileStreams ({}, firstSeen, 0);
    // One call removes at most 64 parts, so a stream of 100 takes two calls, 64 and then 36.
    EXPECT_EQ (store.pruneOrphanFileStreams ({}, firstSeen, 90000).size(), 64u);
    // The first-seen time must stay until the last part is gone. If it were erased here, the
    // remaining 36 parts would count as newly seen and wait another 90 seconds.
    EXPECT_EQ (firstSeen, (std::map<uint16_t, int64_t> { { 3, 0 } }));
    EXPECT_EQ (store.countFileParts (0, 3), 36u);

    const auto rest = store.pruneOrphanFileStreams ({}, firstSeen, 90001);
    ASSERT_EQ (rest.size(), 36u);
    EXPECT_EQ (rest.front(), filePartKey (3, 64));
    EXPECT_TRUE (firstSeen.empty());
    EXPECT_EQ (store.chunkCount(), 0);

    std::vector<size_t> removalSizes;
    for (const auto& call : backend.calls())
        if (call.op == Op::remove)
            removalSizes.push_back (call.keys.size());
    // Each pruning call passes its keys on in one removal, not part by part.
    EXPECT_EQ (removalSizes, (std::vector<size_t> { 64, 36 }));
}

//==============================================================================
TEST (ChunkStoreQueries, CoveredTickRangesMergeAudioAndMidiOfAllPeers)
{
    struct Case
    {
        const char* name;
        std::vector<Key> keys;
        std::vector<ChunkStore::TickRange> expected;
    };
    // In the overlap case 0 to 4000 swallows 100 to 200, and 3000 to 5000 extends it to 0 to 5000.
    // In the file case the part's key spans 0 to 1 and would show up as a range if its kind were
    // not skipped; a range that ends at or before its start covers nothing.
    const std::vector<Case> cases {
        { "empty", {}, {} },
        { "touching merge, gaps stay", { { 0, 0, 0, 0, 3840 }, { 0, 0, 0, 3840, 7680 }, { 0, 0, 0, 9600, 11520 } },
          { { 0, 7680 }, { 9600, 11520 } } },
        { "overlap and containment", { { 0, 0, 0, 100, 200 }, { 0, 0, 0, 0, 4000 }, { 0, 0, 0, 3000, 5000 } }, { { 0, 5000 } } },
        { "file parts and empty or inverted ranges", { filePartKey (1, 0), { 0, 0, 0, 500, 100 }, { 0, 0, 0, 7, 7 } }, {} },
        { "peers and kinds", { { 1, 0, audioKind, 0, 960 }, { 0, 3, midiKind, 960, 1920 } }, { { 0, 1920 } } },
        { "negative ticks", { { 0, 0, 0, 0, 960 }, { 0, 0, 0, -960, 0 } }, { { -960, 960 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ChunkStore store;
        for (const auto& key : c.keys)
            store.put (makeChunk (key, "x"));
        EXPECT_EQ (store.coveredTickRanges(), c.expected);
    }
}

TEST (ChunkStoreQueries, LaneHasSoundLooksAtCurrentTakesOfThatLaneOnly)
{
    ChunkStore store;
    // peer 1, stream 0: silence now, audio only in the older take
    store.put (makeChunk (audioKey (0, 1, 0), "sound"));
    // The silence becomes the current take and "sound" the older one, which must not make the lane
    // count as sounding.
    store.put (Chunk::makeSilent (audioKey (0, 1, 0)));
    store.put (Chunk::makeSilent (audioKey (1, 1, 0)));
    // peer 1, stream 1: silence, then sound later in the lane
    store.put (Chunk::makeSilent (audioKey (0, 1, 1)));
    store.put (makeChunk (audioKey (4, 1, 1), "sound"));
    // peer 1, stream 2: a released file part
    store.put (makeChunk (filePartKey (2, 0, 1), "part"), true);
    store.releaseFilePartData();
    // peer 2, stream 3: MIDI with sound beside an audio lane of silence
    store.put (makeChunk ({ 2, 3, midiKind, 0, 960 }, "midi"));
    store.put (Chunk::makeSilent (audioKey (0, 2, 3)));

    struct Case
    {
        uint32_t peer;
        uint16_t stream;
        uint8_t kind;
        bool expected;
    };
    // The cases that expect false include lanes without any chunk and peer 1's stream 0 asked for
    // as MIDI, so a match in peer and stream without the kind is not enough.
    const std::vector<Case> cases {
        { 1, 0, audioKind, false }, { 1, 1, audioKind, true }, { 1, 2, fileKind, true },
        { 2, 3, midiKind, true },   { 2, 3, audioKind, false }, { 1, 3, audioKind, false },
        { 0, 0, audioKind, false }, { 1, 0, midiKind, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (store.laneHasSound (c.peer, c.stream, c.kind), c.expected)
            << "peer " << c.peer << " stream " << c.stream << " kind " << int (c.kind);
}

TEST (ChunkStoreQueries, LaneHasSoundFollowsEveryWayACurrentTakeChanges)
{
    ChunkStore store;
    store.enableEviction();
    // Asks the store anew each time, so the same question can be put after each way of changing
    // the current take.
    const auto sounds = [&] { return store.laneHasSound (1, 0, audioKind); };
    store.put (Chunk::makeSilent (audioKey (0, 1, 0)));
    EXPECT_FALSE (sounds());

    store.put (makeChunk (audioKey (0, 1, 0), "sound")); // replaces the silence
    EXPECT_TRUE (sounds());
    store.put (makeChunk (audioKey (1, 1, 0), "more"));
    // The lane now has silence at index 0 and "more" at index 1. One sounding chunk is enough, so
    // losing the other must not turn the answer to false.
    store.put (Chunk::makeSilent (audioKey (0, 1, 0))); // a deleted take
    EXPECT_TRUE (sounds()) << "the second chunk still sounds";
    store.put (Chunk::makeSilent (audioKey (1, 1, 0)));
    EXPECT_FALSE (sounds());
    ASSERT_TRUE (store.restorePreviousTake (audioKey (1, 1, 0)));
    EXPECT_TRUE (sounds());
    ASSERT_TRUE (store.restorePreviousTake (audioKey (1, 1, 0)));
    EXPECT_FALSE (sounds()) << "a second restore brings the silence back";

    // Brings "sound" back at index 0, so the lane sounds again before the eviction. Otherwise the
    // false expected below would prove nothing.
    ASSERT_TRUE (store.restorePreviousTake (audioKey (0, 1, 0)));
    store.setByteBudget (1); // every chunk but the one just stored is evicted
    store.put (makeChunk (audioKey (5, 2, 0), "elsewhere"));
    EXPECT_FALSE (sounds()) << "evicted with its sound";
    EXPECT_TRUE (store.laneHasSound (2, 0, audioKind));

    // With the budget still at 1, the next put would evict peer 2's chunk, and the last check
    // after the clear would then hold for the wrong reason.
    store.setByteBudget (ChunkStore::defaultByteBudget);
    store.put (makeChunk (audioKey (2, 1, 0), "again"));
    EXPECT_TRUE (sounds());
    store.clear();
    EXPECT_FALSE (sounds());
    EXPECT_FALSE (store.laneHasSound (2, 0, audioKind));
}

TEST (ChunkStoreQueries, ListingsFollowKeyOrderAndCountByKind)
{
    ChunkStore store;
    store.put (makeChunk (audioKey (1, 1), "bb"));
    store.put (makeChunk (audioKey (-1, 1), "a"));
    store.put (makeChunk (audioKey (0, 1, 1), "ccc"));
    store.put (makeChunk (audioKey (0, 2), "other peer"));
    store.put (makeChunk ({ 1, 0, midiKind, 0, 960 }, "mm"));
    store.put (makeChunk ({ 1, 0, midiKind, 0, 960 }, "mmm"));
    store.put (makeChunk (filePartKey (0, 0, 1), "ffff"));
    // A kind outside the three known ones. It is still listed in key order, and bytesByKind counts
    // its 8 bytes with the audio.
    store.put (makeChunk ({ 1, 9, 7, 0, 1 }, "odd kind"));

    // Holds a stale entry to show that the listing replaces it; the lane vector further down
    // starts with three empty chunks for the same reason.
    std::vector<ChunkStore::KeyAndHash> listed { { audioKey (50), 1 } };
    store.listKeys (1, listed);
    // Sorted by peer, stream, kind and then start, so stream 1 follows the MIDI and file keys of
    // stream 0. The replaced MIDI key appears once, with the hash of its current take.
    const std::vector<ChunkStore::KeyAndHash> expected {
        { audioKey (-1, 1), hashOf ("a") },         { audioKey (1, 1), hashOf ("bb") },
        { { 1, 0, midiKind, 0, 960 }, hashOf ("mmm") }, { filePartKey (0, 0, 1), hashOf ("ffff") },
        { audioKey (0, 1, 1), hashOf ("ccc") },     { { 1, 9, 7, 0, 1 }, hashOf ("odd kind") },
    };
    EXPECT_EQ (listed, expected);

    std::vector<Chunk> lane (3);
    store.chunksForLane (1, lane, 0, audioKind);
    ASSERT_EQ (lane.size(), 2u);
    EXPECT_EQ (bytesOf (lane[0]), "a");
    EXPECT_EQ (bytesOf (lane[1]), "bb");

    const auto sums = store.bytesByKind();
    // The sums run over all peers and include older takes: MIDI counts "mm" and "mmm", 2 + 3. That
    // is why the three sums add up to totalBytes.
    EXPECT_EQ (sums.audio, 1u + 2 + 3 + 10 + 8);
    EXPECT_EQ (sums.midi, 2u + 3);
    EXPECT_EQ (sums.file, 4u);
    EXPECT_EQ (int64_t (sums.audio + sums.midi + sums.file), store.totalBytes());
    EXPECT_EQ (store.countFileParts (1, 0), 1u);
}

//==============================================================================
namespace
{
constexpr int64_t block = 4096;

// Sets the silent flag by hand and leaves contentHash as Chunk initialises it, unlike
// Chunk::makeSilent, which the earlier tests use.
Chunk silentChunk (const Key& key)
{
    Chunk chunk;
    chunk.key = key;
    chunk.silent = true;
    return chunk;
}
} // namespace

TEST (ChunkStoreHoldingLimit, TheFootprintOfATakeIsItsFileInWholeBlocks)
{
    struct Case
    {
        size_t dataBytes;
        int64_t footprint;
    };
    // The edge between 4032 and 4033 shows that 64 bytes come on top of the payload: 4032 + 64
    // fills one block exactly and one byte more needs a second. For 100000 bytes that makes
    // 100064, which is over 24 blocks and so takes 25. An empty payload still costs a whole block.
    for (const auto& c : { Case { 0, block }, Case { 4032, block }, Case { 4033, 2 * block }, Case { 100000, 25 * block } })
        EXPECT_EQ (ChunkStore::diskFootprint (makeChunk (audioKey (0), std::string (c.dataBytes, 'x'))), c.footprint)
            << c.dataBytes;
}

TEST (ChunkStoreHoldingLimit, NewKeysPastEitherBoundAreRefusedAndWhatIsHeldStays)
{
    struct Case
    {
        const char* name;
        ChunkStore::HoldingLimit limit;
    };
    // Each case makes one bound tight and leaves the other wide, so the refusal can be traced to
    // keys in the first and to bytes in the second.
    const Case cases[] { { "three keys", { 3, 1 << 30 } }, { "three blocks", { 1000, 3 * block } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ChunkStore store;
        // Silent chunks have no payload but take a block each, so three of them reach either limit
        // exactly. Reaching it is allowed; the fourth key would pass it.
        store.setHoldingLimit (c.limit);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ (store.put (silentChunk (audioKey (i))), Result::inserted);
        const auto generation = store.generation();

        EXPECT_EQ (store.put (silentChunk (audioKey (3))), Result::refusedFull);
        EXPECT_EQ (store.put (makeChunk (audioKey (4), "sound")), Result::refusedFull);
        EXPECT_EQ (store.chunkCount(), 3);
        EXPECT_EQ (store.diskBytes(), 3 * block);
        EXPECT_EQ (store.generation(), generation);

        EXPECT_EQ (store.put (silentChunk (audioKey (1))), Result::unchanged) << "a held key still answers";
        // Content already on disk takes no new room there, so the limit does not apply and the
        // store ends up holding four keys.
        EXPECT_EQ (store.put (silentChunk (audioKey (5)), true), Result::inserted) << "what is on disk is always taken";
        EXPECT_EQ (store.chunkCount(), 4);
    }
}

TEST (ChunkStoreHoldingLimit, AReplacementMayNotGrowTheStorePastItsBytesButMayKeepItsSize)
{
    ChunkStore store;
    store.setHoldingLimit ({ 100, 3 * block });
    ASSERT_EQ (store.put (makeChunk (audioKey (0), "first")), Result::inserted);
    ASSERT_EQ (store.put (makeChunk (audioKey (1), "other")), Result::inserted);

    // The first content becomes the older take: one more block, and the store is at its limit.
    EXPECT_EQ (store.put (makeChunk (audioKey (0), "second")), Result::replaced);
    EXPECT_EQ (store.diskBytes(), 3 * block);

    // Dropping "first" for "third" keeps the size; a take of two blocks would grow it.
    EXPECT_EQ (store.put (makeChunk (audioKey (0), "third")), Result::replaced);
    // At this point "third", "second" and "other" take three blocks. The new take would need two,
    // with "third" kept as the older one and "other" beside it: four blocks against a limit of
    // three. The refusal leaves both takes of the key as they were.
    EXPECT_EQ (store.put (makeChunk (audioKey (0), std::string (5000, 'x'))), Result::refusedFull);
    EXPECT_EQ (currentBytes (store, audioKey (0)), "third");
    EXPECT_EQ (store.takeCount (audioKey (0)), 2);
}

TEST (ChunkStoreHoldingLimit, TheFootprintFollowsEveryWayATakeLeaves)
{
    ChunkStore store;
    store.enableEviction();
    store.put (makeChunk (audioKey (0), std::string (100, 'a')));
    store.put (makeChunk (audioKey (0), std::string (100, 'b')));
    store.put (makeChunk (filePartKey (7, 0), std::string (5000, 'f')));
    // One block for each 100-byte take and two for the 5000-byte part. Older takes count, because
    // they have a place on disk as well.
    EXPECT_EQ (store.diskBytes(), 4 * block);

    store.markPersisted (filePartKey (7, 0), hashOf (std::string (5000, 'f')));
    store.releaseFilePartData();
    EXPECT_EQ (store.diskBytes(), 4 * block) << "a released part's file is still on disk";

    // Swapping the takes changes which one is current, not what is stored, so the footprint stays
    // the same.
    ASSERT_TRUE (store.restorePreviousTake (audioKey (0)));
    EXPECT_EQ (store.diskBytes(), 4 * block);

    EXPECT_EQ (store.removeFileStream (0, 7).size(), 1u);
    EXPECT_EQ (store.diskBytes(), 2 * block);

    // The two older takes hold 200 bytes and the new chunk adds 200, which is 400 against 300.
    // Index 0 goes with both of its takes, leaving one entry of a single block.
    store.setByteBudget (300);
    store.put (makeChunk (audioKey (1), std::string (200, 'c'))); // over the byte budget: the oldest goes
    EXPECT_EQ (store.chunkCount(), 1);
    EXPECT_EQ (store.diskBytes(), block);

    store.clear();
    EXPECT_EQ (store.diskBytes(), 0);
}

TEST (ChunkStoreLanes, TheChunkHeadersOfALaneLeaveOutItsSilenceMarkersOtherLanesAndPayloads)
{
    ChunkStore store;
    store.put (makeChunk (audioKey (0, 1), "a"));
    store.put (silentChunk (audioKey (1, 1)));
    store.put (makeChunk (audioKey (2, 1), "c"));
    store.put (makeChunk (audioKey (0, 1, 3), "other stream"));
    store.put (makeChunk (audioKey (0, 2), "other peer"));

    // Filled with a stale chunk to show that the call replaces the vector's content; the last
    // check shows that a lane of nothing but silence empties it.
    std::vector<Chunk> sounding { makeChunk (audioKey (9), "stale") };
    store.chunkHeadersForLane (1, sounding, 0, audioKind);
    ASSERT_EQ (sounding.size(), 2u);
    EXPECT_EQ (sounding[0].key, audioKey (0, 1));
    EXPECT_EQ (sounding[1].key, audioKey (2, 1));
    Chunk stored;
    ASSERT_TRUE (store.get (audioKey (0, 1), stored));
    // The header carries the hash of the stored take, so a caller can tell which content it stands
    // for without having the bytes.
    EXPECT_EQ (sounding[0].contentHash, stored.contentHash);
    EXPECT_TRUE (bytesOf (sounding[0]).empty()) << "headers carry no payload";

    store.put (silentChunk (audioKey (0, 1, 5)));
    store.chunkHeadersForLane (1, sounding, 5, audioKind);
    EXPECT_TRUE (sounding.empty());
}

namespace
{
/** A disk that hands back other bytes than it was given, or none. */
class UnfaithfulBackend final : public RecordingChunkBackend
{
public:
    // True makes load succeed with wrong bytes; false makes it fail outright, even for a key the
    // back end holds.
    bool corrupts = true;

    bool load (const Key& key, Chunk& out) override
    {
        // Goes through the base class first, so the load is still recorded and a key that was not
        // persisted fails as usual.
        if (! RecordingChunkBackend::load (key, out))
            return false;
        if (! corrupts)
            return false;
        // makeChunk gives the wrong bytes a matching hash, so the chunk looks consistent in
        // itself. The store can notice the swap just by comparing with the hash it keeps for the
        // take.
        out = makeChunk (key, "other bytes");
        return true;
    }
};

size_t loadsOf (const RecordingChunkBackend& backend)
{
    return keysOf (backend.calls(), Op::load).size();
}
} // namespace

TEST (ChunkStoreResidence, ATwentyMinuteLaneStaysWithinItsBudgetAndReadsBackWhatWasStored)
{
    // A peer's lane of 600 chunks of 2 s at 25 kB/s: 30 MB on disk against a peer's 16 MiB.
    constexpr int chunks = 600;
    constexpr size_t chunkBytes = 50000;
    const auto budget = PeerSlots::residentAudioBudget;
    std::vector<std::string> contents;
    std::vector<uint64_t> hashes;
    for (int i = 0; i <= chunks; ++i)
    {
        // The fill letter repeats after 26 chunks, so the first 8 characters are overwritten with
        // a number, which has eight digits for every index used. That makes each content and hash
        // distinct, so a mix-up of two chunks would show. The loop runs one past the lane for the
        // extra chunk put at the end.
        contents.push_back (std::string (chunkBytes, (char) ('a' + i % 26)).replace (0, 8, std::to_string (10000000 + i)));
        hashes.push_back (hashOf (contents.back()));
    }
    const auto content = [&] (int index) -> const std::string& { return contents[(size_t) index]; };

    ChunkStore store;
    RecordingChunkBackend backend;
    store.setBackend (&backend);
    store.setResidentBudget (budget);

    for (int i = 0; i < chunks; ++i)
    {
        store.put (makeChunk (audioKey (i, 1), content (i)));
        // A take may leave memory once it is reported as written, so marking follows directly
        // after each put. Otherwise the takes would pile up and the check below would fail.
        store.markPersisted (audioKey (i, 1), hashes[(size_t) i]);
        ASSERT_LE (store.residentBytes(), budget) << "after chunk " << i;
    }
    // 600 times 50000 bytes: totalBytes goes on counting takes whose bytes have left memory, and
    // residentBytes is the figure the budget bounds.
    EXPECT_EQ (store.totalBytes(), (int64_t) (chunks * chunkBytes)) << "the cache still counts every take it holds";

    // The most recently used stay; the least recently used left first.
    Chunk out;
    EXPECT_EQ (store.read (audioKey (chunks - 1, 1), hashes[chunks - 1], out), ChunkStore::ReadResult::found);
    EXPECT_EQ (loadsOf (backend), 0u);
    // The first chunk was used longest ago and has left memory, so this read costs exactly one
    // load, while the newest one above needed none.
    EXPECT_EQ (store.read (audioKey (0, 1), hashes[0], out), ChunkStore::ReadResult::found);
    EXPECT_EQ (loadsOf (backend), 1u);

    // Played through from the start: every take comes back as it was stored, and memory does not grow.
    for (int i = 0; i < chunks; ++i)
    {
        // read is told the expected hash and returns found just for a take with that content, so a
        // caller cannot get a newer take by mistake.
        ASSERT_EQ (store.read (audioKey (i, 1), hashes[(size_t) i], out), ChunkStore::ReadResult::found);
        ASSERT_EQ (bytesOf (out), content (i)) << "chunk " << i;
    }
    EXPECT_LE (store.residentBytes(), budget);
    // The key is held, but under other content, which read reports as absent and not as
    // unreadable.
    EXPECT_EQ (store.read (audioKey (3, 1), hashOf ("not this take"), out), ChunkStore::ReadResult::absent);

    // A take the disk does not hold yet never leaves, whatever the budget.
    store.put (makeChunk (audioKey (chunks, 1), content (chunks)));
    store.setResidentBudget (0);
    // The last take went to the back end but was not marked as persisted, so its 50000 bytes stay
    // even at a budget of 0, while the marked ones have all left.
    EXPECT_EQ (store.residentBytes(), (int64_t) chunkBytes);
    EXPECT_EQ (currentBytes (store, audioKey (chunks, 1)), content (chunks));
    EXPECT_EQ (store.readBackFailures(), 0u);
    store.setBackend (nullptr);
}

TEST (ChunkStoreResidence, AReleasedTakeIsReadBackOnlyAsItsOwnContentAndKeptAsTheOlderTake)
{
    UnfaithfulBackend backend;
    ChunkStore store;
    store.setBackend (&backend);
    // At a budget of 0 a take leaves memory as soon as it is marked persisted, so the reads below
    // depend on the disk.
    store.setResidentBudget (0);
    store.put (makeChunk (audioKey (1), "first take"));
    store.markPersisted (audioKey (1), hashOf ("first take"));
    ASSERT_EQ (store.residentBytes(), 0);

    // Other bytes from the disk never pass for the take, nor does a failed read.
    Chunk out;
    EXPECT_EQ (store.read (audioKey (1), hashOf ("first take"), out), ChunkStore::ReadResult::unreadable);
    EXPECT_FALSE (store.get (audioKey (1), out));
    backend.corrupts = false;
    EXPECT_EQ (store.read (audioKey (1), hashOf ("first take"), out), ChunkStore::ReadResult::unreadable);
    // Two failed reads and the failed get in between add up to three. The failures are counted,
    // but the entry is kept, since a later attempt might succeed.
    EXPECT_EQ (store.readBackFailures(), 3u);
    EXPECT_EQ (store.takeCount (audioKey (1)), 1) << "what cannot be read is still held on disk";

    // A new take over a released one that reads back keeps it to restore.
    ChunkStore faithful;
    RecordingChunkBackend disk;
    faithful.setBackend (&disk);
    faithful.setResidentBudget (0);
    faithful.put (makeChunk (audioKey (1), "first take"));
    faithful.markPersisted (audioKey (1), hashOf ("first take"));
    ASSERT_EQ (faithful.residentBytes(), 0);
    // The bytes of "first take" have left memory, so to keep it as the older take the store has to
    // load it back. Without a back end the older take would be lost, as the file part test above
    // shows.
    faithful.put (makeChunk (audioKey (1), "second take"));
    EXPECT_EQ (faithful.takeCount (audioKey (1)), 2);
    EXPECT_TRUE (faithful.restorePreviousTake (audioKey (1)));
    EXPECT_EQ (currentBytes (faithful, audioKey (1)), "first take");
    // After the restore "second take" is the older one. Asked for by its hash and with the last
    // argument set, read still returns it, although it is not the current take.
    EXPECT_EQ (faithful.read (audioKey (1), hashOf ("second take"), out, true), ChunkStore::ReadResult::found);
    EXPECT_EQ (bytesOf (out), "second take");
    faithful.setBackend (nullptr);
    store.setBackend (nullptr);
}
