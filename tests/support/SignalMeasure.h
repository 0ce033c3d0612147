#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace testing_support
{
constexpr double sampleRate = 48000.0;

/** A sine of the given level in dBFS, identical on every channel, starting at phase sample firstSample. */
inline juce::AudioBuffer<float> makeSine (int channels, int samples, double frequency, double levelDb, int firstSample = 0)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    const auto amplitude = std::pow (10.0, levelDb / 20.0);
    for (int i = 0; i < samples; ++i)
    {
        const auto phase = 2.0 * juce::MathConstants<double>::pi * frequency * (firstSample + i) / sampleRate;
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, (float) (amplitude * std::sin (phase)));
    }
    return buffer;
}

inline double rmsDb (const float* samples, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += (double) samples[i] * samples[i];
    return 10.0 * std::log10 (sum / count);
}

/** Frequency from the rising zero crossings, each placed by linear interpolation between samples. */
inline double zeroCrossingFrequency (const float* samples, int count)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = 1; i < count; ++i)
    {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            const auto at = (i - 1) + samples[i - 1] / (double) (samples[i - 1] - samples[i]);
            if (crossings == 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

/** Appends the first `samples` of every channel of block to collected (which grows as needed). */
inline void appendBlock (juce::AudioBuffer<float>& collected, int& used, const juce::AudioBuffer<float>& block, int samples)
{
    collected.setSize (block.getNumChannels(), used + samples, true, false, true);
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        collected.copyFrom (ch, used, block, ch, 0, samples);
    used += samples;
}
} // namespace testing_support
