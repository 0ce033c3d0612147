/*
 * Cuts files into parts held in a ChunkStore, then rebuilds them with writeReceivedFile and checks
 * the bytes, the refusals and what is left on disk. SharedFile does the sending half: random bytes
 * go to a scratch file, splitFileIntoParts fills the store, and the resulting offer describes the
 * file. The receiving half fetches parts through a FilePartSource callback, so a test can put its
 * own function between store and writer and change what comes out. The split has to come first,
 * since the writer checks the parts against its offer.
 */
#include <engine/chunks/ChunkStore.h>
#include <engine/hub/FileParts.h>

#include <ScratchFolder.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace gantrook::rewrite::engine;

namespace
{
// The same seed gives the same bytes on every run, so a failing case can be repeated. Different
// seeds keep old and new file contents apart within one test.
juce::MemoryBlock randomBytes (size_t size, int64_t seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), size);
    return block;
}

juce::File writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // These are EXPECT checks because gtest's ASSERT macros return nothing and so cannot be used
    // in a function that returns a value.
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    return file;
}

FilePartSource storeSource (ChunkStore& store)
{
    // The callback holds the store by reference, so the store must outlive it.
    return [&store] (const Chunk::Key& key, Chunk& out) { return store.get (key, out); };
}

/** Shares a file into a store, so each case can spoil one part on its way to the writer. */
struct SharedFile
{
    ScratchFolder scratch;
    ChunkStore store;
    juce::MemoryBlock bytes;
    FileOffer offer;

    explicit SharedFile (size_t size)
    {
        bytes = randomBytes (size, (int64_t) size);
        // The file id 9 is also the stream in the keys of the stored parts, which is how the tests
        // below look them up.
        const auto result = splitFileIntoParts (writeFile (scratch / "take 3.wav", bytes), store, 9);
        EXPECT_TRUE (result.ok) << result.error;
        offer = result.offer;
    }

    // The target shares the source's name but sits in a subfolder, so writing it can never touch
    // the source file.
    juce::File target() const { return scratch / "out/take 3.wav"; }
    juce::File temporary() const { return scratch / "out/take 3.wav.gkpart"; }
};
} // namespace

TEST (FileParts, SplitCutsTheFileIntoProvenParts)
{
    struct Case
    {
        size_t size;
        int32_t parts;
        size_t lastPart;
    };
    // The sizes sit on both sides of the 131072-byte part limit: 131072 bytes still fit one part,
    // and one byte more starts a second part holding just that byte. 400000 bytes make three full
    // parts, 393216 bytes, and a last one of 6784.
    for (const auto& c : { Case { 1, 1, 1 }, Case { 131072, 1, 131072 }, Case { 131073, 2, 1 }, Case { 400000, 4, 6784 } })
    {
        SharedFile shared (c.size);
        EXPECT_EQ (shared.offer.parts, c.parts);
        EXPECT_EQ (shared.offer.size, (int64_t) c.size);
        EXPECT_EQ (shared.offer.name, "take 3.wav");
        EXPECT_EQ (shared.offer.contentHash, ContentHash::of (shared.bytes.getData(), c.size));
        EXPECT_EQ (shared.store.countFileParts (0, 9), (uint32_t) c.parts);

        Chunk last;
        // A part's key runs from its index to the index plus one, so the last of four parts is
        // asked for as 3 and 4.
        ASSERT_TRUE (shared.store.get (Chunk::Key (0, 9, 2, c.parts - 1, c.parts), last));
        EXPECT_EQ (last.data.getSize(), c.lastPart);
        EXPECT_EQ (last.contentHash, ContentHash::of (last.data.getData(), last.data.getSize()));
    }
}

TEST (FileParts, SplitRefusesWhatCannotBeShared)
{
    ScratchFolder scratch;
    ChunkStore store;
    const auto present = writeFile (scratch / "a.bin", randomBytes (10, 1));
    const auto empty = scratch / "empty.bin";
    ASSERT_TRUE (empty.create());
    const auto overCap = scratch / "big.bin";
    {
        juce::FileOutputStream out (overCap);
        ASSERT_TRUE (out.openedOk());
        // Writing one byte at offset maxBytes makes the file exactly one byte longer than the cap,
        // without writing everything before it. The enclosing block closes the stream before the
        // split reads the file.
        ASSERT_TRUE (out.setPosition (FileOffer::maxBytes));
        ASSERT_TRUE (out.writeByte (1));
    }

    struct Case
    {
        juce::File file;
        uint16_t id;
        const char* error;
    };
    for (const auto& c : { Case { present, 0, "internal: file stream id 0" }, Case { scratch / "missing.bin", 1, "File not found" },
                           Case { scratch.path(), 1, "File not found" }, Case { juce::File(), 1, "File not found" },
                           Case { empty, 1, "File is empty" }, Case { overCap, 1, "File is larger than the 256 MB cap" } })
    {
        const auto result = splitFileIntoParts (c.file, store, c.id);
        EXPECT_FALSE (result.ok) << c.error;
        EXPECT_EQ (result.error, c.error);
        // A refusal must hand back a default offer, so no caller can pass on a half-filled one.
        EXPECT_EQ (result.offer, FileOffer());
    }
    // All cases share this store, so a count of zero shows that none of the refusals left parts
    // behind.
    EXPECT_EQ (store.chunkCount(), 0);
}

TEST (FileParts, SplitReportsAFullStoreInsteadOfAnIncompleteOffer)
{
    ScratchFolder scratch;
    ChunkStore store;
    // 400000 bytes need four parts but the first limit is 2, so the store runs full in the middle
    // of the split. The second limit is set too high to matter.
    store.setHoldingLimit ({ 2, std::numeric_limits<int64_t>::max() });
    const auto result = splitFileIntoParts (writeFile (scratch / "a.bin", randomBytes (400000, 2)), store, 3);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "File could not be stored (storage limit reached)");
}

TEST (FileParts, WritesAVerifiedFileAndReplacesAnOldOne)
{
    SharedFile shared (300000);
    // Five old bytes stand in the target first, so the comparison below fails if the new content
    // is appended or the old file is kept.
    writeFile (shared.target(), randomBytes (5, 5));

    ASSERT_EQ (writeReceivedFile (storeSource (shared.store), 0, shared.offer, shared.target()), receivedFileWritten);
    juce::MemoryBlock written;
    ASSERT_TRUE (shared.target().loadFileAsData (written));
    EXPECT_EQ (written, shared.bytes);
    EXPECT_FALSE (shared.temporary().exists());
}

TEST (FileParts, RefusesSpoiledPartsAndLeavesTheTargetAsItWas)
{
    using Spoil = std::function<bool (const Chunk::Key&, Chunk&)>;
    struct Case
    {
        const char* what;
        int expected;
        // The table is built before any store exists, as each case gets its own SharedFile in the
        // loop. A case therefore holds a function that makes the source once its store is known.
        std::function<Spoil (ChunkStore&)> source;
        std::function<void (FileOffer&)> changeOffer;
    };

    // Builds a source that passes every part through unchanged except the one at the given index.
    // The index and the spoiling function are captured by value because they are used long after
    // this call has returned.
    const auto spoilPart = [] (int32_t index, std::function<void (const Chunk::Key&, Chunk&, ChunkStore&)> spoil)
    {
        return [index, spoil] (ChunkStore& store) -> Spoil
        {
            return [&store, index, spoil] (const Chunk::Key& key, Chunk& out)
            {
                if (! store.get (key, out))
                    return false;
                if (key.tickStart == index)
                    spoil (key, out, store);
                return true;
            };
        };
    };
    const auto plain = [] (ChunkStore& store) -> Spoil { return [&store] (const Chunk::Key& k, Chunk& c) { return store.get (k, c); }; };
    const auto keepOffer = [] (FileOffer&) {};

    // The offer cases change the description and leave the parts alone. With 300000 bytes in three
    // parts, taking one off the size still calls for three parts, so the part count alone cannot
    // show that lie. Raising size and parts together keeps the two in step with each other but not
    // with what was stored.
    const std::vector<Case> cases {
        { "a missing part", receivedFilePartMissing,
          [] (ChunkStore& store) -> Spoil { return [&store] (const Chunk::Key& k, Chunk& c) { return k.tickStart != 1 && store.get (k, c); }; },
          keepOffer },
        { "a byte flipped, hash kept", receivedFileInvalid,
          spoilPart (1, [] (const Chunk::Key&, Chunk& c, ChunkStore&) { static_cast<uint8_t*> (c.data.getData())[7] ^= 1; }), keepOffer },
        { "a byte flipped, hash redone", receivedFileInvalid,
          spoilPart (1, [] (const Chunk::Key&, Chunk& c, ChunkStore&) {
              static_cast<uint8_t*> (c.data.getData())[7] ^= 1;
              // The part now agrees with its own hash, which leaves the offer's hash over the
              // whole file to reveal the changed byte.
              c.contentHash = ContentHash::of (c.data.getData(), c.data.getSize());
          }), keepOffer },
        { "a part one byte short", receivedFileInvalid,
          spoilPart (2, [] (const Chunk::Key&, Chunk& c, ChunkStore&) {
              // Part 2 is the last one, so it shrinks from 37856 to 37855 bytes while its hash is
              // made to fit again.
              c.data.setSize (c.data.getSize() - 1);
              c.contentHash = ContentHash::of (c.data.getData(), c.data.getSize());
          }), keepOffer },
        { "part 0 duplicated in place of part 1", receivedFileInvalid,
          spoilPart (1, [] (const Chunk::Key& k, Chunk& c, ChunkStore& s) {
              s.get (Chunk::Key (k.peer, k.stream, k.kind, 0, 1), c);
              // Putting the requested key back makes part 0's bytes pass for part 1, with a
              // fitting length and hash. Without this line the case would be the same as the next
              // one, where the key gives it away.
              c.key = k;
          }), keepOffer },
        { "a part under another key", receivedFileInvalid,
          spoilPart (1, [] (const Chunk::Key& k, Chunk& c, ChunkStore& s) { s.get (Chunk::Key (k.peer, k.stream, k.kind, 0, 1), c); }),
          keepOffer },
        { "a silence marker", receivedFileInvalid, spoilPart (0, [] (const Chunk::Key& k, Chunk& c, ChunkStore&) { c = Chunk::makeSilent (k); }),
          keepOffer },
        { "an offer whose size lies", receivedFileInvalid, plain, [] (FileOffer& o) { o.size -= 1; } },
        { "an offer whose size and parts lie", receivedFileInvalid, plain,
          [] (FileOffer& o) { o.size += FileOffer::partBytes; o.parts += 1; } },
        { "an offer whose hash lies", receivedFileInvalid, plain, [] (FileOffer& o) { o.contentHash ^= 1; } },
        { "an offer of stream 0", receivedFileInvalid, plain, [] (FileOffer& o) { o.id = 0; } },
    };

    for (const auto& c : cases)
    {
        SharedFile shared (300000);
        const auto old = randomBytes (11, 11);
        writeFile (shared.target(), old);
        auto offer = shared.offer;
        c.changeOffer (offer);

        juce::String reason;
        EXPECT_EQ (writeReceivedFile (c.source (shared.store), 0, offer, shared.target(), &reason), c.expected) << c.what;
        EXPECT_TRUE (reason.isNotEmpty()) << c.what;

        juce::MemoryBlock kept;
        ASSERT_TRUE (shared.target().loadFileAsData (kept)) << c.what;
        // The old file must survive every refusal, so the writer may not touch the target before
        // the new content is proven.
        EXPECT_EQ (kept, old) << c.what;
        EXPECT_FALSE (shared.temporary().exists()) << c.what;
    }
}

TEST (FileParts, AFailedWriteLeavesNoFileBehind)
{
    SharedFile shared (200000);
    // A folder stands where the file should go, so the parts are all good and only the final
    // placing can fail.
    const auto folderInTheWay = shared.target();
    ASSERT_TRUE (folderInTheWay.createDirectory());
    EXPECT_EQ (writeReceivedFile (storeSource (shared.store), 0, shared.offer, folderInTheWay), receivedFileNotWritten);
    EXPECT_TRUE (folderInTheWay.isDirectory());

    // Here the parent of the target is a plain file, so no folder can be made for it.
    const auto fileAsFolder = writeFile (shared.scratch / "plain", randomBytes (3, 3));
    EXPECT_EQ (writeReceivedFile (storeSource (shared.store), 0, shared.offer, fileAsFolder.getChildFile ("x.wav")),
              receivedFileNotWritten);

    SharedFile missing (200000);
    EXPECT_EQ (writeReceivedFile ([] (const Chunk::Key&, Chunk&) { return false; }, 0, missing.offer, missing.target()),
              receivedFilePartMissing);
    EXPECT_FALSE (missing.target().exists());
    EXPECT_FALSE (missing.temporary().exists());
}
