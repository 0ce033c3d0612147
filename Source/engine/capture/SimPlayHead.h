#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace gantrook::rewrite::engine
{
/** The play-head of the simulated transport: always playing at 120 BPM, its
    position given by the test-tone samples generated so far. */
class SimPlayHead : public juce::AudioPlayHead
{
public:
    static constexpr double tempoBpm = 120.0;

    /** Audio thread, once per block: counts the block's samples when the rate is
        known and remembers the rate (also when it is 0). */
    void advance (int numSamples, double hostSampleRate) noexcept;

    juce::Optional<PositionInfo> getPosition() const override;

    int64_t getSampleCounter() const noexcept { return sampleCounter.load (std::memory_order_acquire); }

private:
    std::atomic<int64_t> sampleCounter { 0 };
    std::atomic<double> sampleRate { 0.0 };
};
} // namespace gantrook::rewrite::engine
