#include <engine/capture/CaptureRing.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
constexpr int blockLength = 512;

// Sample n of the capture carries n on the left and −n on the right, so a lost,
// repeated, reordered or torn sample shows at the consumer. Floats hold every
// integer up to 2^24 exactly.
void fillCounterBlock (juce::AudioBuffer<float>& block, int64_t first)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        block.setSample (0, i, (float) (first + i));
        block.setSample (1, i, (float) -(first + i));
    }
}

struct Wake
{
    juce::WaitableEvent event;
    std::atomic<int> count { 0 };
    void operator()() { ++count; event.signal(); }
};
} // namespace

// Offline render: the producer waits for space instead of dropping, so even a
// consumer far slower than the producer receives every sample in order.
TEST (CaptureRingThreads, OfflineProducerLosesNothingToASlowConsumer)
{
    constexpr int blocks = 400;
    constexpr int64_t total = (int64_t) blocks * blockLength;

    CaptureRing ring;
    ring.prepare (2, CaptureRing::minimumCapacity);
    Wake wake;
    std::atomic<bool> producerDone { false };
    std::atomic<int64_t> received { 0 };
    std::atomic<int64_t> firstMismatch { -1 };

    std::thread consumer ([&] {
        juce::AudioBuffer<float> destination (2, 300);
        int64_t expected = 0;
        while (expected < total)
        {
            const int count = ring.pop (destination, 300);
            for (int i = 0; i < count && firstMismatch < 0; ++i, ++expected)
                if (destination.getSample (0, i) != (float) expected || destination.getSample (1, i) != (float) -expected)
                    firstMismatch = expected;
            received = expected;

            if (firstMismatch >= 0 || (count == 0 && producerDone && ring.getNumBuffered() == 0))
                break;

            wake.event.wait (2); // deliberately slow: at most 300 samples per pass
        }
    });

    juce::AudioBuffer<float> block (2, blockLength);
    int blocksThatDidNotFit = 0;
    for (int b = 0; b < blocks; ++b)
    {
        fillCounterBlock (block, (int64_t) b * blockLength);
        if (! ring.waitForSpace (blockLength, 60000, wake))
            ++blocksThatDidNotFit;
        ring.push (block);
        wake();
    }
    producerDone = true;
    consumer.join();

    EXPECT_EQ (blocksThatDidNotFit, 0);
    EXPECT_EQ (firstMismatch.load(), -1);
    EXPECT_EQ (received.load(), total);
    EXPECT_EQ (ring.getTotalWritten(), total);
    EXPECT_EQ (ring.getOverrunSamples(), 0);
    EXPECT_GT (wake.count.load(), blocks); // the producer had to wait and woke the consumer while doing so
}

// Real time: the producer never waits. Whatever the consumer gets is intact and
// in order, and every sample is either received or counted as dropped.
TEST (CaptureRingThreads, RealTimeProducerDropsWholeTailsButNeverCorrupts)
{
    constexpr int blocks = 2000;
    constexpr int64_t total = (int64_t) blocks * blockLength;

    CaptureRing ring;
    ring.prepare (2, CaptureRing::minimumCapacity);
    std::atomic<bool> producerDone { false };
    std::atomic<int64_t> received { 0 };
    std::atomic<bool> corrupt { false };

    std::thread consumer ([&] {
        juce::AudioBuffer<float> destination (2, 1024);
        float last = -1.0f;
        int64_t count = 0;
        for (;;)
        {
            const bool done = producerDone;
            const int popped = ring.pop (destination, 1024);
            for (int i = 0; i < popped; ++i)
            {
                const float left = destination.getSample (0, i);
                if (! (left > last) || destination.getSample (1, i) != -left)
                    corrupt = true;
                last = left;
            }
            count += popped;
            if (popped == 0 && done)
                break;
            if (popped == 0)
                std::this_thread::yield();
        }
        received = count;
    });

    juce::AudioBuffer<float> block (2, blockLength);
    for (int b = 0; b < blocks; ++b)
    {
        fillCounterBlock (block, (int64_t) b * blockLength);
        ring.push (block);
    }
    producerDone = true;
    consumer.join();

    EXPECT_FALSE (corrupt.load());
    EXPECT_EQ (received.load() + ring.getOverrunSamples(), total);
    EXPECT_EQ (ring.getTotalWritten(), received.load());
}

// A host may prepare again while the consumer still drains the ring: the resize
// and index reset must not overlap a pop.
TEST (CaptureRingThreads, PrepareWhileTheConsumerPopsIsSafe)
{
    CaptureRing ring;
    ring.prepare (2, CaptureRing::minimumCapacity);
    std::atomic<bool> stop { false };
    std::atomic<bool> corrupt { false };

    std::thread consumer ([&] {
        juce::AudioBuffer<float> destination (2, 777);
        while (! stop)
        {
            const int popped = ring.pop (destination, 777);
            for (int i = 0; i < popped; ++i)
            {
                // A mono ring repeats its one channel into both destination channels.
                const float left = destination.getSample (0, i), right = destination.getSample (1, i);
                if (left < 0.0f || (right != -left && right != left))
                    corrupt = true;
            }
        }
    });

    juce::AudioBuffer<float> block (2, blockLength);
    for (int round = 0; round < 200; ++round)
    {
        ring.prepare (round % 3 == 0 ? 1 : 2, CaptureRing::minimumCapacity * (1 + round % 4));
        for (int b = 0; b < 20; ++b)
        {
            fillCounterBlock (block, (int64_t) b * blockLength);
            ring.push (block);
        }
    }
    stop = true;
    consumer.join();

    EXPECT_FALSE (corrupt.load());
}
