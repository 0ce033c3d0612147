/*
 * Condenses one chunk into the plain values and texts that describe it, with the take count and
 * pin state looked up in the store by the chunk's key. The result is a snapshot: later changes in
 * the store do not reach it.
 */
#include "ChunkDescription.h"

#include <engine/chunks/ChunkPayload.h>

namespace gantrook::rewrite::engine
{
namespace
{
    constexpr int opusKbps = 192;

    juce::String kindTextOf (const Chunk& chunk)
    {
        // Tested before the kind, so a silent chunk reads as a silence marker whatever stream it
        // belongs to.
        if (chunk.silent)
            return "Silence marker";

        switch ((ChunkKind) chunk.key.kind)
        {
            case ChunkKind::audio: return juce::String (opusKbps) + " kbps Opus";
            case ChunkKind::midi: return "MIDI events";
            case ChunkKind::filePart: return "File segment";
        }
        return "Unknown stream";
    }

    int32_t contentOf (const Chunk& chunk)
    {
        // Silence wins over data: 2 is a silent chunk, 0 audio data, 3 data of another kind, 1 a
        // chunk that is empty but not marked silent.
        if (chunk.silent)
            return 2;
        if (chunk.data.getSize() > 0)
            return ChunkPayload::kindHasAudio (chunk.key.kind) ? 0 : 3;
        return 1;
    }
} // namespace

ChunkDescription describeChunk (const ChunkStore& store, int32_t slot, const Chunk& chunk)
{
    ChunkDescription d;
    d.valid = true;
    d.dataBytes = (int32_t) chunk.data.getSize();
    d.count = chunk.count;
    d.startBeat = chunk.key.tickStart / (double) ticksPerBeat;
    d.endBeat = chunk.key.tickEnd / (double) ticksPerBeat;
    d.kindText = kindTextOf (chunk);
    // The upper half of the hash: short enough to read out, long enough to tell takes apart.
    d.chunkId = juce::String::toHexString ((juce::int64) chunk.contentHash).paddedLeft ('0', 16).substring (0, 8);
    d.kind = chunk.key.kind;
    d.unit = chunk.key.kind == (uint8_t) ChunkKind::midi ? "events" : "frames";
    d.content = contentOf (chunk);
    d.key = chunk.key;
    d.own = slot == 0;
    d.slot = slot;
    d.takeCount = store.takeCount (chunk.key);
    d.pinned = store.isPinned (chunk.key);
    return d;
}
} // namespace gantrook::rewrite::engine
