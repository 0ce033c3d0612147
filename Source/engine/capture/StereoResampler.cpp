/*
 * Resamples a block channel by channel, choosing between three paths by the speed ratio: an
 * unusable ratio yields an empty output, a ratio of practically 1 a plain copy, and any other
 * ratio runs the interpolators. These carry state from call to call, so blocks must arrive in
 * stream order, with reset or prepare before an unrelated stream. preload can then fill the
 * history from earlier input.
 */
#include "StereoResampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace gantrook::rewrite::engine
{
namespace
{
void resizeIfNeeded (juce::AudioBuffer<float>& buffer, int channels, int length)
{
    // Old contents are not kept, and the last flag reuses the allocation when the new size fits in
    // it. Callers must therefore write or clear every sample.
    buffer.setSize (channels, length, false, false, true);
}
} // namespace

StereoResampler::StereoResampler()
{
    prepare();
}

void StereoResampler::prepare (int numChannels)
{
    interpolators.clear();

    for (int i = 0; i < std::max (1, numChannels); ++i)
        interpolators.push_back (std::make_unique<juce::LagrangeInterpolator>());

    reset();
}

void StereoResampler::reset() noexcept
{
    for (auto& interpolator : interpolators)
        interpolator->reset();
}

bool StereoResampler::copiesAt (double speedRatio) noexcept
{
    return std::abs (speedRatio - 1.0) < 1.0e-9;
}

void StereoResampler::preload (const juce::AudioBuffer<float>& input, int startSample, int count)
{
    const int first = std::clamp (startSample, 0, input.getNumSamples());
    // Both the history length and the end of the input limit the count, which keeps the writes
    // inside the discarded array. With 480 input samples, startSample 478 and count 4, only 2
    // samples go in, behind whatever history was there.
    const int available = std::clamp (count, 0, std::min (historySamples, input.getNumSamples() - first));
    std::array<float, historySamples> discarded {};

    // At a ratio of exactly 1 the interpolator takes one input sample per output and
    // ends where it started, between two input samples.
    for (int channel = 0; channel < (int) interpolators.size(); ++channel)
        if (channel < input.getNumChannels())
            interpolators[(size_t) channel]->process (1.0, input.getReadPointer (channel, first), discarded.data(), available);
}

int StereoResampler::process (double speedRatio,
                              const juce::AudioBuffer<float>& input,
                              int inputCount,
                              juce::AudioBuffer<float>& output,
                              int& usedInputCount)
{
    const int channels = input.getNumChannels();
    const int available = std::clamp (inputCount, 0, input.getNumSamples());

    // A NaN, infinite, zero or negative ratio consumes nothing, so the caller still holds its
    // whole input.
    if (! (std::isfinite (speedRatio) && speedRatio > 0.0))
    {
        resizeIfNeeded (output, channels, 0);
        usedInputCount = 0;
        return 0;
    }

    // The interpolators do not run on this path, so their history does not take in the copied
    // samples.
    if (copiesAt (speedRatio))
    {
        resizeIfNeeded (output, channels, available);

        for (int channel = 0; channel < channels; ++channel)
            output.copyFrom (channel, 0, input, channel, 0, available);

        usedInputCount = available;
        return available;
    }

    // Going from 44100 to 48000 Hz the ratio is 0.91875, so 1000 input samples give floor (1088.4)
    // = 1088 outputs. The limit is checked while the value is still a double, because converting
    // an out-of-range double to int is undefined.
    const double wanted = std::floor ((double) available / speedRatio);
    const int outputCount = wanted >= (double) std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                               : (int) std::max (0.0, wanted);
    resizeIfNeeded (output, channels, outputCount);
    usedInputCount = 0;

    for (int channel = 0; channel < channels; ++channel)
    {
        if (channel >= (int) interpolators.size())
        {
            // The resize may leave samples of an earlier block here, so silence has to be written.
            output.clear (channel, 0, outputCount);
            continue;
        }

        // Bounded by `available`: a ratio that changed between calls can carry a read
        // position that would otherwise run past the input; the interpolator feeds
        // zeros there instead of reading out of bounds.
        usedInputCount = interpolators[(size_t) channel]->process (speedRatio,
                                                                   input.getReadPointer (channel),
                                                                   output.getWritePointer (channel),
                                                                   outputCount,
                                                                   available,
                                                                   0);
    }

    return outputCount;
}
} // namespace gantrook::rewrite::engine
