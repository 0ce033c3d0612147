/*
 * Turns a running sample count into a transport position: advance feeds two atomics on the audio
 * thread, and getPosition derives seconds and beats from them on demand, without a lock.
 */
#include "SimPlayHead.h"

namespace gantrook::rewrite::engine
{
void SimPlayHead::advance (int numSamples, double hostSampleRate) noexcept
{
    if (hostSampleRate > 0.0 && numSamples > 0)
        sampleCounter.fetch_add (numSamples, std::memory_order_acq_rel);

    sampleRate.store (hostSampleRate, std::memory_order_release);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> SimPlayHead::getPosition() const
{
    const int64_t samples = sampleCounter.load (std::memory_order_acquire);
    const double rate = sampleRate.load (std::memory_order_acquire);

    PositionInfo position;
    position.setIsPlaying (true);
    position.setBpm (tempoBpm);
    position.setTimeInSamples (samples);

    if (rate > 0.0)
    {
        const double seconds = (double) samples / rate;
        position.setTimeInSeconds (seconds);
        // At 48000 Hz, 96000 samples are 2 s, and 2 × (120 / 60) puts the position at 4 quarter
        // notes.
        position.setPpqPosition (seconds * (tempoBpm / 60.0));
    }

    return position;
}
} // namespace gantrook::rewrite::engine
