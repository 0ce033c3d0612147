#include "LaneLayout.h"

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
namespace
{
    /** Adds count samples of source from sourceStart, at a gain going linearly from
        startGain (at sample 0) towards endGain (reached at sample count), into destination
        from destinationStart on; samples that fall outside the destination are skipped. */
    void addRamp (juce::AudioBuffer<float>& destination, int64_t destinationStart,
                  const juce::AudioBuffer<float>& source, int64_t sourceStart, int64_t count,
                  float startGain, float endGain)
    {
        const auto length = (int64_t) destination.getNumSamples();
        const auto first = std::max<int64_t> (0, -destinationStart);
        const auto last = std::min (count, length - destinationStart);
        if (last <= first)
            return;

        const auto sourceChannels = source.getNumChannels();
        for (int c = 0; c < 2; ++c)
        {
            const auto* from = source.getReadPointer (std::min (c, sourceChannels - 1)) + sourceStart;
            auto* to = destination.getWritePointer (c) + destinationStart;

            if (startGain == 1.0f && endGain == 1.0f)
            {
                juce::FloatVectorOperations::add (to + first, from + first, (int) (last - first));
                continue;
            }

            const auto slope = (endGain - startGain) / (float) count;
            for (auto k = first; k < last; ++k)
                to[k] += from[k] * (startGain + slope * (float) k);
        }
    }

    float sourceSample (const DecodedChunk& source, int channel, int64_t body, int64_t k)
    {
        const auto tail = (int64_t) source.main.getNumSamples() - body;
        if (k < tail)
            return source.main.getSample (std::min (channel, source.main.getNumChannels() - 1), (int) (body + k));

        const auto& carry = source.continuation;
        return carry.getSample (std::min (channel, carry.getNumChannels() - 1), (int) (k - tail));
    }

    /** The decoder's output past the chunk's body: full gain over the gap, then fading out
        over the crossfade while the successor fades in over the same samples. */
    void addContinuation (juce::AudioBuffer<float>& destination, const LaidOutChunk& placement,
                          const DecodedChunk& source)
    {
        const auto available = (int64_t) source.main.getNumSamples() - placement.body
                             + source.continuation.getNumSamples();
        const auto from = placement.start + placement.body;
        const auto count = std::min ({ available, placement.crossfade + placement.gap,
                                       (int64_t) destination.getNumSamples() - from });

        for (int c = 0; c < 2; ++c)
        {
            auto* to = destination.getWritePointer (c) + from;
            for (int64_t k = 0; k < count; ++k)
            {
                const auto gain = k < placement.gap ? 1.0f
                                                    : 1.0f - (float) (k - placement.gap) / (float) placement.crossfade;
                to[k] += sourceSample (source, c, placement.body, k) * gain;
            }
        }
    }
} // namespace

std::vector<LaidOutChunk> layOutLane (const std::vector<LayoutInput>& chunks, int64_t firstTick,
                                      double samplesPerTick, int64_t fadeSamples, int64_t edgeFade)
{
    std::vector<LaidOutChunk> placed (chunks.size());
    const auto position = [&] (int64_t tick) { return std::llround (samplesPerTick * (double) (tick - firstTick)); };

    for (size_t j = 0; j < chunks.size(); ++j)
    {
        const auto& chunk = chunks[j];
        auto& p = placed[j];
        p.start = position (chunk.tickStart);
        const auto span = position (chunk.tickEnd) - p.start;

        if (chunk.contiguousAfter)
        {
            p.body = std::min (chunk.mainLength, std::max<int64_t> (span, 0));
            p.gap = std::max<int64_t> (span - p.body, 0);
        }
        else
        {
            p.body = chunk.mainLength;
        }
    }

    if (fadeSamples < 1)
        return placed;

    for (size_t j = 0; j < chunks.size(); ++j)
    {
        const auto& chunk = chunks[j];
        auto& p = placed[j];

        if (chunk.contiguousAfter && j + 1 < chunks.size())
        {
            p.crossfade = std::max<int64_t> (0, std::min ({ chunk.continuationLength + chunk.mainLength - p.gap - p.body,
                                                            fadeSamples, placed[j + 1].body }));
            placed[j + 1].fadeIn = p.crossfade;
        }
        else
        {
            p.fadeOut = std::min (p.body, edgeFade);
        }

        if (j == 0 || ! chunk.contiguousBefore)
            p.fadeIn = std::min (p.body, edgeFade);

        p.fadeIn = std::min (p.fadeIn, p.body);
        p.fadeOut = std::min (p.fadeOut, p.body - p.fadeIn);
    }

    return placed;
}

void mixLaidOutChunk (juce::AudioBuffer<float>& destination, const LaidOutChunk& placement,
                      const DecodedChunk& source)
{
    const auto& main = source.main;
    const auto middle = placement.body - placement.fadeIn - placement.fadeOut;

    addRamp (destination, placement.start, main, 0, placement.fadeIn, 0.0f, 1.0f);
    addRamp (destination, placement.start + placement.fadeIn, main, placement.fadeIn, middle, 1.0f, 1.0f);
    addRamp (destination, placement.start + placement.body - placement.fadeOut, main,
             placement.body - placement.fadeOut, placement.fadeOut, 1.0f, 0.0f);

    if (placement.crossfade >= 1)
        addContinuation (destination, placement, source);
}
} // namespace gantrook::rewrite::engine
