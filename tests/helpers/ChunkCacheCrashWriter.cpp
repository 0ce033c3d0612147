// Writes and replaces takes through a chunk disk store until it is killed, logging what it does
// so that a test can tell, after the kill, which takes were complete.
//
//   ChunkCacheCrashWriter <cache folder> <log file> <seed>
//
// Log lines, each appended in one write: "R" once the folder is loaded; "P <key> <hash>" before a
// new take is put; "S <key>" before the current and older take of a key are swapped; "D" once
// every operation logged before it is on disk.

#include <engine/cache/ChunkDiskStore.h>
#include <platform/FileWrites.h>

#include "CacheTestChunks.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::engine;
using cache_test::Key;

namespace
{
constexpr int audioKeys = 6;
constexpr int keyCount = 8; // the last two hold file parts, whose replacements have no older take
constexpr int keysPerBatch = 3;

Key keyFor (int k)
{
    return k < audioKeys ? cache_test::audioKey (k) : cache_test::filePartKey (1, k - audioKeys);
}

Chunk takeFor (int k, uint32_t serial, std::mt19937& random)
{
    if (k < audioKeys)
        return cache_test::audioChunk (keyFor (k), serial, 20 + int (random() % 100), 200);
    std::string bytes (4000 + random() % 30000, static_cast<char> (serial & 0xff));
    bytes.replace (0, 4, reinterpret_cast<const char*> (&serial), 4);
    return cache_test::filePartChunk (keyFor (k), bytes);
}

void logLine (const juce::File& log, const std::string& line)
{
    const auto text = line + "\n";
    if (! platform::appendToFile (log, text.data(), text.size()))
        std::abort();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
        return 2;

    const juce::File folder (juce::String::fromUTF8 (argv[1]));
    const juce::File log (juce::String::fromUTF8 (argv[2]));
    const auto seed = static_cast<uint32_t> (std::strtoul (argv[3], nullptr, 10));

    ChunkStore store;
    ChunkDiskStore disk ([] (const juce::String&) {});
    disk.loadInto (store, folder, -1, false);
    logLine (log, "R");

    std::mt19937 random (seed);
    uint32_t serial = seed * 1000000u;
    for (;;)
    {
        std::vector<int> keys (keyCount);
        for (int k = 0; k < keyCount; ++k)
            keys[size_t (k)] = k;
        std::shuffle (keys.begin(), keys.end(), random);

        for (int i = 0; i < keysPerBatch; ++i)
        {
            const auto k = keys[size_t (i)];
            const auto key = keyFor (k);
            if (k < audioKeys && store.takeCount (key) == 2 && random() % 4 == 0)
            {
                logLine (log, "S " + std::to_string (k));
                store.restorePreviousTake (key);
                continue;
            }
            const auto take = takeFor (k, ++serial, random);
            logLine (log, "P " + std::to_string (k) + " " + std::to_string (take.contentHash));
            store.put (take);
        }
        disk.waitIdle();
        logLine (log, "D");
    }
}
