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

    StereoResampler();

    /** Replaces the interpolators by numChannels fresh ones (at least 1). */
    void prepare (int numChannels = defaultChannels);

    /** History back to silence and read positions back to the start. */
    void reset() noexcept;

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
