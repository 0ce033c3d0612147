#pragma once

#include "DecodeCache.h"
#include "../capture/StereoResampler.h"
#include "../chunks/ChunkPayload.h"

namespace gantrook::rewrite::engine
{
/** Decodes one chunk of a lane at the host rate, the way the lane sounds when played
    through: the decoder primed with the contiguous chunk before it and, after the chunk's
    own packets, carried on into the first packet of the contiguous chunk after it. */
class ChunkDecoder
{
public:
    /** Codec packets come at this rate. */
    static constexpr double codecRate = 48000.0;

    /** Decodes chunk into out (whose buffers are reused where large enough). previous and
        next are the contiguous neighbours, null when missing. One decode is at most two
        minutes long; the continuation at most 20 ms and 8 samples. False when a packet of the
        chunk itself could not be decoded (what could be is kept). */
    bool decode (ChunkPayload& codec, double sampleRate, const Chunk& chunk,
                 const Chunk* previous, const Chunk* next, DecodedChunk& out);

private:
    struct Target
    {
        juce::AudioBuffer<float>& buffer;
        int count;
        int limit;
    };

    void append (const juce::AudioBuffer<float>& block, int samples, Target& target);

    StereoResampler resampler;
    double ratio = 1.0;
    juce::AudioBuffer<float> carried { 2, 0 };
    int carriedCount = 0;
    juce::AudioBuffer<float> input { 2, 0 };
    juce::AudioBuffer<float> resampled { 2, 0 };
    juce::AudioBuffer<float> decodeScratch { 2, 0 };
    juce::AudioBuffer<float> continuationScratch { 2, 0 };
    juce::AudioBuffer<float> firstBlock { 2, 0 };
};
} // namespace gantrook::rewrite::engine
