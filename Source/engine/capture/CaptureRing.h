#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace gantrook::rewrite::engine
{
/** Single-producer, single-consumer ring of captured input audio.

    The audio thread pushes every captured block; the encoder thread pops. Neither
    side locks or allocates on the push path: each side reads the other's index
    atomically and publishes its own only after copying. What does not fit is
    dropped and counted. `getTotalWritten` is the ring's sample clock: the sample
    with clock value n is the n-th sample pushed since the last prepare.

    prepare and reset run on the message thread, never concurrently with push (the
    host guarantees that), but possibly while the consumer still pops: a lifecycle
    mutex that only pop and those two take keeps a resize or index reset from
    overlapping a pop.
*/
class CaptureRing
{
public:
    static constexpr int minimumCapacity = 4096;
    static constexpr int secondsOfHeadroom = 8;

    /** max (4096, rate × 8 truncated): eight seconds of audio. */
    static int capacityForSampleRate (double sampleRate) noexcept;

    /** Sizes the storage (reallocating only when the size changed) and resets
        both indices and both counters. A capacity below 2 leaves the ring without
        storage: push then does nothing and pop returns 0. */
    void prepare (int numChannels, int capacityInSamples);

    /** Both indices and both counters back to 0; the storage stays. */
    void reset() noexcept;

    /** Audio thread. Copies as much of the block as fits (a mono block fills every
        ring channel), counts the rest as overrun and returns the samples per
        channel written. Never blocks, never allocates. */
    int push (const juce::AudioBuffer<float>& block) noexcept;

    /** Consumer thread. Copies up to maxCount buffered samples to the start of
        every destination channel and returns the count copied. */
    int pop (juce::AudioBuffer<float>& destination, int maxCount);

    /** Offline render only: waits, polling every millisecond and waking the consumer
        through wakeConsumer, until samplesNeeded samples fit or timeoutMs has passed.
        Returns whether they fit. A block that can never fit returns false at once. */
    template <typename WakeConsumer>
    bool waitForSpace (int samplesNeeded, int timeoutMs, WakeConsumer&& wakeConsumer) const
    {
        if (getFreeSpace() >= samplesNeeded)
            return true;

        wakeConsumer();

        if (samplesNeeded > getCapacity() - 1)
            return false;

        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

        while (getFreeSpace() < samplesNeeded && Clock::now() < deadline)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            wakeConsumer();
        }

        return getFreeSpace() >= samplesNeeded;
    }

    int getCapacity() const noexcept                { return capacity.load (std::memory_order_acquire); }
    int getNumChannels() const noexcept             { return channelCount.load (std::memory_order_acquire); }

    /** Samples per channel waiting to be popped. */
    int getNumBuffered() const noexcept;

    /** Samples per channel a push can take now: capacity − buffered − 1, never below 0. */
    int getFreeSpace() const noexcept;

    int64_t getTotalWritten() const noexcept        { return totalWritten.load (std::memory_order_acquire); }
    int64_t getOverrunSamples() const noexcept      { return overrunSamples.load (std::memory_order_acquire); }

private:
    static int bufferedBetween (int read, int write, int ringCapacity) noexcept;

    std::atomic<int> capacity { 0 };
    std::atomic<int> readIndex { 0 };   // written only by the consumer
    std::atomic<int> writeIndex { 0 };  // written only by the producer
    juce::AudioBuffer<float> samples;
    // Cached so that neither side touches the buffer's own clear flag, a plain
    // field that push and pop would otherwise share across threads.
    float* const* channelData = nullptr;
    std::atomic<int> channelCount { 0 };
    std::atomic<int64_t> totalWritten { 0 };
    std::atomic<int64_t> overrunSamples { 0 };
    std::mutex lifecycleLock;
};
} // namespace gantrook::rewrite::engine
