/*
 * Fits the Opus codec to the ChunkPayload interface, with one codec object serving both encoding
 * and decoding. Because codec and decode buffer are plain members without a lock, calls on one
 * instance must not overlap.
 */
#pragma once

#include "ChunkPayload.h"
#include "OpusFrameCodec.h"

namespace gantrook::rewrite::engine
{
/** Audio chunks: one Opus packet per 20 ms stereo frame, each behind its uint16 length. */
class AudioChunkPayload final : public ChunkPayload
{
public:
    uint8_t kind() const override { return (uint8_t) ChunkKind::audio; }
    bool hasCodec() const override { return true; }
    bool hasAudio() const override { return true; }
    bool prepare() override;
    bool isReady() const override;
    bool validate (const Chunk& chunk) const override;
    uint64_t contentHash (const juce::MemoryBlock& data) const override;
    bool encode (const juce::AudioBuffer<float>& source, int32_t sampleCount, EncodeResult& out) override;
    void resetDecoder() override;
    void primeDecoder (const Chunk& previous) override;
    bool decodeEach (const Chunk& chunk, const BlockCallback& onBlock) override;
    bool decodeFirst (const Chunk& chunk, int32_t packets, const BlockCallback& onBlock) override;
    int32_t packetCount (const Chunk& chunk) const override;
    int32_t codecDelay() const override { return OpusFrameCodec::encoderLookAhead; }

private:
    OpusFrameCodec codec;
    // Reused for every packet, priming included. A block handed to a callback is overwritten by
    // the next decode, so the callback must copy what it wants to keep.
    juce::AudioBuffer<float> decodeBuffer;
};
} // namespace gantrook::rewrite::engine
