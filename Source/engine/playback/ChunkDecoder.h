#pragma once

#include "DecodeCache.h"
#include "../capture/StereoResampler.h"
#include "../chunks/ChunkPayload.h"

namespace gantrook::rewrite::engine
{
/** Decodes one chunk of a lane at the host rate, the way the lane sounds when played
    through: the decoder primed with the contiguous chunk before it and, after the chunk's
    own packets, carried on into the first packets of the contiguous chunk after it.

    The decode is placed where the chunk was captured: the codec's delay and the
    resampler's are taken out, so sample k of the main part is the chunk's own audio at
    k host samples after its start. The codec holds back the last samples of a chunk
    until the next chunk's first packet, so a chunk with a contiguous successor takes its
    end from there; one without ends that much early. */
class ChunkDecoder
{
public:
    /** Codec packets come at this rate. */
    static constexpr double codecRate = 48000.0;

    /** Decodes chunk into out (whose buffers are reused where large enough). previous and
        next are the contiguous neighbours, null when missing. The main part is at most two
        minutes long and, with a successor, exactly the chunk's packets at the host rate
        (rounded up) when they all decode; the continuation is at most 20 ms and 8 samples.
        False when a packet of the chunk itself could not be decoded (what could be is kept). */
    bool decode (ChunkPayload& codec, double sampleRate, const Chunk& chunk,
                 const Chunk* previous, const Chunk* next, DecodedChunk& out);

private:
    struct Target
    {
        juce::AudioBuffer<float>& buffer;
        int count;
        int limit;
    };

    void take (const juce::AudioBuffer<float>& block, int samples, Target& target);
    void append (const juce::AudioBuffer<float>& block, int from, int samples, Target& target);

    StereoResampler resampler;
    double ratio = 1.0;
    int64_t streamPosition = 0; // codec-rate samples decoded so far, the primed ones not counted
    int64_t historyFrom = 0;    // the first decoded sample the resampler remembers
    int64_t feedFrom = 0;       // the decoded sample that becomes the chunk's first at the host rate
    juce::AudioBuffer<float> carried { 2, 0 };
    int carriedCount = 0;
    juce::AudioBuffer<float> input { 2, 0 };
    juce::AudioBuffer<float> resampled { 2, 0 };
    juce::AudioBuffer<float> decodeScratch { 2, 0 };
};
} // namespace gantrook::rewrite::engine
