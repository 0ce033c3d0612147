#include "ChunkDecoder.h"

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
namespace
{
    constexpr int packetSamples = 960;

    void growTo (juce::AudioBuffer<float>& buffer, int samples)
    {
        if (buffer.getNumSamples() < samples || buffer.getNumChannels() != 2)
            buffer.setSize (2, std::max (samples, buffer.getNumSamples()), false, false, true);
    }

    void copyPrefix (const juce::AudioBuffer<float>& from, int count, juce::AudioBuffer<float>& to, int size)
    {
        to.setSize (2, size, false, false, true);
        to.clear();
        for (int c = 0; c < 2; ++c)
            to.copyFrom (c, 0, from, c, 0, std::min (count, size));
    }
} // namespace

bool ChunkDecoder::decode (ChunkPayload& codec, double sampleRate, const Chunk& chunk,
                           const Chunk* previous, const Chunk* next, DecodedChunk& out)
{
    ratio = codecRate / sampleRate;
    const auto packets = std::min (codec.packetCount (chunk), std::max (chunk.count, 0));
    const auto twoMinutes = (int64_t) (sampleRate * 120.0);
    const auto capacity = std::min ((int64_t) std::ceil (packets * (double) packetSamples / ratio) + packetSamples,
                                    twoMinutes);
    growTo (decodeScratch, (int) capacity);

    codec.resetDecoder();
    resampler.reset();
    carriedCount = 0;
    if (previous != nullptr)
        codec.primeDecoder (*previous);

    Target body { decodeScratch, 0, (int) capacity };
    const bool decoded = codec.decodeEach (chunk, [this, &body] (const juce::AudioBuffer<float>& block, int32_t samples) {
        append (block, samples, body);
        return true;
    });
    copyPrefix (decodeScratch, body.count, out.main, std::max (body.count, 1));

    Target carry { continuationScratch, 0, 0 };
    if (next != nullptr)
    {
        carry.limit = (int) std::ceil (sampleRate * 0.02) + 8;
        growTo (continuationScratch, carry.limit);
        if (codec.decodeFirst (*next, firstBlock))
            append (firstBlock, firstBlock.getNumSamples(), carry);
    }
    copyPrefix (continuationScratch, carry.count, out.continuation, carry.count);
    return decoded;
}

void ChunkDecoder::append (const juce::AudioBuffer<float>& block, int samples, Target& target)
{
    const auto blockChannels = block.getNumChannels();
    samples = std::clamp (samples, 0, block.getNumSamples());
    if (blockChannels < 1)
        return;

    const auto inputCount = carriedCount + samples;
    growTo (input, inputCount);
    for (int c = 0; c < 2; ++c)
    {
        input.copyFrom (c, 0, carried, c, 0, carriedCount);
        input.copyFrom (c, carriedCount, block, std::min (c, blockChannels - 1), 0, samples);
    }

    int used = 0;
    const auto produced = resampler.process (ratio, input, inputCount, resampled, used);

    carriedCount = inputCount - used;
    growTo (carried, carriedCount);
    for (int c = 0; c < 2; ++c)
        carried.copyFrom (c, 0, input, c, used, carriedCount);

    const auto kept = std::min (target.limit - target.count, produced);
    if (kept <= 0)
        return;

    for (int c = 0; c < 2; ++c)
        target.buffer.copyFrom (c, target.count, resampled, c, 0, kept);
    target.count += kept;
}
} // namespace gantrook::rewrite::engine
