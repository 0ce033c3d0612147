#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace gantrook::rewrite::engine
{
/** The simulated transport's input: a sine at a quarter of full scale that
    replaces every channel of the host's input, continuous across blocks. */
class SimTestTone
{
public:
    static constexpr float amplitude = 0.25f;

    /** Overwrites the first numSamples of every channel; does nothing unless both
        the rate and the frequency are above 0. */
    void render (juce::AudioBuffer<float>& buffer, int numSamples, double sampleRate, double toneHz) noexcept;

    double getPhase() const noexcept { return phase; }

private:
    double phase = 0.0; // radians
};
} // namespace gantrook::rewrite::engine
