/*
 * Turns one chunk's packets into host-rate audio, split into a main part and a continuation.
 * decode works out where the chunk's own audio begins in the codec's output, primes the decoder,
 * then passes each decoded block to take. take drops or preloads what lies before that point and
 * gives the rest to append, which resamples it into the Target up to its limit. Position, ratio
 * and carried samples are members reset by each decode, so one instance can serve only one decode
 * at a time.
 */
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
        // The sample count never shrinks, and old contents are not kept when the buffer is
        // resized, so callers fill it afterwards.
        if (buffer.getNumSamples() < samples || buffer.getNumChannels() != 2)
            buffer.setSize (2, std::max (samples, buffer.getNumSamples()), false, false, true);
    }

    void copyRange (const juce::AudioBuffer<float>& from, int start, int count, juce::AudioBuffer<float>& to, int size)
    {
        // to gets exactly size samples; those beyond count stay silent.
        to.setSize (2, size, false, false, true);
        to.clear();
        for (int c = 0; c < 2; ++c)
            to.copyFrom (c, 0, from, c, start, std::clamp (std::min (count, size), 0, from.getNumSamples() - start));
    }
} // namespace

bool ChunkDecoder::decode (ChunkPayload& codec, double sampleRate, const Chunk& chunk,
                           const Chunk* previous, const Chunk* next, DecodedChunk& out)
{
    // Codec samples per host sample: 0.5 at a 96 kHz host.
    ratio = codecRate / sampleRate;
    const auto copies = StereoResampler::copiesAt (ratio);
    // Both positions count codec-rate samples from the chunk's first decoded one. With a codec
    // delay of 312 and a ratio that copies, both are 312. historyFrom may be negative; take clamps
    // it.
    feedFrom = std::max (codec.codecDelay(), 0) + (copies ? 0 : StereoResampler::interpolationDelay);
    historyFrom = feedFrom - (copies ? 0 : StereoResampler::historySamples);

    const auto packets = std::min (codec.packetCount (chunk), std::max (chunk.count, 0));
    const auto twoMinutes = sampleRate * 120.0;
    // Whole packets at the usual rates come out as whole host samples.
    const auto chunkLength = (int) std::min (std::ceil ((double) packets * packetSamples * sampleRate / codecRate), twoMinutes);
    // Leaves room for 960 host samples past the expected length: 50 packets at 44.1 kHz give a
    // chunkLength of 44100 and a capacity of 45060. The minimum is taken in double, before the
    // cast to int.
    const auto capacity = (int) std::min ((double) chunkLength + packetSamples, twoMinutes);
    const auto continuationLimit = next != nullptr ? (int) std::ceil (sampleRate * 0.02) + 8 : 0;
    growTo (decodeScratch, std::max (capacity, chunkLength + continuationLimit));

    // Priming has to follow the reset, which would otherwise discard the state it builds up.
    codec.resetDecoder();
    resampler.reset();
    carriedCount = 0;
    streamPosition = 0;
    if (previous != nullptr)
        codec.primeDecoder (*previous);

    // Target refers to decodeScratch itself, so that buffer must already have its final size here.
    Target decoded { decodeScratch, 0, capacity };
    const bool everyPacketDecoded = codec.decodeEach (chunk, [this, &decoded] (const juce::AudioBuffer<float>& block, int32_t samples) {
        take (block, samples, decoded);
        return true;
    });

    // The successor's first packets complete the chunk and carry on past its end, as long
    // as the chunk's own packets decoded, all of them and no more.
    const auto carriesOn = next != nullptr && streamPosition == (int64_t) packets * packetSamples;
    if (carriesOn)
    {
        decoded.limit = chunkLength + continuationLimit;
        // Codec samples still missing to fill the limit. At 48 kHz with 50 packets decoded,
        // feedFrom 312 and a copying ratio, this is 312 + 48968 + 1 - 48000 = 1281, hence two
        // packets.
        const auto needed = (double) feedFrom + std::ceil ((double) decoded.limit * ratio) + 1.0 - (double) streamPosition;
        const auto nextPackets = (int32_t) std::max (1.0, std::ceil (needed / packetSamples));
        codec.decodeFirst (*next, nextPackets, [this, &decoded] (const juce::AudioBuffer<float>& block, int32_t samples) {
            take (block, samples, decoded);
            return decoded.count < decoded.limit;
        });
    }

    // When the decode carried on, samples past chunkLength belong to the continuation; otherwise
    // everything is main. main gets at least one sample, silent if nothing was decoded.
    const auto mainCount = carriesOn ? std::min (decoded.count, chunkLength) : decoded.count;
    copyRange (decodeScratch, 0, mainCount, out.main, std::max (mainCount, 1));
    const auto carryCount = decoded.count - mainCount;
    copyRange (decodeScratch, mainCount, carryCount, out.continuation, carryCount);
    return everyPacketDecoded;
}

void ChunkDecoder::take (const juce::AudioBuffer<float>& block, int samples, Target& target)
{
    samples = std::clamp (samples, 0, block.getNumSamples());
    const auto blockStart = streamPosition;
    // Advanced even for a block without channels, so that later blocks keep their place in the
    // stream.
    streamPosition += samples;
    if (block.getNumChannels() < 1)
        return;

    // What comes before the chunk's first sample only fills the interpolator's history.
    const auto historyStart = std::clamp<int64_t> (historyFrom - blockStart, 0, samples);
    // With historyFrom 300 and feedFrom 320, a 960-sample block at position 0 preloads 300 to 319
    // and feeds from 320 on; the next block has both starts at 0 and is fed whole.
    const auto feedStart = std::clamp<int64_t> (feedFrom - blockStart, 0, samples);
    if (feedStart > historyStart)
    {
        growTo (input, (int) (feedStart - historyStart));
        for (int c = 0; c < 2; ++c)
            input.copyFrom (c, 0, block, std::min (c, block.getNumChannels() - 1), (int) historyStart, (int) (feedStart - historyStart));
        resampler.preload (input, 0, (int) (feedStart - historyStart));
    }

    append (block, (int) feedStart, samples - (int) feedStart, target);
}

void ChunkDecoder::append (const juce::AudioBuffer<float>& block, int from, int samples, Target& target)
{
    const auto blockChannels = block.getNumChannels();
    if (samples <= 0 || blockChannels < 1)
        return;

    // Samples the resampler left unused last time go in front of the new block, so it sees one
    // unbroken stream across packet borders.
    const auto inputCount = carriedCount + samples;
    growTo (input, inputCount);
    for (int c = 0; c < 2; ++c)
    {
        input.copyFrom (c, 0, carried, c, 0, carriedCount);
        input.copyFrom (c, carriedCount, block, std::min (c, blockChannels - 1), from, samples);
    }

    int used = 0;
    const auto produced = resampler.process (ratio, input, inputCount, resampled, used);

    // With 5 samples carried, 960 new and 962 used, 3 are carried on. This comes before the limit
    // check so that the carried samples stay right even when no output is kept.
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
