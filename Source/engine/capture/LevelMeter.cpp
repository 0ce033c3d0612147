/*
 * Accumulates RMS and peak over blocks of float audio and looks for lone zero samples. add folds
 * each block into running totals, which the readings later turn into decibels through gainToDbfs.
 * BoundedLevelProbe fills the same totals but tells its caller when to stop.
 */
#include "LevelMeter.h"

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
namespace
{
// Catmull-Rom through c and d at fraction t, with neighbours b and e.
float catmullRom (float b, float c, float d, float e, float t) noexcept
{
    return 0.5f * (2.0f * c
                   + t * (d - b)
                   + t * t * (2.0f * b - 5.0f * c + 4.0f * d - e)
                   + t * t * t * (3.0f * c - b - 3.0f * d + e));
}

double truePeakOf (const float* x, int count) noexcept
{
    float channelPeak = 0.0f;

    for (int i = 0; i < count; ++i)
        channelPeak = std::max (channelPeak, std::abs (x[i]));

    // Interpolates three points in each gap, so a crest between samples counts: 0, 1, 1, 0 reaches
    // 1.125 halfway. At either end the edge sample stands in for the missing neighbour.
    for (int l = 0; l + 1 < count; ++l)
    {
        const float b = x[std::max (l - 1, 0)];
        const float c = x[l];
        const float d = x[l + 1];
        const float e = x[std::min (l + 2, count - 1)];

        for (const float t : { 0.25f, 0.5f, 0.75f })
            channelPeak = std::max (channelPeak, std::abs (catmullRom (b, c, d, e, t)));
    }

    return channelPeak;
}
} // namespace

float gainToDbfs (double level) noexcept
{
    // Negated so that NaN, which fails the comparison, also ends here instead of reaching log10.
    if (! (level > 1.0e-10))
        return -200.0f;

    return (float) (20.0 * std::log10 (level));
}

void LevelMeter::add (const juce::AudioBuffer<float>& buffer, int count) noexcept
{
    const int length = std::min (count, buffer.getNumSamples());

    if (length < 1)
        return;

    const int channels = buffer.getNumChannels();

    for (int channel = 0; channel < channels; ++channel)
    {
        const float* x = buffer.getReadPointer (channel);

        for (int i = 0; i < length; ++i)
            sumOfSquares += (double) x[i] * (double) x[i];

        peak = std::max (peak, truePeakOf (x, length));
    }

    sampleCount += (int64_t) channels * length;
}

double LevelMeter::rms() const noexcept
{
    return sampleCount > 0 ? std::sqrt (sumOfSquares / (double) sampleCount) : 0.0;
}

bool BoundedLevelProbe::addBlock (const juce::AudioBuffer<float>& block, int count) noexcept
{
    meter.add (block, count);

    // sampleCount spans the channels, so stereo reaches the limit at 480000 samples per channel;
    // the block that crosses it is still measured whole.
    if (meter.sampleCount <= sampleLimit)
        return true;

    cutShort = true;
    return false;
}

int countIsolatedZeroSamples (const juce::AudioBuffer<float>& buffer, int count, float threshold) noexcept
{
    const int length = buffer.getNumSamples();
    const int n = (count < 0 || count > length) ? length : count;

    if (n < 3)
        return 0;

    int found = 0;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const float* x = buffer.getReadPointer (channel);

        if (x == nullptr)
            continue;

        // Both neighbours must be loud: with threshold 0.1, the run 0.5, 0, 0.5 counts once and
        // 0.5, 0, 0, 0.5 not at all.
        for (int i = 1; i + 1 < n; ++i)
            if (x[i] == 0.0f && std::abs (x[i - 1]) > threshold && std::abs (x[i + 1]) > threshold)
                ++found;
    }

    return found;
}
} // namespace gantrook::rewrite::engine
