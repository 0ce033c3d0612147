/*
 * Replaces a real audio codec with arithmetic a test can predict. The chunk() builders pack floats
 * straight into a chunk's data, decodeEach() turns them back into constant blocks, and
 * decodeFirst() yields the continuation value instead. The decoder keeps no state between calls,
 * so resetting or priming it does nothing, and encoding is refused.
 */
#pragma once

#include <engine/chunks/ChunkPayload.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace testing_support
{
using gantrook::rewrite::engine::Chunk;
using gantrook::rewrite::engine::ChunkPayload;

/** A codec whose output is known exactly: every packet is one float and decodes to a
    960-sample block holding that value (the right channel its negation when stereo); the
    first packets of the chunk that follows decode to continuationValue instead, so the
    decoder's carried output can be told apart from the next chunk's own decode. */
class ScriptedPayload final : public ChunkPayload
{
public:
    static constexpr int packetSamples = 960;

    ScriptedPayload (int channelsIn, float continuationValueIn)
        : channels (channelsIn), continuationValue (continuationValueIn) {}

    static std::unique_ptr<ChunkPayload> make (int channels, float continuationValue = 0.9f)
    {
        return std::make_unique<ScriptedPayload> (channels, continuationValue);
    }

    static Chunk chunk (const Chunk::Key& key, const std::vector<float>& packetValues)
    {
        Chunk c;
        c.key = key;
        // The floats are stored as raw bytes in native order, which is what valueAt() and
        // packetCount() expect: three values make 12 bytes and a count of 3.
        c.data.append (packetValues.data(), packetValues.size() * sizeof (float));
        c.count = (int32_t) packetValues.size();
        // Hashed from the same start value and over the same bytes as contentHash(), so the two
        // agree for a chunk built here.
        c.contentHash = gantrook::rewrite::engine::ContentHash::update (
            gantrook::rewrite::engine::ContentHash::start, c.data.getData(), c.data.getSize());
        return c;
    }

    static Chunk chunk (const Chunk::Key& key, float value, int packets)
    {
        // packets must not be negative, since the cast to size_t would turn it into a huge length.
        return chunk (key, std::vector<float> ((size_t) packets, value));
    }

    uint8_t kind() const override { return 0; }
    bool hasCodec() const override { return true; }
    bool hasAudio() const override { return true; }
    bool prepare() override { return true; }
    bool isReady() const override { return true; }
    bool validate (const Chunk&) const override { return true; }
    uint64_t contentHash (const juce::MemoryBlock& data) const override
    {
        return gantrook::rewrite::engine::ContentHash::update (gantrook::rewrite::engine::ContentHash::start,
                                                               data.getData(), data.getSize());
    }
    bool encode (const juce::AudioBuffer<float>&, int32_t, EncodeResult&) override { return false; }
    void resetDecoder() override {}
    void primeDecoder (const Chunk&) override {}

    bool decodeEach (const Chunk& chunk, const BlockCallback& onBlock) override
    {
        // One block is reused for all packets, so a callback that wants to keep the samples has to
        // copy them before it returns.
        juce::AudioBuffer<float> block (channels, packetSamples);
        for (int32_t i = 0; i < packetCount (chunk); ++i)
        {
            fill (block, valueAt (chunk, i));
            // A callback that returns false ends the loop early, yet the decode still counts as
            // successful.
            if (! onBlock (block, packetSamples))
                break;
        }
        return true;
    }

    bool decodeFirst (const Chunk& chunk, int32_t packets, const BlockCallback& onBlock) override
    {
        // Asking for 5 packets of a 3-packet chunk gives 3 blocks. An empty chunk or a request for
        // 0 gives none, and the result is then false.
        const auto count = std::min (packets, packetCount (chunk));
        juce::AudioBuffer<float> block (channels, packetSamples);
        fill (block, continuationValue);
        for (int32_t i = 0; i < count; ++i)
            if (! onBlock (block, packetSamples))
                break;
        return count > 0;
    }

    int32_t packetCount (const Chunk& chunk) const override { return (int32_t) (chunk.data.getSize() / sizeof (float)); }

private:
    static float valueAt (const Chunk& chunk, int32_t index)
    {
        float value = 0.0f;
        // Copied bytewise because the data block is raw memory, not an array of floats. index must
        // lie below packetCount().
        std::memcpy (&value, static_cast<const char*> (chunk.data.getData()) + (size_t) index * sizeof (float), sizeof (float));
        return value;
    }

    void fill (juce::AudioBuffer<float>& block, float value) const
    {
        // Writes channels 0 and 1 only, so channels is expected to be 1 or 2.
        juce::FloatVectorOperations::fill (block.getWritePointer (0), value, packetSamples);
        if (channels > 1)
            juce::FloatVectorOperations::fill (block.getWritePointer (1), -value, packetSamples);
    }

    int channels;
    float continuationValue;
};
} // namespace testing_support
