/*
 * Loads the chunk files of one cache folder and sorts them into takes by key. The scan lists the
 * folder, deletes leftover temporary files, reads and verifies the rest on several threads, then
 * goes through the verdicts on the calling thread in listing order. Files of another version stay
 * where they are, other invalid ones move to a quarantine subfolder, and valid ones join the
 * result.
 */
#include "CacheFolderScan.h"

#include "ChunkCacheFile.h"
#include "ChunkDiskStore.h"

#include <base/FileHelpers.h>
#include <platform/FileWrites.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr const char* chunkSuffix = ".gkchunk";
constexpr const char* temporarySuffix = ".gkchunk.tmp";
constexpr int quarantineNameAttempts = 100;

/** The regular files directly in the folder, in listing order. */
std::vector<juce::File> regularFilesIn (const juce::File& folder)
{
    // The error_code overloads do not throw: a folder that cannot be opened gives an empty list,
    // and an error midway ends the listing with what was found so far.
    std::vector<juce::File> files;
    std::error_code error;
    std::filesystem::directory_iterator entries (folder.getFullPathName().toStdString(), error);
    for (; ! error && entries != std::filesystem::directory_iterator(); entries.increment (error))
        if (entries->is_regular_file (error))
            files.emplace_back (juce::String (entries->path().string()));
    return files;
}

bool isChunkFile (const juce::File& file)
{
    // A temporary name ends in ".tmp" and so fails this test.
    return file.getFileName().endsWith (chunkSuffix);
}

struct FileRead
{
    ChunkCacheFile::Verdict verdict = ChunkCacheFile::Verdict::unreadable;
    Chunk chunk;
};

/** Reads and verifies the files, on a few threads when there are many: checking a file costs
    more than reading it, and a project folder holds thousands. */
std::vector<FileRead> readAll (const std::vector<juce::File>& files)
{
    // Sized in advance so that threads write to separate elements without a lock. The atomic
    // counter gives out each index once, and results keep the order of the files.
    std::vector<FileRead> reads (files.size());
    std::atomic<size_t> next { 0 };
    const auto readRemaining = [&] {
        for (auto i = next++; i < files.size(); i = next++)
            reads[i].verdict = ChunkCacheFile::read (files[i], reads[i].chunk);
    };

    // The calling thread reads too, hence the subtractions. Four cores allow at most three
    // helpers, few files give none, and an unknown core count, reported as 0, is treated as one.
    const auto helpers = std::min<size_t> ({ CacheFolderScan::maxReadThreads - 1,
                                             std::max (1u, std::thread::hardware_concurrency()) - 1,
                                             files.size() / CacheFolderScan::filesPerReadThread });
    std::vector<std::thread> threads;
    for (size_t i = 0; i < helpers; ++i)
        threads.emplace_back (readRemaining);
    readRemaining();
    for (auto& thread : threads)
        thread.join();
    return reads;
}

void logQuarantine (const CacheFolderScan::LogSink& log, ChunkCacheFile::Verdict verdict,
                    const juce::File& file, bool moved)
{
    log ("ChunkDiskStore::loadInto quarantine: " + juce::String (ChunkCacheFile::describe (verdict)) + " "
         + file.getFileName() + " under " + file.getParentDirectory().getFullPathName()
         + (moved ? " (moved to quarantine)" : " (left in place: it could not be moved to quarantine)"));
}
} // namespace

CacheFolderScan::Result CacheFolderScan::run (const juce::File& folder, int32_t peerOverride, const LogSink& log)
{
    Result result;
    if (! folder.isDirectory())
    {
        // Lets the caller tell a missing folder from an empty one.
        result.absent = true;
        return result;
    }

    std::vector<juce::File> chunkFiles;
    for (const auto& file : regularFilesIn (folder))
    {
        if (file.getFileName().endsWith (temporarySuffix))
            file.deleteFile();
        else if (isChunkFile (file))
            chunkFiles.push_back (file);
    }

    auto reads = readAll (chunkFiles);
    for (size_t i = 0; i < chunkFiles.size(); ++i)
    {
        const auto& file = chunkFiles[i];
        auto& [verdict, chunk] = reads[i];
        if (verdict == ChunkCacheFile::Verdict::otherVersion)
        {
            // Not damaged, only written in another version, so the file is counted and left
            // untouched.
            ++result.legacySkipped;
            continue;
        }
        if (verdict != ChunkCacheFile::Verdict::valid)
        {
            const bool moved = quarantine (file);
            // The counter includes every quarantined file, but only the first namedQuarantineLines
            // are logged, so a badly damaged folder cannot flood the log.
            if (result.quarantined++ < namedQuarantineLines)
                logQuarantine (log, verdict, file, moved);
            continue;
        }

        // A negative override keeps the stored peer. It is applied before the path check below, so
        // a file named for a different peer counts as not under its own name.
        if (peerOverride >= 0)
            chunk.key.peer = static_cast<uint32_t> (peerOverride);

        const auto number = ChunkDiskStore::parseTakeNumber (file.getFileNameWithoutExtension());
        const bool underOwnName = ChunkDiskStore::takePath (folder, chunk.key, number) == file;
        result.takesByKey[chunk.key].push_back ({ number, std::move (chunk), underOwnName });
    }
    return result;
}

bool CacheFolderScan::holdsChunkFiles (const juce::File& folder)
{
    const auto files = regularFilesIn (folder);
    // Judges by name only; no file is opened or verified.
    return std::any_of (files.begin(), files.end(), isChunkFile);
}

juce::File CacheFolderScan::quarantineFolder (const juce::File& folder)
{
    // A subfolder is enough to keep these files out of later scans, because the listing does not
    // descend.
    return folder.getChildFile ("quarantine");
}

bool CacheFolderScan::quarantine (const juce::File& file)
{
    const auto destination = quarantineFolder (file.getParentDirectory());
    if (! createDirectoryTree (destination))
        return false;

    for (int attempt = 0; attempt < quarantineNameAttempts; ++attempt)
    {
        // Tries "a.gkchunk", then "a.gkchunk.1" up to "a.gkchunk.99". The move fails if the name
        // is taken, so files quarantined earlier are never overwritten.
        const auto name = attempt == 0 ? file.getFileName() : file.getFileName() + "." + juce::String (attempt);
        if (platform::moveFileIfAbsent (file, destination.getChildFile (name)))
            return true;
    }
    return false;
}
} // namespace gantrook::rewrite::engine
