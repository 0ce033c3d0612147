#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace gantrook::rewrite::engine
{
/** Converts blocks between sample rates with one Lagrange interpolator per
    channel, keeping each channel's history between calls so that consecutive
    blocks join without a seam. */
class StereoResampler
{
public:
    static constexpr int defaultChannels = 2;

    /** Output sample n of a converting call reads the input at n × speedRatio less this
        many input samples: the interpolator looks that far ahead. */
    static constexpr int interpolationDelay = (int) juce::LagrangeInterpolator::getBaseLatency();

    /** Input samples that fill an interpolator's history. */
    static constexpr int historySamples = 4;

    /** A ratio this close to 1 copies the input untouched, without delay. */
    static bool copiesAt (double speedRatio) noexcept;

    StereoResampler();

    /** Replaces the interpolators by numChannels fresh ones (at least 1). */
    void prepare (int numChannels = defaultChannels);

    /** History back to silence and read positions back to the start. */
    void reset() noexcept;

    /** Makes the count input samples from startSample on the history that the next
        converting call interpolates from, as if they had been its input; the read position
        stays where a reset put it. So the next call's first output reads the input at the
        start of its own input less interpolationDelay: the history's last samples. */
    void preload (const juce::AudioBuffer<float>& input, int startSample, int count);

    /** speedRatio is input rate ÷ output rate. Uses the first inputCount samples of
        every input channel, resizes output to the input's channels × the samples
        produced, sets usedInputCount to the input samples consumed and returns the
        samples produced. The caller keeps the unconsumed tail for the next call.
        Input channels beyond the interpolator count come out silent. */
    int process (double speedRatio,
                 const juce::AudioBuffer<float>& input,
                 int inputCount,
                 juce::AudioBuffer<float>& output,
                 int& usedInputCount);

    int getNumInterpolators() const noexcept { return (int) interpolators.size(); }

private:
    std::vector<std::unique_ptr<juce::LagrangeInterpolator>> interpolators;
};
} // namespace gantrook::rewrite::engine
