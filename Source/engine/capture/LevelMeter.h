#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace gantrook::rewrite::engine
{
/** dBFS of a linear level; −200 for anything at or below 1e-10 (and for NaN). */
float gainToDbfs (double level) noexcept;

/** RMS and 4× oversampled true peak of everything added, over all channels.
    A value created empty for one measurement. */
struct LevelMeter
{
    double sumOfSquares = 0.0;
    double peak = 0.0;        // largest absolute value, sampled or interpolated
    int64_t sampleCount = 0;  // channels × samples

    /** Accumulates the first count samples of every channel. */
    void add (const juce::AudioBuffer<float>& buffer, int count) noexcept;

    double rms() const noexcept;
    float rmsDbfs() const noexcept  { return gainToDbfs (rms()); }
    float peakDbfs() const noexcept { return gainToDbfs (peak); }
};

/** Measures decoded audio block by block, but stops asking for more once it has
    seen more than sampleLimit samples; such a measurement is marked cut short. */
class BoundedLevelProbe
{
public:
    static constexpr int64_t sampleLimit = 960000;

    /** Adds the block and returns whether the decoder should go on. */
    bool addBlock (const juce::AudioBuffer<float>& block, int count) noexcept;

    const LevelMeter& getMeter() const noexcept { return meter; }
    bool wasCutShort() const noexcept           { return cutShort; }

private:
    LevelMeter meter;
    bool cutShort = false;
};

/** Counts single exact-zero samples between two samples louder than threshold: the
    mark of a lost or zero-filled sample. count < 0 (or beyond the buffer) means the
    whole buffer. Allocation-free; safe on the audio thread. */
int countIsolatedZeroSamples (const juce::AudioBuffer<float>& buffer, int count, float threshold) noexcept;
} // namespace gantrook::rewrite::engine
