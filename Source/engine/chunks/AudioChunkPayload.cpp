/*
 * Stores audio as a row of length-prefixed Opus packets and turns it back into blocks. encode cuts
 * the source into whole frames and appends one packet for each that succeeds; the reading methods
 * step through the same layout with OpusPacketWalk. Encoding and decoding return false until
 * prepare has set up the codec. The decoder carries state from packet to packet, so chunks must be
 * decoded in order, or resetDecoder and primeDecoder called before jumping to another one.
 */
#include "AudioChunkPayload.h"
#include "OpusPacketWalk.h"

#include <algorithm>
#include <array>

namespace gantrook::rewrite::engine
{
namespace
{
    constexpr int32_t frameSamples = OpusFrameCodec::frameSamples;

    // The decoder predicts each frame's band energies from the previous frame's and halves
    // the error of a fresh state with every frame: two frames leave the first block about
    // 4 dB short, eight bring it within a fraction of a dB.
    constexpr size_t primingPackets = 8;

    void appendPacket (juce::MemoryOutputStream& stream, const juce::MemoryBlock& packet)
    {
        // The prefix holds 16 bits, written little-endian, so a packet must stay below 65536
        // bytes.
        stream.writeShort ((short) packet.getSize());
        stream.write (packet.getData(), packet.getSize());
    }
} // namespace

bool AudioChunkPayload::prepare()
{
    return codec.init();
}

bool AudioChunkPayload::isReady() const
{
    return codec.isReady();
}

bool AudioChunkPayload::validate (const Chunk& chunk) const
{
    // A silent chunk must carry neither bytes nor a count.
    if (chunk.silent)
        return chunk.data.isEmpty() && chunk.count == 0;

    if (chunk.count < 0 || chunk.data.getSize() > PayloadLimits::maxAudioBytes)
        return false;

    OpusPacketWalk walk (chunk.data);
    OpusPacketWalk::Packet packet;
    // The loop body is empty because only the way the walk ends matters: every packet has to be
    // stepped over before endedCleanly can tell.
    while (walk.next (packet)) {}
    return walk.endedCleanly();
}

// Covers the packet bytes without their length prefixes, in stored order, just as encode updates
// its running hash.
uint64_t AudioChunkPayload::contentHash (const juce::MemoryBlock& data) const
{
    auto h = ContentHash::start;
    OpusPacketWalk walk (data);
    OpusPacketWalk::Packet packet;
    while (walk.next (packet))
        h = ContentHash::update (h, packet.bytes, (size_t) packet.length);
    return h;
}

int32_t AudioChunkPayload::packetCount (const Chunk& chunk) const
{
    int32_t packets = 0;
    OpusPacketWalk walk (chunk.data);
    OpusPacketWalk::Packet packet;
    while (walk.next (packet))
        ++packets;
    return packets;
}

bool AudioChunkPayload::encode (const juce::AudioBuffer<float>& source, int32_t sampleCount, EncodeResult& out)
{
    out = EncodeResult();
    if (! codec.isReady())
        return false;

    const auto samples = std::min (sampleCount, (int32_t) source.getNumSamples());
    // The stream writes into out.data and trims it to the written length when it is destroyed on
    // return.
    juce::MemoryOutputStream stream (out.data, false);
    juce::MemoryBlock packet;

    // An incomplete frame at the end is left out: two and a half frames of input give two packets.
    for (int32_t start = 0; start + frameSamples <= samples; start += frameSamples)
    {
        if (codec.encode (source, packet, start) <= 0)
        {
            // A failed frame leaves no gap in the data, so later packets move up by one frame. The
            // result is still true, and the caller has to look at failedFrames.
            ++out.failedFrames;
            continue;
        }

        appendPacket (stream, packet);
        out.contentHash = ContentHash::update (out.contentHash, packet.getData(), packet.getSize());
        ++out.count;
    }

    return true;
}

void AudioChunkPayload::resetDecoder()
{
    codec.resetDecoder();
}

void AudioChunkPayload::primeDecoder (const Chunk& previous)
{
    if (! codec.hasDecoder())
        return;

    std::array<OpusPacketWalk::Packet, primingPackets> recent;
    size_t seen = 0;
    OpusPacketWalk walk (previous.data);
    OpusPacketWalk::Packet packet;
    // A ring that ends up holding the last eight packets. After 10 packets, seen is 10 and the
    // loop below runs i from 2 to 9, reading slots 2 to 7, then 0 and 1: oldest first, as the
    // decoder needs them.
    while (walk.next (packet))
        recent[seen++ % primingPackets] = packet;

    for (auto i = seen - std::min (seen, primingPackets); i < seen; ++i)
    {
        const auto& oldestFirst = recent[i % primingPackets];
        // The decoded samples are ignored; only the decoder state left behind counts.
        codec.decode (oldestFirst.bytes, oldestFirst.length, decodeBuffer);
    }
}

bool AudioChunkPayload::decodeEach (const Chunk& chunk, const BlockCallback& onBlock)
{
    if (! codec.isReady())
        return false;

    bool everyPacketDecoded = true;
    OpusPacketWalk walk (chunk.data);
    OpusPacketWalk::Packet packet;
    while (walk.next (packet))
    {
        // A packet that fails is skipped without a callback and makes the final result false,
        // while later packets are still delivered. When the callback stops the loop, the rest of
        // the data is not checked.
        if (codec.decode (packet.bytes, packet.length, decodeBuffer) != frameSamples)
            everyPacketDecoded = false;
        else if (! onBlock (decodeBuffer, frameSamples))
            return everyPacketDecoded;
    }

    return everyPacketDecoded && walk.endedCleanly();
}

bool AudioChunkPayload::decodeFirst (const Chunk& chunk, int32_t packets, const BlockCallback& onBlock)
{
    if (! codec.isReady())
        return false;

    int32_t decoded = 0;
    OpusPacketWalk walk (chunk.data);
    OpusPacketWalk::Packet packet;
    while (decoded < packets && walk.next (packet))
    {
        // Unlike decodeEach, this gives up at the first bad packet, even if blocks before it have
        // already been delivered.
        if (codec.decode (packet.bytes, packet.length, decodeBuffer) != frameSamples)
            return false;
        ++decoded;
        if (! onBlock (decodeBuffer, frameSamples))
            break;
    }

    // Stopping early through the callback counts as success, while a chunk without packets, or a
    // request for none, gives false.
    return decoded > 0;
}

} // namespace gantrook::rewrite::engine
