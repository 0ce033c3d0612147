#pragma once

#include <engine/chunks/Chunk.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The disk store's pending jobs, first in first out, with at most one write per key and caps
    on the writes and bytes held. Not thread-safe: its owner locks around it. */
class ChunkWriteQueue
{
public:
    struct Job
    {
        enum class Kind : int32_t
        {
            write = 0,
            clearAll = 1,
            remove = 2,
        };

        Kind kind = Kind::write;
        Chunk::Key key;                      // write
        std::vector<juce::MemoryBlock> takes; // write: encoded records, current take first
        std::vector<Chunk::Key> keys;         // remove
        uint64_t contentHash = 0;             // write: the current take's

        int64_t bytes() const noexcept;
    };

    ChunkWriteQueue (int64_t maxPendingBytes, int32_t maxPendingWrites);

    /** Appends the job after discarding what it makes pointless: a clear-all discards every
        queued job, a removal the queued writes of its keys, a write the queued write of its key.
        Then, while the queued writes exceed either cap, discards the oldest writes but never the
        job just pushed. Returns the keys of the writes discarded for the caps. */
    std::vector<Chunk::Key> push (Job job);

    std::optional<Job> pop();

    bool empty() const noexcept { return jobs.empty(); }
    int32_t pendingWrites() const noexcept { return static_cast<int32_t> (writesByKey.size()); }
    int64_t pendingBytes() const noexcept { return writeBytes; }

private:
    using Jobs = std::list<Job>;

    void discard (Jobs::iterator job);
    bool overCap() const noexcept;

    const int64_t maxBytes;
    const int32_t maxWrites;
    Jobs jobs;
    std::map<Chunk::Key, Jobs::iterator> writesByKey;
    int64_t writeBytes = 0;
};
} // namespace gantrook::rewrite::engine
