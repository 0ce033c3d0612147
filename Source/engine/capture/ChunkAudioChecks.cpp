/*
 * Judges one chunk of samples at a time: its level, whether it counts as silence, how much of it
 * is exactly zero, and a hash that identifies it. SilenceGate alone carries state from one chunk
 * to the next, so closesFor has to see the chunks in the order they were captured. The measuring
 * functions depend only on the buffer and count passed in.
 */
#include "ChunkAudioChecks.h"

#include "LevelMeter.h"

#include <engine/chunks/ContentHash.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gantrook::rewrite::engine
{
namespace
{
uint64_t hashLittleEndian (uint64_t h, uint32_t word) noexcept
{
    // Shifting the bytes out makes the hash independent of the machine's byte order: 0x01020304
    // feeds 04, 03, 02, 01.
    for (int shift = 0; shift < 32; shift += 8)
        h = ContentHash::step (h, (uint8_t) (word >> shift));
    return h;
}
} // namespace

bool SilenceGate::closesFor (float rmsDb, float peakDb) noexcept
{
    // Both levels must be low, so one loud click in an otherwise quiet chunk reopens the gate.
    const bool quiet = rmsDb < quietRmsDb && peakDb < quietPeakDb;
    if (! quiet)
    {
        quietHold = 0;
        inSilence = false;
        return false;
    }

    const bool deep = rmsDb < deepRmsDb && peakDb < deepPeakDb;
    // After sound, eight quiet chunks in a row pass with quietHold rising from 0 to 8, and the
    // ninth closes the gate. A deep-quiet chunk skips the wait.
    if (! deep && ! inSilence && quietHold < hold)
    {
        ++quietHold;
        return false;
    }

    quietHold = 0;
    inSilence = true;
    return true;
}

ChunkLevel ChunkLevel::measure (const juce::AudioBuffer<float>& buffer, int count) noexcept
{
    LevelMeter meter;
    meter.add (buffer, count);

    if (meter.sampleCount == 0)
        return {};

    return { meter.rmsDbfs(), meter.peakDbfs() };
}

ExactSilenceProbe ExactSilenceProbe::measure (const juce::AudioBuffer<float>& buffer, int count) noexcept
{
    ExactSilenceProbe probe;
    const int channels = buffer.getNumChannels();
    const int looked = std::clamp (count, 0, buffer.getNumSamples());
    double sumOfSquares = 0.0;
    int64_t zeros = 0;

    for (int ch = 0; ch < channels && looked > 0; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < looked; ++i)
        {
            probe.peak = std::max (probe.peak, std::abs (x[i]));
            sumOfSquares += (double) x[i] * (double) x[i];
            zeros += x[i] == 0.0f ? 1 : 0;
        }
    }

    // At least 1, so an empty buffer or count gives an rms of 0 instead of a division by zero.
    const auto divisor = std::max<int64_t> (1, (int64_t) std::max (0, count) * std::max (1, channels));
    probe.rms = std::sqrt (sumOfSquares / (double) divisor);

    const auto total = (int64_t) looked * channels;
    probe.zeroFraction = total > 0 ? (double) zeros / (double) total : 0.0;
    return probe;
}

uint64_t chunkFingerprint (const juce::AudioBuffer<float>& buffer, int count) noexcept
{
    const int m = std::clamp (count, 0, buffer.getNumSamples());
    auto h = hashLittleEndian (ContentHash::start, (uint32_t) m);

    for (int ch = 0; ch < std::min (2, buffer.getNumChannels()) && m > 0; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < m; ++i)
        {
            uint32_t bits = 0;
            // Copies the bit pattern, not the value, so 0.0 and -0.0 give different fingerprints.
            std::memcpy (&bits, &x[i], sizeof bits);
            h = hashLittleEndian (h, bits);
        }
    }

    return h;
}
} // namespace gantrook::rewrite::engine
