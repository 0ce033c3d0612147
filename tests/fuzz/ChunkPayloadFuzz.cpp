// Outside chunks through every payload check: validators, MIDI parser, packet count, content hash.
// Input: [kind][flags][count int32][tickStart int32][tickEnd int32][data...], integers little-endian.
#include <engine/chunks/ChunkPayload.h>

#include <cstring>

using namespace gantrook::rewrite::engine;

namespace
{
int32_t readInt32 (const uint8_t* p)
{
    // The copy allows for an unaligned p, as header + 6 may be. The bytes 01 02 00 00 read as 513
    // on any host.
    uint32_t v = 0;
    std::memcpy (&v, p, sizeof (v));
    return (int32_t) juce::ByteOrder::swapIfBigEndian (v);
}

void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

// Makes a chunk from any input length. Bytes missing from the 14-byte header stay zero, so a
// 3-byte input still sets the kind, the flags and the lowest byte of the count, and leaves the
// data empty.
Chunk chunkFrom (const uint8_t* bytes, size_t size)
{
    uint8_t header[14] {};
    std::memcpy (header, bytes, std::min (size, sizeof (header)));

    Chunk chunk;
    chunk.key = Chunk::Key (0, 0, header[0], readInt32 (header + 6), readInt32 (header + 10));
    chunk.silent = (header[1] & 1) != 0;
    chunk.count = readInt32 (header + 2);
    if (size > sizeof (header))
        chunk.data.append (bytes + sizeof (header), size - sizeof (header));
    return chunk;
}

// Holds one payload to its promises for one chunk. The packet count and the hash run even when
// validate refused the chunk, so they must cope with data that no check has passed.
void checkPayload (ChunkPayload& payload, const Chunk& chunk)
{
    const bool valid = payload.validate (chunk);
    require (! valid || chunk.data.getSize() <= PayloadLimits::maxBytesFor (payload.kind()));
    require (! valid || ! chunk.silent || (chunk.data.isEmpty() && chunk.count == 0));

    const auto packets = payload.packetCount (chunk);
    // Each counted packet must account for at least two bytes of data, so 5 bytes allow 2 packets
    // at most.
    require (packets >= 0 && (size_t) packets * 2 <= chunk.data.getSize());
    payload.contentHash (chunk.data);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    const auto chunk = chunkFrom (bytes, size);
    // A payload exists for exactly the kinds up to maxChunkKind; a higher one must give null.
    require ((ChunkPayload::create (chunk.key.kind) == nullptr) == (chunk.key.kind > maxChunkKind));

    // Checks touch no codec state, so unprepared payloads serve.
    std::unique_ptr<ChunkPayload> payloads[] { ChunkPayload::create (0), ChunkPayload::create (1), ChunkPayload::create (2) };
    // Every payload sees the chunk, whatever kind its key names, so a mismatch between kind and
    // data is tried as well.
    for (auto& payload : payloads)
        checkPayload (*payload, chunk);

    std::vector<ChunkMidiEvent> events;
    const bool parsed = parseMidiEvents (chunk, events);
    // A failed parse must not leave the events it had read so far.
    require (parsed || events.empty());
    for (const auto& e : events)
        require (e.size >= 1 && e.size <= 3);

    // Validation and the parser must agree: what payload 1 accepts as sounding has to parse into
    // exactly as many events as the chunk's count claims.
    if (payloads[1]->validate (chunk) && ! chunk.silent)
        require (parsed && (int32_t) events.size() == chunk.count);

    return 0;
}
