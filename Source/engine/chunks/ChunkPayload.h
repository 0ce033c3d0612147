#pragma once

#include "Chunk.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The codec of one payload kind: the one place that knows a kind's byte layout. */
class ChunkPayload
{
public:
    struct EncodeResult
    {
        juce::MemoryBlock data;
        uint64_t contentHash = ContentHash::start;
        int32_t count = 0;
        int32_t failedFrames = 0;
    };

    using BlockCallback = std::function<bool (const juce::AudioBuffer<float>& block, int32_t samples)>;

    virtual ~ChunkPayload() = default;

    virtual uint8_t kind() const = 0;
    virtual bool hasCodec() const = 0;
    virtual bool hasAudio() const = 0;
    virtual bool prepare() = 0;
    virtual bool isReady() const = 0;
    virtual bool validate (const Chunk& chunk) const = 0;
    virtual uint64_t contentHash (const juce::MemoryBlock& data) const = 0;
    virtual bool encode (const juce::AudioBuffer<float>& source, int32_t sampleCount, EncodeResult& out) = 0;
    virtual void resetDecoder() = 0;
    virtual void primeDecoder (const Chunk& previous) = 0;
    virtual bool decodeEach (const Chunk& chunk, const BlockCallback& onBlock) = 0;
    /** Decodes at most the chunk's first `packets` packets, carrying on from the decoder's
        state as a decoder playing on into this chunk does, and hands each block to onBlock
        until it returns false. True when at least one packet and every packet asked for
        that the chunk holds decoded. */
    virtual bool decodeFirst (const Chunk& chunk, int32_t packets, const BlockCallback& onBlock) = 0;
    virtual int32_t packetCount (const Chunk& chunk) const = 0;

    /** Samples by which a chunk's decoded audio lags the audio it was made from: the first
        ones a decode produces belong before the chunk's start. */
    virtual int32_t codecDelay() const { return 0; }

    /** A new, unprepared codec for the kind; null for an unknown kind. */
    static std::unique_ptr<ChunkPayload> create (uint8_t kind);

    /** Whether chunks of the kind decode to audio, as its codec answers; false for an unknown kind. */
    static bool kindHasAudio (uint8_t kind);
};

/** Largest payload each kind can hold; anything bigger from outside is refused. */
struct PayloadLimits
{
    static constexpr size_t maxMidiBytes = 24576;
    static constexpr int32_t maxMidiEvents = 4096;
    static constexpr size_t maxFilePartBytes = 131072;
    static constexpr int32_t maxFilePartIndex = 2047;
    static constexpr size_t maxOpusPacketBytes = 4000;
    // The longest chunk: 8 beats at 20 BPM is 24 s, 1200 frames of 20 ms; one
    // frame of slack for the rounding of frames per chunk.
    static constexpr size_t maxAudioFrames = 1201;
    static constexpr size_t maxAudioBytes = maxAudioFrames * (2 + maxOpusPacketBytes);

    static size_t maxBytesFor (uint8_t kind) noexcept;
};

/** One parsed event of a MIDI chunk. */
struct ChunkMidiEvent
{
    uint16_t tickOffset = 0;
    uint8_t size = 0;
    std::array<uint8_t, 3> bytes {};
};

/** Reads the MIDI layout for views; it does not consult the chunk's count. */
bool parseMidiEvents (const Chunk& chunk, std::vector<ChunkMidiEvent>& out);

/** A thread's own prepared codecs, one per kind, made on first use. */
class PayloadByKind
{
public:
    /** The prepared codec of the kind, or null for an unknown kind or a codec that failed to prepare. */
    ChunkPayload* get (uint8_t kind);

private:
    struct Slot
    {
        std::unique_ptr<ChunkPayload> payload;
        bool prepared = false;
    };
    std::array<Slot, 3> slots;
};
} // namespace gantrook::rewrite::engine
