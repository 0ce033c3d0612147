#include "SimTestTone.h"

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
void SimTestTone::render (juce::AudioBuffer<float>& buffer, int numSamples, double sampleRate, double toneHz) noexcept
{
    const int channels = buffer.getNumChannels();
    const int length = std::min (numSamples, buffer.getNumSamples());

    if (! (sampleRate > 0.0 && toneHz > 0.0) || channels <= 0 || length <= 0)
        return;

    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    const double step = twoPi * toneHz / sampleRate;
    float* first = buffer.getWritePointer (0);

    for (int s = 0; s < length; ++s)
    {
        first[s] = (float) std::sin (phase) * amplitude;
        phase += step;

        // fmod rather than one subtraction: a tone above the sample rate steps by
        // more than a turn and would otherwise let the phase grow without bound.
        if (phase > twoPi)
            phase = std::fmod (phase, twoPi);
    }

    for (int channel = 1; channel < channels; ++channel)
        buffer.copyFrom (channel, 0, first, length);
}
} // namespace gantrook::rewrite::engine
