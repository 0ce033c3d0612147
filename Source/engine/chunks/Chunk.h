#pragma once

#include "ContentHash.h"

#include <engine/MusicalTime.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <tuple>

namespace gantrook::rewrite::engine
{
/** Payload kinds. The numbers travel on the wire and live in cache files. */
enum class ChunkKind : uint8_t
{
    audio = 0,
    midi = 1,
    filePart = 2,
};

constexpr uint8_t maxChunkKind = 2;

/** One tempo-aligned slice of one lane (peer, stream, kind), covering [tickStart, tickEnd). */
struct Chunk
{
    struct Key
    {
        uint32_t peer = 0;      // 0 = this instance, 1..5 = the peer slot it came from
        int32_t tickStart = 0;  // for file parts: the part number
        int32_t tickEnd = 0;
        uint16_t stream = 0;
        uint8_t kind = 0;

        Key() = default;
        Key (uint32_t peerIn, uint16_t streamIn, uint8_t kindIn, int32_t start, int32_t end) noexcept
            : peer (peerIn), tickStart (start), tickEnd (end), stream (streamIn), kind (kindIn) {}

        // Lanes are contiguous in any key-ordered container and sorted by start tick.
        auto ordered() const noexcept { return std::tie (peer, stream, kind, tickStart, tickEnd); }
        bool operator< (const Key& other) const noexcept { return ordered() < other.ordered(); }
        bool operator== (const Key& other) const noexcept { return ordered() == other.ordered(); }
        bool operator!= (const Key& other) const noexcept { return ! (*this == other); }

        bool sameLane (const Key& other) const noexcept
        {
            return peer == other.peer && stream == other.stream && kind == other.kind;
        }
    };

    Key key;
    uint64_t contentHash = 0;
    juce::MemoryBlock data;
    int32_t count = 0; // Opus packets (audio), events (MIDI), 0 otherwise
    bool silent = false;

    Chunk() = default;
    Chunk (const Chunk&) = default;
    Chunk& operator= (const Chunk& other)
    {
        // Copying through a temporary: juce::MemoryBlock's own copy assignment hands
        // memcpy a null pointer when the source block is empty.
        if (this != &other)
            *this = Chunk (other);
        return *this;
    }

    // juce::MemoryBlock's own move keeps the source's size while taking its
    // storage; a moved-from chunk must be plainly empty instead.
    Chunk (Chunk&& other) noexcept { *this = std::move (other); }
    Chunk& operator= (Chunk&& other) noexcept
    {
        if (this != &other)
        {
            key = other.key;
            contentHash = other.contentHash;
            data.reset();
            data.swapWith (other.data);
            count = other.count;
            silent = other.silent;
        }
        return *this;
    }

    static Chunk makeSilent (const Key& key)
    {
        Chunk c;
        c.key = key;
        c.contentHash = ContentHash::silenceMarker;
        c.silent = true;
        return c;
    }
};
} // namespace gantrook::rewrite::engine
