/*
 * Answers the codec and audio part of ChunkPayload with constants, so a kind that stores plain
 * bytes supplies little more than its kind number and validate. It holds no state, which is why
 * prepare has nothing to do and isReady is true from the start.
 */
#pragma once

#include "ChunkPayload.h"

namespace gantrook::rewrite::engine
{
/** Kinds whose chunks carry bytes, not audio: nothing to prepare, encode or decode. */
class PayloadWithoutCodec : public ChunkPayload
{
public:
    bool hasCodec() const override { return false; }
    bool hasAudio() const override { return false; }
    bool prepare() override { return true; }
    bool isReady() const override { return true; }

    // Hashes the stored bytes as they are, with no preparation needed. Empty data gives
    // ContentHash::start.
    uint64_t contentHash (const juce::MemoryBlock& data) const override
    {
        return ContentHash::of (data.getData(), data.getSize());
    }

    bool encode (const juce::AudioBuffer<float>&, int32_t, EncodeResult& out) override
    {
        // Resets the result so that a caller reusing it does not see values from an earlier
        // encode.
        out = EncodeResult();
        return false;
    }

    void resetDecoder() override {}
    void primeDecoder (const Chunk&) override {}
    bool decodeEach (const Chunk&, const BlockCallback&) override { return false; }
    bool decodeFirst (const Chunk&, int32_t, const BlockCallback&) override { return false; }
    int32_t packetCount (const Chunk&) const override { return 0; }
};
} // namespace gantrook::rewrite::engine
