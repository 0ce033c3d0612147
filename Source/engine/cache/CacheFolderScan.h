#pragma once

#include <engine/chunks/Chunk.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace gantrook::rewrite::engine
{
/** Reads every chunk cache file of one folder for loading into a chunk store.

    Leftover temporary files of interrupted writes are deleted (they never held a finished
    take). A damaged file is moved into the folder's "quarantine" folder, never deleted, and
    never stops the others from loading; a file of another format version is left alone.
    File names are matched exactly: on this system letter case makes another name. */
class CacheFolderScan
{
public:
    struct Take
    {
        int32_t number = 0;
        Chunk chunk;
        bool underOwnName = true; // the file is where the disk store keeps this key's take
    };

    struct Result
    {
        std::map<Chunk::Key, std::vector<Take>> takesByKey;
        int32_t legacySkipped = 0;
        int32_t quarantined = 0;
        bool absent = false;
    };

    using LogSink = std::function<void (const juce::String&)>;

    /** Quarantined files named in the log per scan; later ones are only counted. */
    static constexpr int32_t namedQuarantineLines = 8;
    /** Threads that read and verify files at once, the caller's included, and the files that
        make another one worthwhile. */
    static constexpr size_t maxReadThreads = 4;
    static constexpr size_t filesPerReadThread = 64;

    CacheFolderScan() = delete;

    /** With a peerOverride of 0 or more, every key read gets it as its peer. */
    static Result run (const juce::File& folder, int32_t peerOverride, const LogSink& log);

    /** Whether the folder (not its subfolders) holds at least one chunk cache file. */
    static bool holdsChunkFiles (const juce::File& folder);

    /** Where damaged files of the folder are kept. */
    static juce::File quarantineFolder (const juce::File& folder);

    /** Moves a file into the quarantine folder beside it without replacing anything there;
        false (the file left where it is) when that is not possible. */
    static bool quarantine (const juce::File& file);
};
} // namespace gantrook::rewrite::engine
