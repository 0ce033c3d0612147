// Shared files: cutting a 256 MiB file into hashed parts, rebuilding and verifying it, and a
// 50 MB file crossing a WebRTC link on loopback from one store to another.
#include <RtcTransportPair.h>

#include <engine/chunks/ChunkStore.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/hub/FileParts.h>

#include <benchmark/benchmark.h>

using namespace gantrook::rewrite::engine;
using namespace connectivity_test;

namespace
{
/** The scratch files are hundreds of megabytes: they go when the benchmark program ends. */
struct BenchFolderRemover
{
    // Runs at program exit, as the object is a static one. The folder name must stay the same as
    // in benchFolder(), or the files are left behind.
    ~BenchFolderRemover()
    {
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrope-shared-file-bench").deleteRecursively();
    }
} benchFolderRemover;

juce::File benchFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrope-shared-file-bench");
    folder.createDirectory();
    return folder;
}

// Returns a file of exactly this size with repeatable noise from a fixed seed. An existing file is
// taken over on its size alone, so split.bin is written once and serves both the split and the
// rebuild benchmark; a change to the contents needs a new name or size.
juce::File randomFile (const char* name, int64_t size)
{
    const auto file = benchFolder().getChildFile (name);
    if (file.getSize() == size)
        return file;
    juce::FileOutputStream out (file);
    // JUCE opens an existing file for appending, so a leftover of another size has to be rewound
    // and cut to nothing first.
    out.setPosition (0);
    out.truncate();
    juce::MemoryBlock block (1 << 20);
    juce::Random random (7);
    for (int64_t done = 0; done < size; done += (int64_t) block.getSize())
    {
        random.fillBitsRandomly (block.getData(), block.getSize());
        // The last block is cut to what remains: 50000000 bytes take 47 full blocks of 1048576 and
        // one of 716928.
        out.write (block.getData(), (size_t) std::min<int64_t> (size - done, (int64_t) block.getSize()));
    }
    return file;
}

std::unique_ptr<ChunkStore> roomyStore()
{
    auto store = std::make_unique<ChunkStore>();
    // Twice the largest file that can be offered, so that all parts of one file fit with room to
    // spare.
    store->setByteBudget (FileOffer::maxBytes * 2);
    return store;
}

void BM_SplitAndHash256MiB (benchmark::State& state)
{
    const auto file = randomFile ("split.bin", FileOffer::maxBytes);
    for (auto _ : state)
    {
        // A new store per iteration, so that a split does not meet the parts of the one before.
        // Making and freeing it is included in the time.
        auto store = roomyStore();
        const auto result = splitFileIntoParts (file, *store, 1);
        if (! result.ok)
            state.SkipWithError (result.error.toRawUTF8());
        benchmark::DoNotOptimize (result.offer.contentHash);
    }
    state.SetBytesProcessed (state.iterations() * FileOffer::maxBytes);
}
BENCHMARK (BM_SplitAndHash256MiB)->Unit (benchmark::kMillisecond)->UseRealTime();

/** The bound of the split: both hashes of 256 MiB already in memory. Each is a chain of a
    dependent xor and multiply per byte, so neither copies nor buffer sizes can take the split
    below this time. */
void BM_HashPartsAndWhole256MiB (benchmark::State& state)
{
    juce::MemoryBlock part ((size_t) FileOffer::partBytes);
    juce::Random (7).fillBitsRandomly (part.getData(), part.getSize());
    // Integer division: the byte rate reported below holds as long as the part size divides the
    // maximum size evenly.
    const auto partsPerFile = FileOffer::maxBytes / FileOffer::partBytes;
    for (auto _ : state)
    {
        auto whole = ContentHash::start;
        // One block stands in for all parts, since the time of the xor and multiply does not
        // depend on the byte values. The whole-file hash is carried on from part to part.
        for (int64_t i = 0; i < partsPerFile; ++i)
            benchmark::DoNotOptimize (hashFilePart (part.getData(), part.getSize(), whole));
        benchmark::DoNotOptimize (whole);
    }
    state.SetBytesProcessed (state.iterations() * FileOffer::maxBytes);
}
BENCHMARK (BM_HashPartsAndWhole256MiB)->Unit (benchmark::kMillisecond)->UseRealTime();

/** One chain alone: what the second one adds to the split. */
void BM_HashWholeOnly256MiB (benchmark::State& state)
{
    juce::MemoryBlock part ((size_t) FileOffer::partBytes);
    juce::Random (7).fillBitsRandomly (part.getData(), part.getSize());
    const auto partsPerFile = FileOffer::maxBytes / FileOffer::partBytes;
    for (auto _ : state)
    {
        auto whole = ContentHash::start;
        // An update starts from the result of the one before, so the parts cannot be hashed out of
        // order or side by side.
        for (int64_t i = 0; i < partsPerFile; ++i)
            whole = ContentHash::update (whole, part.getData(), part.getSize());
        benchmark::DoNotOptimize (whole);
    }
    state.SetBytesProcessed (state.iterations() * FileOffer::maxBytes);
}
BENCHMARK (BM_HashWholeOnly256MiB)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_RebuildAndVerify256MiB (benchmark::State& state)
{
    // The split is done once, outside the loop; the timed part is fetching the parts, writing the
    // file and checking it.
    auto store = roomyStore();
    const auto result = splitFileIntoParts (randomFile ("split.bin", FileOffer::maxBytes), *store, 1);
    const auto target = benchFolder().getChildFile ("rebuilt.bin");
    // The writer pulls its parts through this function. It holds the store by reference, so the
    // store must outlive it.
    const FilePartSource source = [&store] (const Chunk::Key& key, Chunk& out) { return store->get (key, out); };
    for (auto _ : state)
        if (writeReceivedFile (source, 0, result.offer, target) != receivedFileWritten)
            state.SkipWithError ("not written");
    state.SetBytesProcessed (state.iterations() * FileOffer::maxBytes);
}
BENCHMARK (BM_RebuildAndVerify256MiB)->Unit (benchmark::kMillisecond)->UseRealTime();

// An iteration covers making the link, sending the parts, and rebuilding the file on the receiving
// side; the split into parts is done beforehand.
void BM_Transfer50MBOverLoopbackWebRtc (benchmark::State& state)
{
    constexpr int64_t size = 50 * 1000 * 1000;
    auto own = roomyStore();
    const auto shared = splitFileIntoParts (randomFile ("transfer.bin", size), *own, 2);
    const auto target = benchFolder().getChildFile ("received.bin");

    for (auto _ : state)
    {
        auto received = roomyStore();
        // Atomic because the message callback adds to it while the benchmark thread reads it. Both
        // this and the store are declared before the pair, so they are still there when the pair
        // is destroyed.
        std::atomic<int> stored { 0 };
        TransportPair pair;
        pair.whenMessage = [&] (TransportPair::Side side, const juce::MemoryBlock& record)
        {
            Chunk part;
            if (side == TransportPair::answering && WireProtocol::decodeChunk (record.getData(), record.getSize(), part))
            {
                // Filed under peer 1, the same number that writeReceivedFile is given below.
                part.key.peer = 1;
                // Stored first and counted second: once the count reaches the number of parts, the
                // last one is in the store too.
                received->put (std::move (part));
                stored.fetch_add (1);
            }
        };
        if (! pair.connect())
            state.SkipWithError ("no link");

        for (int32_t i = 0; i < shared.offer.parts; ++i)
        {
            Chunk part;
            // The 2 is the number the file was split under above, and part i spans i to i + 1.
            own->get (Chunk::Key (0, 2, (uint8_t) ChunkKind::filePart, i, i + 1), part);
            const auto record = WireProtocol::encodeChunk (part);
            // Waits until the queue, with this record added, takes up no more than half of the
            // transport's cap, which keeps the sender well clear of the limit.
            pair.waitUntil ([&] (const SideRecord&, const SideRecord&)
                            { return pair.offerer().bufferedAmount() + record.getSize() <= RtcTransport::sendQueueCapBytes / 2; });
            pair.offerer().send (record);
        }
        pair.waitUntil ([&] (const SideRecord&, const SideRecord&) { return stored.load() == shared.offer.parts; }, 120s);
        const FilePartSource source = [&received] (const Chunk::Key& key, Chunk& out) { return received->get (key, out); };
        if (writeReceivedFile (source, 1, shared.offer, target) != receivedFileWritten)
            state.SkipWithError ("not written");
    }
    state.SetBytesProcessed (state.iterations() * size);
}
BENCHMARK (BM_Transfer50MBOverLoopbackWebRtc)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
} // namespace
