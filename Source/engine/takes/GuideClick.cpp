/*
 * Lays a metronome over a span of beats and renders it block by block. plan() walks the beats
 * once, turns the tempo at each beat into a sample position and fixes the length; renderBlock()
 * then copies the one precomputed click to wherever a position falls inside the block. Rendering
 * is const and depends only on the offset it is given, so blocks can be made in any order.
 */
#include "GuideClick.h"

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
namespace
{
    // Expects entries in ascending tick order, since the walk stops at the first later one. A tick
    // before the first entry gets that entry's tempo.
    double bpmAt (const std::vector<TempoMap::Entry>& tempo, int64_t tick)
    {
        if (tempo.empty())
            return defaultBpm;

        double bpm = tempo.front().bpm;
        for (const auto& entry : tempo)
        {
            if (entry.tick > tick)
                break;
            bpm = entry.bpm;
        }
        return bpm;
    }
} // namespace

std::vector<float> GuideClick::clickShape (double sampleRate)
{
    const auto length = (size_t) std::max<int64_t> (std::llround (sampleRate * clickSeconds), 0);
    std::vector<float> shape (length);

    for (size_t i = 0; i < length; ++i)
    {
        const auto t = (double) i / sampleRate;
        shape[i] = (float) (clickAmplitude * std::exp (-t / clickDecaySeconds)
                            * std::sin (2.0 * juce::MathConstants<double>::pi * clickHz * t));
    }
    return shape;
}

GuideClick GuideClick::plan (double spanBeats, const std::vector<TempoMap::Entry>& tempo, double sampleRate)
{
    GuideClick result;
    if (! std::isfinite (spanBeats) || spanBeats <= 0.0 || ! (sampleRate > 0.0))
        return result;

    result.click = clickShape (sampleRate);
    const auto clickLength = (int64_t) result.click.size();
    const auto cap = (int64_t) (sampleRate * 3600.0);
    // Beyond this the beat count no longer fits the walk below; such a span is cut at the cap anyway.
    const auto beats = (int64_t) std::floor (std::min (spanBeats, 1.0e9) + 0.000001);
    result.positions.reserve ((size_t) std::min<int64_t> (beats + 1, maxPositions));

    double position = 0.0;
    double bpm = defaultBpm;
    // The tempo at a beat's start holds for the whole beat. At 120 bpm and 48 kHz, 4.5 beats give
    // clicks at 0, 24000, 48000, 72000 and 96000, and the half beat left over makes the length
    // 108000. The sum stays unrounded, so rounding errors do not add up.
    for (int64_t i = 0; i <= beats; ++i)
    {
        if (position > (double) cap)
        {
            result.truncated = true;
            break;
        }
        result.positions.push_back (std::llround (position));
        bpm = clampBpm (bpmAt (tempo, i * ticksPerBeat));
        position += 60.0 / bpm * sampleRate;
    }

    if (result.positions.empty())
        return result;

    const auto fraction = std::clamp (spanBeats - (double) beats, 0.0, 1.0);
    const auto last = result.positions.back();
    // The last click is kept whole even when no part of a beat follows it: exactly 4 beats end at
    // 96000 + 2160.
    const auto end = std::max<int64_t> (last + std::llround (60.0 / bpm * fraction * sampleRate), last + clickLength);

    if (end >= 1)
    {
        result.length = std::min (cap, end);
        result.truncated = result.truncated || result.length < end;
    }
    else
    {
        result.length = 1;
    }
    return result;
}

void GuideClick::renderBlock (juce::AudioBuffer<float>& block, int64_t offset, int numSamples) const
{
    block.clear (0, numSamples);
    const auto blockEnd = offset + numSamples;
    const auto clickLength = (int64_t) click.size();

    // The first click that can reach into the block: positions ascend.
    auto first = std::lower_bound (positions.begin(), positions.end(), offset - clickLength + 1);

    for (auto it = first; it != positions.end() && *it < blockEnd; ++it)
    {
        // A click cut by the block's start resumes at sample from - *it of its shape, so it runs
        // on unbroken across blocks.
        const auto from = std::max (*it, offset);
        const auto to = std::min ({ *it + clickLength, blockEnd, length });
        if (to <= from)
            continue;

        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom (c, (int) (from - offset), click.data() + (from - *it), (int) (to - from));
    }
}
} // namespace gantrook::rewrite::engine
