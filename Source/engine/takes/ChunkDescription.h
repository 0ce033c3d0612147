#pragma once

#include <engine/chunks/ChunkStore.h>

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::engine
{
/** What the take inspector shows of one chunk. The default value means nothing was found. */
struct ChunkDescription
{
    bool valid = false;
    int32_t dataBytes = 0;
    int32_t count = 0;
    double startBeat = 0.0;
    double endBeat = 0.0;
    juce::String kindText;
    juce::String chunkId;
    uint8_t kind = 0;
    juce::String unit = "frames";
    int32_t content = 1; // 0 audio, 1 no data in memory, 2 silence, 3 data that is not audio
    Chunk::Key key;
    bool own = false;
    int32_t slot = 0;
    int32_t takeCount = 0;
    bool pinned = false;
};

/** Describes a chunk of the store that belongs to slot (0 for the instance's own store). */
ChunkDescription describeChunk (const ChunkStore& store, int32_t slot, const Chunk& chunk);
} // namespace gantrook::rewrite::engine
