/*
 * Checks how a folder of chunk files is loaded into a ChunkStore through a ChunkDiskStore, and
 * what is left on disk afterwards. Tests lay out files by hand or through a first store, load the
 * folder, then compare the store's takes, the scan line in the log and the files themselves.
 * Loading also attaches the disk store as the store's backend, so later puts reach the folder in
 * the background. For that reason waitIdle() comes before looking at written files, and the
 * backend is detached before the disk store is destroyed. The last test runs several folders
 * through CacheLoader.
 */
#include <engine/cache/CacheFolderScan.h>
#include <engine/cache/CacheLoader.h>
#include <engine/cache/ChunkCacheFile.h>
#include <engine/cache/ChunkDiskStore.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/chunks/ChunkPayload.h>
#include <engine/chunks/WireProtocol.h>

#include "CacheTestChunks.h"
#include "ScratchFolder.h"
#include "SignalMeasure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

using namespace gantrook::rewrite::engine;
using namespace cache_test;

namespace
{
// Builds a cache file in memory: the header for the record, then the record itself. The format
// version sits in byte 4 and is patched in last, so a test can ask for another version around an
// otherwise correct record; 3 is the one that loads.
juce::MemoryBlock imageOf (const Chunk& chunk, uint8_t version = 3)
{
    const auto record = chunk.silent ? WireProtocol::encodeSilence (chunk.key) : WireProtocol::encodeChunk (chunk);
    const auto header = ChunkCacheFile::headerFor (record.getData(), record.getSize());
    juce::MemoryBlock image (header.data(), header.size());
    image.append (record.getData(), record.getSize());
    image[4] = static_cast<char> (version);
    return image;
}

// GoogleTest's ASSERT macros need a void function, and a failure returns from this helper only,
// not from the test that called it.
void writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

// Goes past the disk store's own writing, so a test can choose take numbers and file order freely.
void writeTake (const juce::File& folder, const Chunk& chunk, int32_t take)
{
    writeFile (ChunkDiskStore::takePath (folder, chunk.key, take), imageOf (chunk));
}

// A file that is missing gives an empty block, which then fails the comparison with the expected
// bytes.
juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Gives 0 when the key has no chunk, so a lost chunk shows up as a wrong hash.
uint64_t currentHash (ChunkStore& store, const Key& key)
{
    Chunk out;
    return store.get (key, out) ? out.contentHash : 0;
}

/** A store loaded from a folder through its own disk store, detached again at the end. */
struct Loaded
{
    // Members are destroyed in reverse order: the disk store goes first, while the store and the
    // log it writes to still exist.
    CapturedLog log;
    ChunkStore store;
    ChunkDiskStore disk { log.sink() };
    int64_t released = 0;

    // An override of 0 or more files all records under that peer number, whatever peer they name;
    // -1 keeps the records' own keys.
    Loaded (const juce::File& folder, int32_t peerOverride = -1, bool recheckSilence = false)
    {
        released = disk.loadInto (store, folder, peerOverride, recheckSilence);
    }

    ~Loaded()
    {
        // Detach first, so that the store no longer hands work to a disk store that is stopping.
        store.setBackend (nullptr);
        disk.stop();
    }

    std::string scanLine() const
    {
        // Exactly one scan line is expected per load. Otherwise the text returned states the
        // number found, so the comparison fails with a useful message.
        const auto lines = log.containing ("scan done");
        return lines.size() == 1 ? lines.front() : "<" + std::to_string (lines.size()) + " scan lines>";
    }
};

// Takes count the loaded files and keys the distinct chunks, so three takes of one key give
// takes=3 keys=1. Skipped and quarantined files are in neither number.
std::string expectedScanLine (const juce::File& folder, int takes, int keys, int legacy, int quarantined)
{
    return "ChunkDiskStore::loadInto scan done: " + folder.getFullPathName().toStdString() + " takes=" + std::to_string (takes)
         + " keys=" + std::to_string (keys) + " legacySkipped=" + std::to_string (legacy)
         + " quarantined=" + std::to_string (quarantined);
}

/** An audio chunk whose 40 packets are Opus frames of digital silence. */
Chunk silentOpusChunk (const Key& key)
{
    auto payload = ChunkPayload::create (0);
    EXPECT_TRUE (payload->prepare());
    // 960 samples per packet times 40 packets, in two channels. The chunk is not marked silent and
    // carries the hash of its encoded bytes, so only decoding can tell that it holds silence.
    juce::AudioBuffer<float> zeros (2, 40 * 960);
    zeros.clear();
    ChunkPayload::EncodeResult encoded;
    EXPECT_TRUE (payload->encode (zeros, zeros.getNumSamples(), encoded));
    Chunk chunk;
    chunk.key = key;
    chunk.data = encoded.data;
    chunk.count = encoded.count;
    chunk.contentHash = encoded.contentHash;
    return chunk;
}
} // namespace

TEST (CacheFolderLoad, TakesWrittenThroughTheDiskStoreComeBackWithTheirOlderTakes)
{
    ScratchFolder scratch;
    const auto folder = ownCacheFolder (scratch.path());
    std::map<Key, std::vector<uint64_t>> expected; // current hash, then the older take's

    {
        // The inner scope ends the writer, and with it its disk store, before the reader opens the
        // same folder.
        Loaded writer (folder);
        for (int i = 0; i < 20; ++i)
            writer.store.put (audioChunk (audioKey (i), uint32_t (i)));
        // A second put under a key turns the earlier content into its older take. Keys 0 to 9 get
        // two takes this way, and key 15 gets its second from the silence below.
        for (int i = 0; i < 10; ++i)
            writer.store.put (audioChunk (audioKey (i), uint32_t (100 + i)));
        writer.store.put (Chunk::makeSilent (audioKey (15)));
        writer.store.put (filePartChunk (filePartKey (4, 0), std::string (3000, 'p')));
        // Writes happen in the background; without this wait the reader could find files missing.
        writer.disk.waitIdle();

        for (int i = 0; i < 20; ++i)
        {
            auto& takes = expected[audioKey (i)];
            takes.push_back (currentHash (writer.store, audioKey (i)));
            // The older take is no longer current, so its hash comes from building the same chunk
            // again with its first seed.
            if (writer.store.takeCount (audioKey (i)) == 2)
                takes.push_back (audioChunk (audioKey (i), uint32_t (i)).contentHash);
        }
    }

    Loaded reader (folder);
    // 20 first takes, 10 second takes, 1 silence and 1 file part make 32 takes; 20 audio keys and
    // the part make 21 keys.
    EXPECT_EQ (reader.scanLine(), expectedScanLine (folder, 32, 21, 0, 0));
    EXPECT_EQ (reader.store.chunkCount(), 21);
    EXPECT_EQ (currentHash (reader.store, audioKey (15)), ContentHash::silenceMarker);

    for (const auto& [key, takes] : expected)
    {
        SCOPED_TRACE (key.tickStart);
        EXPECT_EQ (currentHash (reader.store, key), takes.front());
        ASSERT_EQ (reader.store.takeCount (key), int32_t (takes.size()));
        if (takes.size() == 2)
        {
            // Restoring makes the older take current, which proves that its content was loaded and
            // not just counted.
            ASSERT_TRUE (reader.store.restorePreviousTake (key));
            EXPECT_EQ (currentHash (reader.store, key), takes.back());
        }
    }

    // The file part is on disk, so it left memory at once and is read back on demand.
    EXPECT_EQ (reader.released, 3000);
    Chunk part;
    ASSERT_TRUE (reader.store.get (filePartKey (4, 0), part));
    EXPECT_EQ (bytesOf (part.data), std::string (3000, 'p'));
}

TEST (CacheFolderLoad, TheHighestNumberedTakeIsPutFirstAndStaysOnDisk)
{
    ScratchFolder scratch;
    // Take 0 is the current one and higher numbers are older. Putting 2, then 1, then 0 leaves 0
    // on top with 1 right behind it. The files are written in the order 1, 0, 2, so the result
    // can't come from the order of writing.
    const auto t0 = audioChunk (audioKey (1), 10), t1 = audioChunk (audioKey (1), 11), t2 = audioChunk (audioKey (1), 12);
    writeTake (scratch.path(), t1, 1);
    writeTake (scratch.path(), t0, 0);
    writeTake (scratch.path(), t2, 2);

    Loaded loaded (scratch.path());
    EXPECT_EQ (loaded.scanLine(), expectedScanLine (scratch.path(), 3, 1, 0, 0));
    EXPECT_EQ (currentHash (loaded.store, t0.key), t0.contentHash);
    ASSERT_TRUE (loaded.store.restorePreviousTake (t0.key));
    EXPECT_EQ (currentHash (loaded.store, t0.key), t1.contentHash);
    EXPECT_TRUE (ChunkDiskStore::takePath (scratch.path(), t0.key, 2).existsAsFile());
}

TEST (CacheFolderLoad, FilesOfAnotherFormatVersionAreCountedAndLeftAlone)
{
    ScratchFolder scratch;
    const auto valid = audioChunk (audioKey (1), 1);
    writeTake (scratch.path(), valid, 0);
    const auto legacyFile = ChunkDiskStore::takePath (scratch.path(), audioKey (2), 0);
    const auto legacyImage = imageOf (audioChunk (audioKey (2), 2), 1);
    writeFile (legacyFile, legacyImage);
    // The name says v1 while the header says 4. It is skipped like the version 1 file, so versions
    // on both sides of the current one are left in place.
    writeFile (scratch / "0_0_0_0_1.v1.gkchunk", imageOf (audioChunk (audioKey (3), 3), 4));

    Loaded loaded (scratch.path());
    EXPECT_EQ (loaded.scanLine(), expectedScanLine (scratch.path(), 1, 1, 2, 0));
    // Byte for byte the same: skipping must neither rewrite the file nor move it.
    EXPECT_EQ (contentsOf (legacyFile), legacyImage);
    EXPECT_TRUE ((scratch / "0_0_0_0_1.v1.gkchunk").existsAsFile());
}

TEST (CacheFolderLoad, DamagedFilesGoToQuarantineWithTheirReasonAndTheRestLoad)
{
    ScratchFolder scratch;
    const auto folder = scratch.path();
    for (int i = 0; i < 3; ++i)
        writeTake (folder, audioChunk (audioKey (i), uint32_t (i)), 0);

    const auto good = imageOf (audioChunk (audioKey (9), 9));
    auto truncated = good;
    // Cuts the end off the record while the header still describes the whole of it, so the
    // checksum no longer fits.
    truncated.setSize (good.getSize() - 7);
    auto badMagic = good;
    badMagic[0] = 'Z';
    auto badChecksum = good;
    badChecksum[12] = static_cast<char> (badChecksum[12] ^ 0x10);
    // A correct header around a record of the wrong kind: it passes the header's checks and fails
    // only when read as a chunk.
    const auto offerRecord = WireProtocol::encodeIndexOffer ({});
    const auto offerHeader = ChunkCacheFile::headerFor (offerRecord.getData(), offerRecord.getSize());
    juce::MemoryBlock badRecord (offerHeader.data(), offerHeader.size());
    badRecord.append (offerRecord.getData(), offerRecord.getSize());
    // One byte over the limit, zero filled, with a valid image at the front, so that the size is
    // the only thing wrong.
    juce::MemoryBlock oversized (size_t (ChunkCacheFile::maxFileBytes + 1), true);
    oversized.copyFrom (good.getData(), 0, good.getSize());

    const auto emptyHeader = ChunkCacheFile::headerFor (nullptr, 0);

    // Maps each file name to its bytes and to the reason the log must give. The last entry has
    // version 0, which counts as damage, unlike versions 1 and 4, which are skipped.
    const std::map<std::string, std::pair<juce::MemoryBlock, std::string>> damaged {
        { "0_0_0_100_200.gkchunk", { truncated, "checksum mismatch" } },
        { "0_0_0_150_200.gkchunk", { juce::MemoryBlock (good.getData(), 8), "truncated header" } },
        { "0_0_0_200_300.gkchunk", { badMagic, "not a chunk cache file" } },
        { "0_0_0_300_400.gkchunk", { badChecksum, "checksum mismatch" } },
        { "0_0_0_400_500.gkchunk", { badRecord, "bad record" } },
        { "0_0_0_500_600.gkchunk", { juce::MemoryBlock (emptyHeader.data(), emptyHeader.size()), "empty record" } },
        { "0_0_0_600_700.gkchunk", { oversized, "size out of range" } },
        { "0_0_0_700_800.v1.gkchunk", { imageOf (audioChunk (audioKey (9), 9), 0), "bad format version" } },
    };
    for (const auto& [name, contents] : damaged)
        writeFile (folder.getChildFile (name), contents.first);

    Loaded loaded (folder);

    EXPECT_EQ (loaded.scanLine(), expectedScanLine (folder, 3, 3, 0, int (damaged.size())));
    EXPECT_EQ (loaded.store.chunkCount(), 3);
    const auto quarantine = CacheFolderScan::quarantineFolder (folder);
    for (const auto& [name, contents] : damaged)
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (folder.getChildFile (name).exists());
        // Quarantine must keep the evidence unchanged, so the moved file is compared with what was
        // written.
        EXPECT_EQ (contentsOf (quarantine.getChildFile (name)), contents.first) << "kept byte for byte";
        EXPECT_EQ (loaded.log.containing ("ChunkDiskStore::loadInto quarantine: " + contents.second + " " + name + " under "
                                          + folder.getFullPathName().toStdString() + " (moved to quarantine)").size(), 1u);
    }

    // A later load of a file damaged the same way keeps the earlier one in quarantine too.
    writeFile (folder.getChildFile ("0_0_0_200_300.gkchunk"), truncated);
    // The eight earlier files have left the folder, so this scan meets one damaged file beside the
    // three good ones. Its name is already taken in quarantine, so it gets the suffix .1 instead
    // of replacing the first.
    Loaded again (folder);
    EXPECT_EQ (again.scanLine(), expectedScanLine (folder, 3, 3, 0, 1));
    EXPECT_EQ (contentsOf (quarantine.getChildFile ("0_0_0_200_300.gkchunk")), badMagic);
    EXPECT_EQ (contentsOf (quarantine.getChildFile ("0_0_0_200_300.gkchunk.1")), truncated);
}

TEST (CacheFolderLoad, AFolderOfManyFilesIsReadOnSeveralThreadsAndLoadsWhole)
{
    ScratchFolder scratch;
    constexpr int files = 400;
    int damaged = 0;
    for (int i = 0; i < files; ++i)
    {
        auto image = imageOf (audioChunk (audioKey (i), uint32_t (i), 3, 40));
        // Hits 5, 42, 79 and so on up to 375: 11 of the 400 files, which leaves 389 to load.
        if (i % 37 == 5)
        {
            image[20] = static_cast<char> (image[20] ^ 0x01);
            ++damaged;
        }
        // Every third key has a take 1 and no take 0. Such a key must still load, with that take
        // as its current one.
        writeFile (ChunkDiskStore::takePath (scratch.path(), audioKey (i), i % 3 == 0 ? 1 : 0), image);
    }

    Loaded loaded (scratch.path());
    EXPECT_EQ (loaded.scanLine(), expectedScanLine (scratch.path(), files - damaged, files - damaged, 0, damaged));
    for (int i = 0; i < files; ++i)
        if (i % 37 != 5)
            ASSERT_EQ (currentHash (loaded.store, audioKey (i)), audioChunk (audioKey (i), uint32_t (i), 3, 40).contentHash) << i;
}

TEST (CacheFolderLoad, OnlyTheFirstDamagedFilesOfALoadAreNamed)
{
    ScratchFolder scratch;
    // Eleven files have to be more than namedQuarantineLines for the cut to show. The log stops
    // naming files at that number, yet all eleven are counted and moved.
    for (int i = 0; i < 11; ++i)
        writeFile (scratch.path().getChildFile ("0_0_0_" + juce::String (i) + "_9.gkchunk"), juce::MemoryBlock ("junk", 4));

    Loaded loaded (scratch.path());
    EXPECT_EQ (loaded.scanLine(), expectedScanLine (scratch.path(), 0, 0, 0, 11));
    EXPECT_EQ (loaded.log.containing ("quarantine:").size(), size_t (CacheFolderScan::namedQuarantineLines));
    EXPECT_EQ (CacheFolderScan::quarantineFolder (scratch.path()).getNumberOfChildFiles (juce::File::findFiles), 11);
}

TEST (CacheFolderLoad, AMissingFolderIsNormalAndIsMadeByTheFirstWrite)
{
    ScratchFolder scratch;
    const auto folder = peerCacheFolder (scratch.path(), 3);
    Loaded loaded (folder, 3);

    EXPECT_EQ (loaded.log.containing ("ChunkDiskStore::loadInto scan done: " + folder.getFullPathName().toStdString()
                                      + " takes=0 keys=0 legacySkipped=0 quarantined=0 absent=1 (no cache directory yet - nothing has been captured here)").size(), 1u);
    // Loading alone leaves no empty folder behind; the put below is what creates it.
    EXPECT_FALSE (folder.exists());

    loaded.store.put (audioChunk (audioKey (1, 3), 1));
    loaded.disk.waitIdle();
    EXPECT_TRUE (ChunkDiskStore::takePath (folder, audioKey (1, 3), 0).existsAsFile());
}

TEST (CacheFolderLoad, TemporaryFilesAreDeletedAndNamesMatchOnlyInTheirOwnCase)
{
    ScratchFolder scratch;
    const auto folder = scratch.path();
    writeFile (folder.getChildFile ("0_0_0_0_3840.gkchunk.tmp"), juce::MemoryBlock ("partial", 7));
    EXPECT_FALSE (CacheFolderScan::holdsChunkFiles (folder));

    const auto upperCase = folder.getChildFile ("0_0_0_3840_7680.GKCHUNK");
    writeFile (upperCase, imageOf (audioChunk (audioKey (1), 1)));
    // The temporary file and the upper-case name are both passed over, so only the take written
    // next makes the folder count as holding chunks.
    EXPECT_FALSE (CacheFolderScan::holdsChunkFiles (folder));
    writeTake (folder, audioChunk (audioKey (2), 2), 0);
    EXPECT_TRUE (CacheFolderScan::holdsChunkFiles (folder));

    Loaded loaded (folder);
    EXPECT_EQ (loaded.scanLine(), expectedScanLine (folder, 1, 1, 0, 0));
    EXPECT_FALSE (folder.getChildFile ("0_0_0_0_3840.gkchunk.tmp").exists());
    // Passed over entirely: not loaded, not counted as skipped or quarantined, and not deleted.
    EXPECT_TRUE (upperCase.existsAsFile());
}

TEST (CacheFolderLoad, ASlotFolderIsLoadedUnderTheSlotsNumber)
{
    ScratchFolder scratch;
    const auto folder = peerCacheFolder (scratch.path(), 2);
    // Written by another instance, its records name peer 0.
    writeTake (folder, audioChunk (audioKey (1, 0), 1), 0);
    const auto part = filePartChunk (filePartKey (7, 0, 0), "shared bytes");
    writeTake (folder, part, 0);

    Chunk readBack;
    {
        // The override 2 turns the keys of peer 0 into keys of peer 2, which is where listKeys
        // must find both chunks.
        Loaded loaded (folder, 2);
        std::vector<ChunkStore::KeyAndHash> keys;
        loaded.store.listKeys (2, keys);
        ASSERT_EQ (keys.size(), 2u);
        EXPECT_EQ (loaded.store.chunkCount(), 2);

        // The part's file does not carry its key under this slot, so it is written again under
        // the slot's name before its bytes leave memory.
        loaded.disk.waitIdle();
        EXPECT_TRUE (ChunkDiskStore::takePath (folder, filePartKey (7, 0, 2), 0).existsAsFile());
        // Drops the bytes from memory, so the get after it has to read the file written under the
        // slot's name.
        loaded.store.releaseFilePartData();
        ASSERT_TRUE (loaded.store.get (filePartKey (7, 0, 2), readBack));
    }
    // Checked after the store and its disk store are gone, so the chunk read back must keep its
    // own bytes.
    EXPECT_EQ (bytesOf (readBack.data), "shared bytes");
    EXPECT_EQ (readBack.key, filePartKey (7, 0, 2));
}

TEST (CacheFolderLoad, ChangesMadeBeforeTheLoadReachTheFolderButAnEarlierClearDoesNot)
{
    ScratchFolder scratch;
    writeTake (scratch.path(), audioChunk (audioKey (1), 1), 0);

    CapturedLog log;
    ChunkStore store;
    ChunkDiskStore disk (log.sink());
    // No backend is attached yet, so these three changes exist in memory only. Key 5 is wiped by
    // the clear, key 6 is still to be written, and the clear must not touch key 1, which lies in
    // the folder.
    store.put (audioChunk (audioKey (5), 5));
    store.clear();
    store.put (audioChunk (audioKey (6), 6));

    disk.loadInto (store, scratch.path(), -1, false);
    disk.waitIdle();

    // Key 1 from the folder and key 6 from before the load.
    EXPECT_EQ (store.chunkCount(), 2);
    EXPECT_TRUE (ChunkDiskStore::takePath (scratch.path(), audioKey (1), 0).existsAsFile());
    EXPECT_TRUE (ChunkDiskStore::takePath (scratch.path(), audioKey (6), 0).existsAsFile());
    EXPECT_FALSE (ChunkDiskStore::takePath (scratch.path(), audioKey (5), 0).existsAsFile());
    // The disk store is declared after the store and so destroyed before it; the store must let go
    // of it first.
    store.setBackend (nullptr);
}

TEST (CacheFolderLoad, QuietAudioThatDecodesToSilenceGetsASilenceTake)
{
    ScratchFolder scratch;
    const auto quiet = silentOpusChunk (audioKey (1));
    ASSERT_EQ (quiet.count, 40);
    // Keeps the input small: at most 2560 bytes for the 40 packets, 64 each on average.
    ASSERT_LE (quiet.data.getSize(), 64u * 40u);
    writeTake (scratch.path(), quiet, 0);

    auto payload = ChunkPayload::create (0);
    ASSERT_TRUE (payload->prepare());
    ChunkPayload::EncodeResult loud;
    // A faint tone as the counterpart: it is quiet but not silence, so the recheck must leave it
    // as it was.
    ASSERT_TRUE (payload->encode (testing_support::makeSine (2, 40 * 960, 440.0, -60.0), 40 * 960, loud));
    Chunk audible;
    audible.key = audioKey (2);
    audible.data = loud.data;
    audible.count = loud.count;
    audible.contentHash = loud.contentHash;
    writeTake (scratch.path(), audible, 0);

    // The last argument turns on the recheck that decodes quiet audio; the other loads here leave
    // it off.
    Loaded loaded (scratch.path(), -1, true);
    loaded.disk.waitIdle();

    EXPECT_EQ (currentHash (loaded.store, quiet.key), ContentHash::silenceMarker);
    EXPECT_EQ (currentHash (loaded.store, audible.key), audible.contentHash);

    Chunk onDisk;
    // The silence is a new take and so becomes number 0, while the Opus file moves on to number 1
    // and stays restorable.
    ASSERT_TRUE (ChunkDiskStore::readChunkFile (ChunkDiskStore::takePath (scratch.path(), quiet.key, 0), onDisk));
    EXPECT_TRUE (onDisk.silent);
    ASSERT_TRUE (ChunkDiskStore::readChunkFile (ChunkDiskStore::takePath (scratch.path(), quiet.key, 1), onDisk));
    EXPECT_EQ (onDisk.contentHash, quiet.contentHash);
}

TEST (CacheFolderLoad, KeysWhoseWritesFailedBeforeTheLoadAreWrittenAfterIt)
{
    ScratchFolder scratch;
    CapturedLog log;
    ChunkStore store;
    ChunkDiskStore disk (log.sink());
    disk.bindStore (&store);
    disk.start(); // no root yet
    store.setBackend (&disk);
    store.put (audioChunk (audioKey (1), 1));
    // The write has to fail before the load begins; otherwise it might simply run late and find
    // the folder already set.
    disk.waitIdle();
    ASSERT_EQ (log.containing ("write root unset").size(), 1u);

    // The load gives the disk store its folder, and the key whose write failed is written then
    // without another put.
    disk.loadInto (store, scratch.path(), -1, false);
    disk.waitIdle();
    EXPECT_TRUE (ChunkDiskStore::takePath (scratch.path(), audioKey (1), 0).existsAsFile());
    store.setBackend (nullptr);
}

TEST (CacheLoader, LoadsTheFoldersInOrderInTheBackgroundAndThenSaysSo)
{
    ScratchFolder scratch;
    const auto project = scratch.path();
    writeTake (ownCacheFolder (project), audioChunk (audioKey (1), 1), 0);
    writeTake (peerCacheFolder (project, 4), audioChunk (audioKey (1), 2), 0);
    writeTake (peerCacheFolder (project, 4), audioChunk (audioKey (2), 3), 0);

    ChunkStore own, peer;
    ChunkDiskStore ownDisk ([] (const juce::String&) {}), peerDisk ([] (const juce::String&) {});
    // The callbacks are called by the loader in the background, so the list they fill is guarded.
    std::mutex mutex;
    std::vector<std::pair<std::string, int32_t>> loadedCounts;
    const auto recordCount = [&] (const char* name) {
        // The name is captured by value because the outer lambda's parameter is gone by the time
        // the loader calls back.
        return [&, name] (ChunkStore& store) {
            std::lock_guard lock (mutex);
            loadedCounts.emplace_back (name, store.chunkCount());
        };
    };

    std::atomic<bool> done { true };
    CacheLoader loader;
    loader.start ({ { &own, &ownDisk, ownCacheFolder (project), -1, recordCount ("own") },
                    { &peer, &peerDisk, peerCacheFolder (project, 4), 4, recordCount ("peer") } },
                  false, done);
    // After the join the loading is over, so the checks below need no further waiting.
    loader.join();

    EXPECT_TRUE (done.load());
    // The order shows that the own folder was finished first, and the counts that the two stores
    // were not mixed up: one key against two.
    EXPECT_EQ (loadedCounts, (std::vector<std::pair<std::string, int32_t>> { { "own", 1 }, { "peer", 2 } }));
    EXPECT_TRUE (ownDisk.isRunning());
    // The file named peer 0, so finding it under peer 4 shows that the loader passed the slot's
    // number on.
    EXPECT_EQ (peer.takeCount (audioKey (2, 4)), 1);

    own.setBackend (nullptr);
    peer.setBackend (nullptr);
}
