/*
 * Builds chunks with predictable content for cache tests and records log lines for them to search.
 * A key helper gives the chunk its place, a builder fills in the data and the content hash that
 * belongs to its kind, and bytesOf turns stored data back into a string for comparison. The log is
 * filled through its sink and read through copies, so writers and the test may be on different
 * threads.
 */
#pragma once

#include <engine/chunks/Chunk.h>
#include <engine/chunks/ChunkPayload.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Valid chunks of each kind for tests of the chunk cache, and a log that records its lines.
namespace cache_test
{
using gantrook::rewrite::engine::Chunk;
using Key = Chunk::Key;

// Neighbouring keys share a border and never overlap: index 0 spans ticks 0 to 3840 and index 1
// goes from 3840 to 7680.
inline Key audioKey (int32_t index, uint32_t peer = 0, uint16_t stream = 0)
{
    return { peer, stream, 0, index * 3840, (index + 1) * 3840 };
}

// For file parts the tick fields hold the part number, so part 3 spans 3 to 4.
inline Key filePartKey (uint16_t stream, int32_t part, uint32_t peer = 0)
{
    return { peer, stream, 2, part, part + 1 };
}

/** Audio data of `packets` packets of `packetBytes` bytes each; the bytes of a packet follow
    from the seed and the packet's number. */
inline Chunk audioChunk (const Key& key, uint32_t seed, int packets = 4, int packetBytes = 100)
{
    // Each packet is preceded by its length in two bytes, low byte first: 300 bytes give 44 and 1,
    // and a stride of 302.
    const auto stride = static_cast<size_t> (packetBytes) + 2;
    std::vector<uint8_t> bytes (static_cast<size_t> (packets) * stride);
    for (size_t p = 0; p < static_cast<size_t> (packets); ++p)
    {
        auto* packet = bytes.data() + p * stride;
        packet[0] = static_cast<uint8_t> (packetBytes & 0xff);
        packet[1] = static_cast<uint8_t> (packetBytes >> 8);
        std::memset (packet + 2, static_cast<int> ((seed * 31u + p) & 0xff), static_cast<size_t> (packetBytes));
        // The fill byte alone repeats, as seeds 0 and 256 give the same one. Writing the seed over
        // the start keeps their data apart; the minimum stops this at the end of packets under
        // four bytes.
        std::memcpy (packet + 2, &seed, std::min<size_t> (sizeof (seed), static_cast<size_t> (packetBytes)));
    }

    Chunk chunk;
    chunk.key = key;
    chunk.data.append (bytes.data(), bytes.size());
    chunk.count = packets;
    // Audio is hashed through the payload of its kind, while file parts are hashed over their raw
    // bytes.
    chunk.contentHash = gantrook::rewrite::engine::ChunkPayload::create (0)->contentHash (chunk.data);
    return chunk;
}

inline Chunk filePartChunk (const Key& key, const std::string& bytes)
{
    Chunk chunk;
    chunk.key = key;
    chunk.data.append (bytes.data(), bytes.size());
    chunk.contentHash = gantrook::rewrite::engine::ContentHash::of (bytes.data(), bytes.size());
    return chunk;
}

inline std::string bytesOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

/** Collects log lines from any thread. */
class CapturedLog
{
public:
    std::function<void (const juce::String&)> sink()
    {
        // The function points to this log, which must outlive whatever holds it.
        return [this] (const juce::String& line) {
            std::lock_guard lock (mutex);
            lines.push_back (line.toStdString());
        };
    }

    std::vector<std::string> all() const
    {
        std::lock_guard lock (mutex);
        return lines;
    }

    std::vector<std::string> containing (const std::string& text) const
    {
        std::vector<std::string> found;
        // Searches a copy. The mutex is not recursive, so taking it here before calling all()
        // would deadlock.
        for (const auto& line : all())
            if (line.find (text) != std::string::npos)
                found.push_back (line);
        return found;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};
} // namespace cache_test
