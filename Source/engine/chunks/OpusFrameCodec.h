#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>

struct OpusEncoder;
struct OpusDecoder;

namespace gantrook::rewrite::engine
{
/** One Opus encoder and decoder with the fixed settings every peer and cache file relies on:
    48 kHz stereo, one packet per 20 ms frame, 192 kbit/s VBR tuned for music.
    Used by one thread at a time: the decoder carries state from frame to frame. */
class OpusFrameCodec
{
public:
    static constexpr int32_t sampleRate = 48000;
    static constexpr int32_t channels = 2;
    static constexpr int32_t frameSamples = 960;
    static constexpr int32_t maxPacketBytes = 4000;
    static constexpr int32_t bitRate = 192000;
    /** The encoder's look-ahead with these settings: decoded audio lags what was encoded
        by this many samples, so a chunk's first decoded samples belong before its start. */
    static constexpr int32_t encoderLookAhead = 312;

    OpusFrameCodec();
    ~OpusFrameCodec();
    OpusFrameCodec (const OpusFrameCodec&) = delete;
    OpusFrameCodec& operator= (const OpusFrameCodec&) = delete;

    /** (Re)creates encoder and decoder; true when both exist. */
    bool init();

    bool isReady() const noexcept { return encoder != nullptr && decoder != nullptr; }
    bool hasDecoder() const noexcept { return decoder != nullptr; }

    /** Encodes the frame of 960 samples that begins at startSample. A mono source is
        duplicated to both sides; a buffer flagged as cleared is encoded as silence.
        Returns the packet size (out holds the packet) or a negative error; -1 without
        an encoder, without channels or with fewer than 960 samples, out untouched then. */
    int32_t encode (const juce::AudioBuffer<float>& source, juce::MemoryBlock& out, int32_t startSample = 0);

    /** Decodes one packet into channels 0 and 1 of destination, which is resized to 2 x 960
        first when it has another shape. Returns the samples per channel or a negative error;
        on an error the destination's samples are left as they were. */
    int32_t decode (const uint8_t* packet, int32_t length, juce::AudioBuffer<float>& destination);

    /** Forgets the decoder's history, as before decoding from a new position. */
    void resetDecoder() noexcept;

private:
    struct EncoderDeleter { void operator() (OpusEncoder*) const noexcept; };
    struct DecoderDeleter { void operator() (OpusDecoder*) const noexcept; };

    void destroy() noexcept;
    bool createEncoder();
    bool createDecoder();
    void interleave (const juce::AudioBuffer<float>& source, int32_t startSample) noexcept;
    void deinterleave (juce::AudioBuffer<float>& destination, int32_t samples) const noexcept;

    std::unique_ptr<OpusEncoder, EncoderDeleter> encoder;
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder;
    std::array<float, frameSamples * channels> pcm {};
};
} // namespace gantrook::rewrite::engine
