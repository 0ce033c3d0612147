/*
 * Pushes numbered sample blocks through a ring buffer and pops them out again, so that a lost,
 * repeated or swapped sample shows up as a wrong number. Apart from the capacity check, a test
 * builds its own ring, usually prepares it with a channel count and a capacity, and then compares
 * what push and pop return with the fill level, the total written and the overrun count. These
 * figures belong together: what a prepared ring can't take from a block is counted as overrun and
 * not as written.
 */
#include <engine/capture/CaptureRing.h>

#include <gtest/gtest.h>

#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
// Channel c of sample i holds first + i + c * 100000, so both order and channel mapping show.
juce::AudioBuffer<float> rampBlock (int channels, int length, float first)
{
    // A new juce::AudioBuffer is not zeroed, so the loops have to write the whole block. The
    // values stay far below 2^24, up to which a float holds whole numbers exactly, so the tests
    // can compare with EXPECT_EQ.
    juce::AudioBuffer<float> block (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            block.setSample (c, i, first + (float) i + (float) c * 100000.0f);
    return block;
}

std::vector<float> channelValues (const juce::AudioBuffer<float>& buffer, int channel, int count)
{
    // The caller must keep count within the buffer's length; nothing is clamped here.
    const float* data = buffer.getReadPointer (channel);
    return { data, data + count };
}

std::vector<float> ramp (float first, int count)
{
    std::vector<float> values ((size_t) count);
    for (int i = 0; i < count; ++i)
        values[(size_t) i] = first + (float) i;
    return values;
}
} // namespace

TEST (CaptureRing, CapacityIsEightSecondsButAtLeast4096)
{
    // The product is cut down, not rounded: 48000.1 * 8 is 384000.8 and gives 384000. 256 * 8 is
    // only 2048 and is raised to 4096, the same floor that zero, negative and NaN rates get.
    const struct { double rate; int capacity; } cases[] {
        { 48000.0, 384000 }, { 44100.0, 352800 }, { 96000.0, 768000 },
        { 256.0, 4096 }, { 0.0, 4096 }, { -1.0, 4096 }, { std::nan (""), 4096 }, { 48000.1, 384000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CaptureRing::capacityForSampleRate (c.rate), c.capacity) << c.rate;
}

TEST (CaptureRing, UnpreparedRingTakesAndGivesNothing)
{
    CaptureRing ring;
    auto block = rampBlock (2, 64, 1.0f);
    EXPECT_EQ (ring.push (block), 0);
    EXPECT_EQ (ring.getTotalWritten(), 0);
    // Before prepare, the 64 refused samples are not counted as overrun either.
    EXPECT_EQ (ring.getOverrunSamples(), 0);
    EXPECT_EQ (ring.getFreeSpace(), 0);

    juce::AudioBuffer<float> destination (2, 64);
    EXPECT_EQ (ring.pop (destination, 64), 0);
}

TEST (CaptureRing, HoldsOneSampleLessThanItsCapacity)
{
    CaptureRing ring;
    ring.prepare (2, 4096);
    // One slot stays unused, so 4096 slots hold 4095 samples. Of the 5000 pushed below, the
    // remaining 905 become overrun.
    EXPECT_EQ (ring.getFreeSpace(), 4095);

    auto block = rampBlock (2, 5000, 0.0f);
    EXPECT_EQ (ring.push (block), 4095);
    EXPECT_EQ (ring.getNumBuffered(), 4095);
    EXPECT_EQ (ring.getFreeSpace(), 0);
    EXPECT_EQ (ring.getTotalWritten(), 4095);
    EXPECT_EQ (ring.getOverrunSamples(), 5000 - 4095);
}

TEST (CaptureRing, KeepsTheHeadOfABlockThatDoesNotFitAndCountsTheRest)
{
    CaptureRing ring;
    ring.prepare (2, 4096);
    // Filling 3495 of the 4095 usable slots leaves exactly 600, so the next block of 1000 is split
    // into 600 kept and 400 counted as overrun.
    auto filler = rampBlock (2, 4095 - 600, 0.0f);
    ASSERT_EQ (ring.push (filler), 4095 - 600);
    ASSERT_EQ (ring.getFreeSpace(), 600);

    auto block = rampBlock (2, 1000, 50000.0f);
    EXPECT_EQ (ring.push (block), 600);
    EXPECT_EQ (ring.getOverrunSamples(), 400);
    EXPECT_EQ (ring.getTotalWritten(), 4095);

    juce::AudioBuffer<float> destination (2, 4096);
    ASSERT_EQ (ring.pop (destination, 4096), 4095);
    const auto tail = channelValues (destination, 0, 4095);
    // The last 600 samples must be 50000 to 50599, the start of the second block. Had the ring
    // kept the block's end, they would begin at 50400.
    EXPECT_EQ (std::vector<float> (tail.end() - 600, tail.end()), ramp (50000.0f, 600));
}

TEST (CaptureRing, MonoBlockFillsEveryRingChannel)
{
    CaptureRing ring;
    ring.prepare (2, 4096);
    ring.push (rampBlock (1, 100, 7.0f));

    juce::AudioBuffer<float> destination (2, 100);
    ASSERT_EQ (ring.pop (destination, 100), 100);
    EXPECT_EQ (channelValues (destination, 0, 100), ramp (7.0f, 100));
    EXPECT_EQ (channelValues (destination, 1, 100), ramp (7.0f, 100));
}

TEST (CaptureRing, ExtraChannelsAreIgnoredOnPushAndRepeatedOnPop)
{
    CaptureRing ring;
    ring.prepare (1, 4096);
    // Only channel 0 of the three fits the one-channel ring. The pop below then has to fill two
    // channels from it, so both read 0 to 9 without the 100000 offset.
    ring.push (rampBlock (3, 10, 0.0f));

    juce::AudioBuffer<float> destination (2, 10);
    ASSERT_EQ (ring.pop (destination, 10), 10);
    EXPECT_EQ (channelValues (destination, 0, 10), ramp (0.0f, 10));
    EXPECT_EQ (channelValues (destination, 1, 10), ramp (0.0f, 10));
}

TEST (CaptureRing, ShortDestinationLeavesTheRestBuffered)
{
    CaptureRing ring;
    ring.prepare (2, 4096);
    ring.push (rampBlock (2, 300, 0.0f));

    juce::AudioBuffer<float> shortDestination (2, 120);
    // The pop is limited by the destination's 120 samples, not by the 1000 asked for; the second
    // pop below is limited by its count of 50 instead.
    EXPECT_EQ (ring.pop (shortDestination, 1000), 120);
    EXPECT_EQ (ring.getNumBuffered(), 180);

    juce::AudioBuffer<float> destination (2, 1000);
    EXPECT_EQ (ring.pop (destination, 50), 50);
    // Reading goes on at sample 120, which in channel 1 is 100000 + 120.
    EXPECT_EQ (channelValues (destination, 1, 50), ramp (100120.0f, 50));
    EXPECT_EQ (ring.getNumBuffered(), 130);
}

TEST (CaptureRing, WritesAndReadsAcrossTheEndOfTheStorageInOrder)
{
    CaptureRing ring;
    ring.prepare (2, 4096);
    juce::AudioBuffer<float> destination (2, 4096);

    ring.push (rampBlock (2, 4000, 0.0f));
    // Emptying the ring leaves both positions at 4000, so the next block has to run past slot 4095
    // and go on at slot 0.
    ASSERT_EQ (ring.pop (destination, 4096), 4000);

    ring.push (rampBlock (2, 500, 10000.0f)); // 96 before the end, 404 after
    ASSERT_EQ (ring.pop (destination, 4096), 500);
    EXPECT_EQ (channelValues (destination, 0, 500), ramp (10000.0f, 500));
    EXPECT_EQ (channelValues (destination, 1, 500), ramp (110000.0f, 500));
    EXPECT_EQ (ring.getTotalWritten(), 4500);
}

TEST (CaptureRing, SilentBlockReadsAsZeros)
{
    CaptureRing ring;
    ring.prepare (2, 4096);
    ring.push (rampBlock (2, 64, 1.0f));
    juce::AudioBuffer<float> destination (2, 64);
    // Fills destination with 1 to 64, so the zeros checked later have to come from the second pop
    // and not from an untouched buffer.
    ring.pop (destination, 64);

    juce::AudioBuffer<float> silent (2, 64);
    silent.setSample (0, 3, 42.0f); // stale data behind the clear flag
    silent.clear();
    ASSERT_EQ (ring.push (silent), 64);
    ASSERT_EQ (ring.pop (destination, 64), 64);
    EXPECT_EQ (channelValues (destination, 0, 64), std::vector<float> (64, 0.0f));
    EXPECT_EQ (channelValues (destination, 1, 64), std::vector<float> (64, 0.0f));
}

TEST (CaptureRing, PrepareAndResetZeroIndicesAndCounters)
{
    CaptureRing ring;
    ring.prepare (2, 4096);
    ring.push (rampBlock (2, 5000, 0.0f));
    ASSERT_GT (ring.getOverrunSamples(), 0);

    ring.reset();
    EXPECT_EQ (ring.getTotalWritten(), 0);
    EXPECT_EQ (ring.getOverrunSamples(), 0);
    EXPECT_EQ (ring.getNumBuffered(), 0);

    ring.push (rampBlock (2, 10, 0.0f));
    // Ten samples are still buffered here; prepare drops them along with the counters, so the full
    // 8191 slots are free.
    ring.prepare (1, 8192);
    EXPECT_EQ (ring.getCapacity(), 8192);
    EXPECT_EQ (ring.getNumChannels(), 1);
    EXPECT_EQ (ring.getTotalWritten(), 0);
    EXPECT_EQ (ring.getFreeSpace(), 8191);

    // A channel count of 0 is raised to 1.
    ring.prepare (0, 4096);
    EXPECT_EQ (ring.getNumChannels(), 1);
}

TEST (CaptureRing, EmptyBlocksChangeNothing)
{
    CaptureRing ring;
    ring.prepare (2, 4096);
    // A block without channels carries 64 samples by length, yet they count neither as written nor
    // as overrun.
    juce::AudioBuffer<float> noSamples (2, 0), noChannels (0, 64);
    EXPECT_EQ (ring.push (noSamples), 0);
    EXPECT_EQ (ring.push (noChannels), 0);
    EXPECT_EQ (ring.getTotalWritten(), 0);
    EXPECT_EQ (ring.getOverrunSamples(), 0);
}

TEST (CaptureRing, WaitForSpaceReturnsAtOnceWhenTheBlockFitsOrNeverCan)
{
    CaptureRing ring;
    ring.prepare (2, 4096);
    int wakes = 0;
    EXPECT_TRUE (ring.waitForSpace (4095, 60000, [&] { ++wakes; }));
    EXPECT_EQ (wakes, 0);

    // Larger than the ring can ever hold: waiting would only burn the time-out.
    EXPECT_FALSE (ring.waitForSpace (4096, 60000, [&] { ++wakes; }));
    // The callback runs once even though the wait is given up, unlike the case above, where the
    // space was already there and it did not run at all.
    EXPECT_EQ (wakes, 1);

    CaptureRing unprepared;
    EXPECT_FALSE (unprepared.waitForSpace (1, 60000, [] {}));
}

TEST (CaptureRing, WaitForSpaceGivesUpAfterItsTimeOutWhenNothingIsDrained)
{
    CaptureRing ring;
    ring.prepare (2, 4096);
    ring.push (rampBlock (2, 4000, 0.0f));
    int wakes = 0;
    // With 4000 buffered only 95 slots are free and nobody pops, so 512 can't fit. How often the
    // callback runs depends on timing, hence the check for at least one call.
    EXPECT_FALSE (ring.waitForSpace (512, 20, [&] { ++wakes; }));
    EXPECT_GE (wakes, 1);
    EXPECT_EQ (ring.getNumBuffered(), 4000);
}
