#pragma once

#include <engine/chunks/Chunk.h>
#include <engine/chunks/ChunkPayload.h>

#include <juce_core/juce_core.h>

// Ten minutes of captured audio as a joining peer meets it: 300 chunks of 4 beats at 120 BPM
// (2 s each), 100 Opus-sized packets of 480 bytes per chunk (a 48233-byte chunk record,
// 192 kbit/s), filled with noise so that nothing on the way can compress them.
namespace session_chunks
{
constexpr int count = 300;
constexpr double seconds = count * 2.0;
constexpr int packets = 100;
constexpr int packetBytes = 480;

inline gantrook::rewrite::engine::Chunk make (int index)
{
    using namespace gantrook::rewrite::engine;
    Chunk chunk;
    chunk.key = Chunk::Key (0, 0, 0, index * 3840, (index + 1) * 3840);
    juce::Random random (index + 1);
    for (int p = 0; p < packets; ++p)
    {
        const uint8_t length[] = { packetBytes & 0xff, packetBytes >> 8 };
        chunk.data.append (length, sizeof (length));
        for (int i = 0; i < packetBytes; ++i)
        {
            const auto byte = (uint8_t) random.nextInt (256);
            chunk.data.append (&byte, 1);
        }
    }
    chunk.count = packets;
    chunk.contentHash = ChunkPayload::create (0)->contentHash (chunk.data);
    return chunk;
}
} // namespace session_chunks
