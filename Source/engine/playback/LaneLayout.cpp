/*
 * Decides where the decoded chunks of one lane sit and how neighbours join, then adds their
 * samples into a window of that lane. layOutLane sets body, gap and fades for the whole lane
 * first; mixLaidOutChunk then applies one placement to its decode as fade-in, middle, fade-out and
 * continuation. Mixing only adds, so the window must hold its starting content beforehand. reachOf
 * shares continuationReach with the mixing, so both agree on where a chunk ends.
 */
#include "LaneLayout.h"

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
namespace
{
    /** Adds count samples of source from sourceStart, at a gain going linearly from
        startGain (at sample 0) towards endGain (reached at sample count), into the lane
        from position on; samples outside the window are skipped. */
    void addRamp (const LaneWindow& destination, int64_t position, const juce::AudioBuffer<float>& source,
                  int64_t sourceStart, int64_t count, float startGain, float endGain)
    {
        // With a window starting at 1000 and 512 long, a ramp of 300 samples at position 900 gives
        // destinationStart -100, first 100 and last 300, so its final 200 samples land at the
        // window's start.
        const auto destinationStart = position - destination.start;
        const auto first = std::max<int64_t> (0, -destinationStart);
        const auto last = std::min (count, destination.length - destinationStart);
        if (last <= first)
            return;

        const auto sourceChannels = source.getNumChannels();
        for (int c = 0; c < 2; ++c)
        {
            const auto* from = source.getReadPointer (std::min (c, sourceChannels - 1)) + sourceStart;
            auto* to = destination.channels[(size_t) c] + destinationStart;

            if (startGain == 1.0f && endGain == 1.0f)
            {
                juce::FloatVectorOperations::add (to + first, from + first, (int) (last - first));
                continue;
            }

            // The gain follows k within the whole ramp, so a ramp cut by a window edge keeps its
            // curve. count is above 0 here because first < last <= count.
            const auto slope = (endGain - startGain) / (float) count;
            for (auto k = first; k < last; ++k)
                to[k] += from[k] * (startGain + slope * (float) k);
        }
    }

    // Reads sample k past the body, first from what main still holds there, then from the
    // continuation. With 1000 samples in main and a body of 900, k = 99 is main's last sample and
    // k = 100 is continuation sample 0.
    float sourceSample (const DecodedChunk& source, int channel, int64_t body, int64_t k)
    {
        const auto tail = (int64_t) source.main.getNumSamples() - body;
        if (k < tail)
            return source.main.getSample (std::min (channel, source.main.getNumChannels() - 1), (int) (body + k));

        const auto& carry = source.continuation;
        return carry.getSample (std::min (channel, carry.getNumChannels() - 1), (int) (k - tail));
    }

    int64_t continuationReach (const LaidOutChunk& placement, int64_t mainLength, int64_t continuationLength) noexcept
    {
        // Without a crossfade nothing past the body plays, not even over a gap.
        if (placement.crossfade < 1)
            return 0;
        const auto available = mainLength - placement.body + continuationLength;
        return std::max<int64_t> (0, std::min (available, placement.crossfade + placement.gap));
    }

    /** The decoder's output past the chunk's body: full gain over the gap, then fading out
        over the crossfade while the successor fades in over the same samples. */
    void addContinuation (const LaneWindow& destination, const LaidOutChunk& placement, const DecodedChunk& source)
    {
        const auto count = continuationReach (placement, source.main.getNumSamples(), source.continuation.getNumSamples());
        const auto from = placement.start + placement.body - destination.start;
        const auto first = std::max<int64_t> (0, -from);
        const auto last = std::min (count, destination.length - from);

        for (int c = 0; c < 2; ++c)
        {
            auto* to = destination.channels[(size_t) c] + from;
            for (auto k = first; k < last; ++k)
            {
                // With a crossfade of 4 and no gap the gains are 1, 0.75, 0.5, 0.25, while the
                // successor's fade-in runs 0, 0.25, 0.5, 0.75, so each pair sums to 1.
                const auto gain = k < placement.gap ? 1.0f
                                                    : 1.0f - (float) (k - placement.gap) / (float) placement.crossfade;
                to[k] += sourceSample (source, c, placement.body, k) * gain;
            }
        }
    }
} // namespace

std::vector<LaidOutChunk> layOutLane (const std::vector<LayoutInput>& chunks, int64_t fadeSamples, int64_t edgeFade)
{
    std::vector<LaidOutChunk> placed (chunks.size());

    for (size_t j = 0; j < chunks.size(); ++j)
    {
        const auto& chunk = chunks[j];
        auto& p = placed[j];
        p.start = chunk.start;
        const auto span = chunk.end - chunk.start;

        if (chunk.contiguousAfter)
        {
            // A span of 1000 with a mainLength of 990 gives body 990 and gap 10. A mainLength of
            // 1050 gives body 1000 and gap 0, and the 50 samples left over can feed the crossfade.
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

    // This needs a second pass because a crossfade is limited by the successor's body, which must
    // already be set.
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

        // Replaces whatever fade-in the predecessor may have set; a joined chunk keeps the
        // crossfade length it was given.
        if (j == 0 || ! chunk.contiguousBefore)
            p.fadeIn = std::min (p.body, edgeFade);

        p.fadeIn = std::min (p.fadeIn, p.body);
        // The fade-in goes first: a body of 100 with an edgeFade of 64 gets 64 in and 36 out, so
        // the two ramps cannot overlap.
        p.fadeOut = std::min (p.fadeOut, p.body - p.fadeIn);
    }

    return placed;
}

int64_t reachOf (const LaidOutChunk& placement, int64_t mainLength, int64_t continuationLength) noexcept
{
    return placement.start + std::max<int64_t> (placement.body, 0)
         + continuationReach (placement, mainLength, continuationLength);
}

void mixLaidOutChunk (const LaneWindow& destination, const LaidOutChunk& placement, const DecodedChunk& source)
{
    const auto& main = source.main;
    const auto middle = placement.body - placement.fadeIn - placement.fadeOut;
    const auto start = placement.start;

    addRamp (destination, start, main, 0, placement.fadeIn, 0.0f, 1.0f);
    addRamp (destination, start + placement.fadeIn, main, placement.fadeIn, middle, 1.0f, 1.0f);
    addRamp (destination, start + placement.body - placement.fadeOut, main,
             placement.body - placement.fadeOut, placement.fadeOut, 1.0f, 0.0f);

    if (placement.crossfade >= 1)
        addContinuation (destination, placement, source);
}
} // namespace gantrook::rewrite::engine
