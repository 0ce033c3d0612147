/*
 * Measures how fast chunks are written through a running disk store and how fast a folder of
 * 10,000 chunk files loads into an empty store, with plain file reads of the same folder as the
 * baseline. The chunks are synthetic and follow entirely from an index and a seed. The write
 * benchmark starts each iteration in an emptied folder, while the two read benchmarks share one
 * that outlives the process. Where a disk store is used, loadInto comes before the puts or the
 * count, and the chunk store is detached from it before it is stopped.
 */
#include <engine/cache/ChunkCacheFile.h>
#include <engine/cache/ChunkDiskStore.h>
#include <engine/chunks/ChunkPayload.h>
#include <engine/chunks/WireProtocol.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
// A 2-second audio chunk at 192 kbit/s: 100 Opus packets of 480 bytes.
constexpr int packetsPerChunk = 100;
// 192,000 bit/s for 2 s is 48,000 bytes, or 100 packets of 480.
constexpr int packetBytes = 480;
constexpr int projectChunkFiles = 10000;

// Neighbouring indices give adjoining tick ranges, for example 3840 to 7680 for index 1. The same
// index gives the same key again, which the replacing case depends on.
Chunk::Key keyAt (int index)
{
    return { 0, 0, 0, index * 3840, (index + 1) * 3840 };
}

Chunk audioChunk (int index, uint32_t seed)
{
    Chunk chunk;
    chunk.key = keyAt (index);
    chunk.data.setSize (size_t (packetsPerChunk * (packetBytes + 2)));
    auto* bytes = static_cast<uint8_t*> (chunk.data.getData());
    for (int p = 0; p < packetsPerChunk; ++p)
    {
        auto* packet = bytes + p * (packetBytes + 2);
        // Each packet follows its length in two bytes, low byte first: 480 is 0x01E0, stored as E0
        // 01. With the prefixes a chunk takes 100 * 482 = 48,200 bytes.
        packet[0] = packetBytes & 0xff;
        packet[1] = packetBytes >> 8;
        // The sum wraps to a byte. Seeds 1 and 2 put every payload byte 131 apart modulo 256, so a
        // replacement take never equals the one before it.
        for (int i = 0; i < packetBytes; ++i)
            packet[2 + i] = uint8_t (seed * 131u + uint32_t (index * 7 + p * 3 + i));
    }
    chunk.count = packetsPerChunk;
    // The hash covers the length prefixes too, so it has to come after the fill.
    chunk.contentHash = ChunkPayload::create (0)->contentHash (chunk.data);
    return chunk;
}

// Anything already under this name is deleted, so the name must belong to the benchmarks alone.
juce::File scratchFolder (const char* name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

void silentLog (const juce::String&) {}

// Takes through a running disk store, each in its own file flushed to the disk before it is
// renamed into place. Replacing keys writes two takes per job (the new one and the older one).
void writeTakes (benchmark::State& state)
{
    const bool replacing = state.range (0) != 0;
    constexpr int keys = 64;
    // Both sets share their 64 keys and differ in seed; they are built here so that filling and
    // hashing stay out of the timing.
    std::vector<Chunk> first, second;
    for (int i = 0; i < keys; ++i)
    {
        first.push_back (audioChunk (i, 1));
        second.push_back (audioChunk (i, 2));
    }

    int64_t takes = 0, bytes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto folder = scratchFolder ("vantrope-bench-writes");
        auto store = std::make_unique<ChunkStore>();
        ChunkDiskStore disk (silentLog);
        disk.loadInto (*store, folder, -1, false);
        if (replacing)
        {
            for (const auto& chunk : first)
                store->put (chunk);
            // The older takes must be finished before the timer resumes, or their writes would
            // count as part of the replacing.
            disk.waitIdle();
        }
        state.ResumeTiming();

        for (const auto& chunk : replacing ? second : first)
            store->put (chunk);
        // Part of the timed work: without it the clock could stop while takes are still being
        // written.
        disk.waitIdle();

        state.PauseTiming();
        takes += replacing ? 2 * keys : keys;
        // Counts chunk data alone, without file headers: 64 * 48,200 = 3,084,800 bytes per
        // iteration, twice that when replacing.
        bytes += int64_t (first.front().data.getSize()) * (replacing ? 2 * keys : keys);
        // The disk store is destroyed before the chunk store, being declared after it, so the
        // pointer to it is cleared first. The folder goes last, once the disk store has stopped.
        store->setBackend (nullptr);
        disk.stop();
        folder.deleteRecursively();
        state.ResumeTiming();
    }
    state.counters["takes/s"] = benchmark::Counter (double (takes), benchmark::Counter::kIsRate);
    state.SetBytesProcessed (bytes);
}
BENCHMARK (writeTakes)->Arg (0)->Arg (1)->ArgNames ({ "replacing" })->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);

/** A project folder of 10,000 chunk cache files, made once and kept between runs so that
    every run reads files already settled on disk. */
const juce::File& projectFolder()
{
    static const juce::File folder = [] {
        const auto kept = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrope-bench-project");
        // Only the number of files decides on reuse. A half-made folder is built again, but after
        // a change to audioChunk or the file format the old folder has to be removed by hand.
        if (kept.getNumberOfChildFiles (juce::File::findFiles, "*.gkchunk") == projectChunkFiles)
            return kept;

        auto made = scratchFolder ("vantrope-bench-project");
        for (int i = 0; i < projectChunkFiles; ++i)
        {
            // The header is computed from the finished record, though it comes first in the file.
            const auto record = WireProtocol::encodeChunk (audioChunk (i, 3));
            const auto header = ChunkCacheFile::headerFor (record.getData(), record.getSize());
            juce::FileOutputStream out (ChunkDiskStore::takePath (made, keyAt (i), 0));
            out.write (header.data(), header.size());
            out.write (record.getData(), record.getSize());
        }
        return made;
    }();
    return folder;
}

int64_t folderBytes (const juce::File& folder)
{
    int64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator (folder.getFullPathName().toStdString()))
        total += int64_t (entry.file_size());
    return total;
}

// Loading the folder into a fresh store: every file listed, read once, verified and decoded.
void loadProjectCache (benchmark::State& state)
{
    // Fetched ahead of the loop, so making the 10,000 files is never timed.
    const auto& folder = projectFolder();
    for (auto _ : state)
    {
        ChunkStore store;
        ChunkDiskStore disk (silentLog);
        disk.loadInto (store, folder, -1, false);
        benchmark::DoNotOptimize (store.chunkCount());
        store.setBackend (nullptr);
        disk.stop();
        state.PauseTiming();
        // A file that is missing or not accepted leaves the count short, and the timing would then
        // cover less work than reported.
        if (store.chunkCount() != projectChunkFiles)
            state.SkipWithError ("not every file loaded");
        state.ResumeTiming();
    }
    state.SetBytesProcessed (int64_t (state.iterations()) * folderBytes (folder));
    state.SetItemsProcessed (int64_t (state.iterations()) * projectChunkFiles);
}
BENCHMARK (loadProjectCache)->UseRealTime()->Unit (benchmark::kMillisecond);

// The same files read whole with plain reads, for comparison.
void readProjectFilesPlainly (benchmark::State& state)
{
    const auto& folder = projectFolder();
    for (auto _ : state)
    {
        // Keeps every file in memory until the iteration ends, more than 480 MB in all.
        std::vector<std::vector<char>> contents;
        for (const auto& entry : std::filesystem::directory_iterator (folder.getFullPathName().toStdString()))
        {
            std::ifstream in (entry.path(), std::ios::binary);
            std::vector<char> bytes (size_t (entry.file_size()));
            in.read (bytes.data(), std::streamsize (bytes.size()));
            contents.push_back (std::move (bytes));
        }
        benchmark::DoNotOptimize (contents.data());
    }
    state.SetBytesProcessed (int64_t (state.iterations()) * folderBytes (folder));
    state.SetItemsProcessed (int64_t (state.iterations()) * projectChunkFiles);
}
BENCHMARK (readProjectFilesPlainly)->UseRealTime()->Unit (benchmark::kMillisecond);
} // namespace
