#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace gantrook::rewrite::engine
{
/** Decides, chunk by chunk, whether captured audio is stored as audio or as a
    silence marker. A quiet chunk after sound is still stored as audio for a few
    chunks (a fade or a held note's tail stays audible); a deep-quiet chunk, or any
    quiet chunk once gating has begun, becomes a marker at once. */
struct SilenceGate
{
    static constexpr float quietRmsDb = -60.0f;
    static constexpr float quietPeakDb = -54.0f;
    static constexpr float deepRmsDb = -84.0f;
    static constexpr float deepPeakDb = -78.0f;
    static constexpr int hold = 8;

    bool inSilence = true;
    int quietHold = 0;

    /** Advances the state by one chunk of the given levels; true when the chunk is gated. */
    bool closesFor (float rmsDb, float peakDb) noexcept;
};

/** RMS and true peak in dBFS of the first count samples of every channel; both −200 for no samples. */
struct ChunkLevel
{
    float rmsDb = -200.0f;
    float peakDb = -200.0f;

    static ChunkLevel measure (const juce::AudioBuffer<float>& buffer, int count) noexcept;
};

/** The signature of samples replaced by exact zeros inside audible signal. */
struct ExactSilenceProbe
{
    float peak = 0.0f;         // largest |x| over all channels
    double rms = 0.0;
    double zeroFraction = 0.0; // exact zeros among the samples looked at

    static ExactSilenceProbe measure (const juce::AudioBuffer<float>& buffer, int count) noexcept;

    /** Loud somewhere, yet at least half of the samples are exactly zero. */
    bool isSuspicious() const noexcept { return peak > 0.001f && zeroFraction >= 0.5; }
};

/** Identifies a chunk's samples: seeded 64-bit FNV-1a over the sample count (4 bytes,
    least significant first), then the little-endian bytes of the first count floats
    of channel 0 and then of channel 1. */
uint64_t chunkFingerprint (const juce::AudioBuffer<float>& buffer, int count) noexcept;
} // namespace gantrook::rewrite::engine
