/*
 * Checks the level measurements on small hand-made buffers whose results can be worked out on
 * paper. The tests cover the conversion from a linear gain to decibels, a meter that gathers
 * squares, sample count and peak over several calls, a probe that stops accepting blocks past a
 * limit, and a counter for lone zeros in a loud signal. A meter keeps its totals between calls to
 * add, so a test that needs a clean start builds a new one.
 */
#include <engine/capture/LevelMeter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
// The first channel sets the length, so the list needs at least one channel and no later channel
// may be longer than the first.
juce::AudioBuffer<float> bufferOf (const std::vector<std::vector<float>>& channels)
{
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels.front().size());
    for (size_t c = 0; c < channels.size(); ++c)
        for (size_t i = 0; i < channels[c].size(); ++i)
            buffer.setSample ((int) c, (int) i, channels[c][i]);
    return buffer;
}
} // namespace

TEST (GainToDbfs, ConvertsLinearLevels)
{
    // The expected values follow 20 * log10 (level): 0.5 gives -6.0206 and 0.001 gives -60. Zero,
    // a negative level and NaN have no usable logarithm and must read as the floor, -200.
    const struct { double level; float dbfs; } cases[] {
        { 1.0, 0.0f }, { 0.5, -6.0206f }, { 2.0, 6.0206f }, { 0.001, -60.0f },
        { 1.0e-10, -200.0f }, { 0.0, -200.0f }, { -1.0, -200.0f }, { std::nan (""), -200.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (gainToDbfs (c.level), c.dbfs, 1.0e-3f) << c.level;
    // 20 * log10 (1.1e-10) is about -199.2, so a level just above the floor must not be clamped to
    // it.
    EXPECT_GT (gainToDbfs (1.1e-10), -200.0f);
}

TEST (LevelMeter, EmptyMeterReadsAsSilence)
{
    LevelMeter meter;
    EXPECT_EQ (meter.rmsDbfs(), -200.0f);
    EXPECT_EQ (meter.peakDbfs(), -200.0f);

    juce::AudioBuffer<float> buffer (2, 8);
    buffer.clear();
    // A count of zero or less must leave the meter untouched even though the buffer has samples to
    // offer.
    meter.add (buffer, 0);
    meter.add (buffer, -5);
    EXPECT_EQ (meter.sampleCount, 0);
}

TEST (LevelMeter, AccumulatesRmsOverEveryChannelAndBlock)
{
    LevelMeter meter;
    meter.add (bufferOf ({ { 0.5f, -0.5f, 0.5f, -0.5f }, { 0.5f, 0.5f, -0.5f, -0.5f } }), 4);
    meter.add (bufferOf ({ { 0.5f, 0.5f }, { -0.5f, -0.5f } }), 100); // count beyond the length
    EXPECT_EQ (meter.sampleCount, 12);
    // The first call adds 2 channels of 4 samples and the second 2 channels of 2, which makes 12
    // squares of 0.25. The root of their mean is 0.5.
    EXPECT_DOUBLE_EQ (meter.sumOfSquares, 12 * 0.25);
    EXPECT_DOUBLE_EQ (meter.rms(), 0.5);
    EXPECT_NEAR (meter.rmsDbfs(), -6.0206f, 1.0e-3f);
}

TEST (LevelMeter, PeakIncludesInterpolatedPointsBetweenSamples)
{
    // A cubic through 0, 1, 1, 0 reaches 18/16 = 1.125 halfway between the two ones, above both
    // samples. With a count of 2 the same buffer offers just 0 and 1, so the peak stays at 1.
    const struct { std::vector<float> samples; int count; double peak; } cases[] {
        { { 0.0f, 1.0f, 1.0f, 0.0f }, 4, 1.125 },                 // overshoot between the two ones
        { { 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f }, 6, 1.0 },    // alternating: no overshoot
        { { 0.5f, -0.25f }, 2, 0.5 },                             // two samples: nothing beyond them
        { { 0.0f, 1.0f, 1.0f, 0.0f }, 2, 1.0 },                   // only the counted samples
        { { -0.75f }, 1, 0.75 },
    };
    for (const auto& c : cases)
    {
        LevelMeter meter;
        meter.add (bufferOf ({ c.samples }), c.count);
        EXPECT_NEAR (meter.peak, c.peak, 1.0e-6) << c.samples.size() << " samples, count " << c.count;
    }
}

TEST (LevelMeter, PeakIsTheLargestOverChannelsAndCalls)
{
    LevelMeter meter;
    // The peak goes by magnitude, so -0.6 in the second channel wins, and the quieter second call
    // must not lower it.
    meter.add (bufferOf ({ { 0.1f, 0.2f }, { 0.0f, -0.6f } }), 2);
    meter.add (bufferOf ({ { 0.3f, 0.3f } }), 2);
    EXPECT_NEAR (meter.peak, 0.6, 1.0e-6);
}

TEST (BoundedLevelProbe, StopsOnceMoreThanTheLimitWasSeen)
{
    juce::AudioBuffer<float> block (1, 960);
    block.clear();
    block.setSample (0, 100, 0.5f);

    BoundedLevelProbe probe;
    for (int i = 0; i < 1000; ++i) // exactly 960000 samples: still within the limit
        ASSERT_TRUE (probe.addBlock (block, 960)) << i;
    EXPECT_FALSE (probe.wasCutShort());

    // The block that crosses the limit is refused but still measured, which is why the meter ends
    // at 960000 + 960 samples.
    EXPECT_FALSE (probe.addBlock (block, 960));
    EXPECT_TRUE (probe.wasCutShort());
    EXPECT_EQ (probe.getMeter().sampleCount, 960960);
}

TEST (IsolatedZeros, CountsSingleZerosInsideLoudSignal)
{
    // A count of -1 takes the whole buffer. The last counted sample has no right neighbour: with a
    // count of 3, the zero at index 1 counts and the one at index 3 is out of reach. A NaN
    // neighbour is not above the threshold, so it cannot make a zero count.
    const struct { std::vector<float> samples; int count; float threshold; int expected; } cases[] {
        { { 0.5f, 0.0f, 0.5f }, -1, 1.0e-4f, 1 },
        { { 0.5f, -0.0f, -0.5f }, -1, 1.0e-4f, 1 },
        { { 0.5f, 0.0f, 0.0f, 0.5f }, -1, 1.0e-4f, 0 },
        { { 0.0f, 0.5f, 0.5f, 0.0f }, -1, 1.0e-4f, 0 },           // first and last never count
        { { 0.5f, 0.0f }, -1, 1.0e-4f, 0 },
        { { 0.5f, 0.0f, 0.5f, 0.0f, 0.5f }, -1, 1.0e-4f, 2 },
        { { 0.5f, 0.0f, 0.5f, 0.0f, 0.5f }, 3, 1.0e-4f, 1 },      // only the counted samples
        { { 0.5f, 0.0f, 0.5f, 0.0f, 0.5f }, 99, 1.0e-4f, 2 },     // beyond the length: whole buffer
        { { 0.5f, 0.0f, 0.5f }, 0, 1.0e-4f, 0 },
        { { 1.0e-5f, 0.0f, 0.5f }, -1, 1.0e-4f, 0 },              // a quiet neighbour
        { { 0.5f, 0.0f, 0.5f }, -1, 0.5f, 0 },                    // strictly above the threshold
        { { std::nanf (""), 0.0f, 0.5f }, -1, 1.0e-4f, 0 },
        { { 0.5f, std::nanf (""), 0.5f }, -1, 1.0e-4f, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (countIsolatedZeroSamples (bufferOf ({ c.samples }), c.count, c.threshold), c.expected)
            << c.samples.size() << " samples, count " << c.count;
}

TEST (IsolatedZeros, SumsOverChannelsAndSkipsEmptyBuffers)
{
    EXPECT_EQ (countIsolatedZeroSamples (bufferOf ({ { 0.5f, 0.0f, 0.5f }, { -0.5f, 0.0f, -0.5f } }), -1, 1.0e-4f), 2);
    // No channels and channels without samples are separate cases; both must give 0.
    EXPECT_EQ (countIsolatedZeroSamples (juce::AudioBuffer<float> (0, 0), -1, 1.0e-4f), 0);
    EXPECT_EQ (countIsolatedZeroSamples (juce::AudioBuffer<float> (2, 0), -1, 1.0e-4f), 0);
}
