/*
 * Tests a streaming resampler whose ratio is input samples per output sample, so 2.0 halves the
 * length. Each process call reports how many output samples it made and how many input samples it
 * used, and the caller must present the unused tail again at the start of the next block. Filter
 * history and fractional position live in the object between calls, until reset clears them. The
 * helpers generate sines, run that block protocol and measure the result, while later tests cover
 * odd ratios, short inputs and surplus channels.
 */
#include <engine/capture/StereoResampler.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
juce::AudioBuffer<float> sine (int channels, int length, double hz, double rate)
{
    juce::AudioBuffer<float> buffer (channels, length);
    // Channel c is shifted by c radians, so the channels differ and a mix-up between them would
    // change the samples.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate + c));
    return buffer;
}

// Feeds the input in blocks the way the encoder does: the unconsumed tail is
// prepended to the next block. Returns the concatenated output.
std::vector<std::vector<float>> resampleInBlocks (StereoResampler& resampler, double ratio,
                                                  const juce::AudioBuffer<float>& input, int blockLength)
{
    const int channels = input.getNumChannels();
    std::vector<std::vector<float>> result ((size_t) channels);
    juce::AudioBuffer<float> pending (channels, 0), output;

    for (int start = 0; start < input.getNumSamples(); start += blockLength)
    {
        // The last block may be shorter than blockLength.
        const int fresh = std::min (blockLength, input.getNumSamples() - start);
        const int carried = pending.getNumSamples();
        // Carried samples go first and fresh ones after them, which keeps the input continuous
        // across the call.
        juce::AudioBuffer<float> block (channels, carried + fresh);
        for (int c = 0; c < channels; ++c)
        {
            block.copyFrom (c, 0, pending, c, 0, carried);
            block.copyFrom (c, carried, input, c, start, fresh);
        }

        // Starting at -1 makes the check below fail if process does not set the count.
        int used = -1;
        const int produced = resampler.process (ratio, block, block.getNumSamples(), output, used);
        EXPECT_EQ (output.getNumSamples(), produced);
        EXPECT_GE (used, 0);
        EXPECT_LE (used, block.getNumSamples());

        for (int c = 0; c < channels; ++c)
            result[(size_t) c].insert (result[(size_t) c].end(), output.getReadPointer (c), output.getReadPointer (c) + produced);

        // Resizing need not keep the old contents, since the tail is copied from block, which
        // still holds carried and fresh samples. What is pending after the last block is dropped,
        // so the output can end slightly early.
        pending.setSize (channels, block.getNumSamples() - used);
        for (int c = 0; c < channels; ++c)
            pending.copyFrom (c, 0, block, c, used, pending.getNumSamples());
    }
    return result;
}

// Works from interpolated rising zero crossings, N of them enclosing N - 1 periods. Leaving out
// the first skip samples keeps the start-up of the filter out of the measurement.
double measuredFrequency (const std::vector<float>& x, size_t skip, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = skip + 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = (double) (i - 1) + (double) -x[i - 1] / (double) (x[i] - x[i - 1]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}

// Needs more than skip samples, because the divisor is the number that remain.
double rmsOf (const std::vector<float>& x, size_t skip)
{
    double sum = 0.0;
    for (size_t i = skip; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - skip));
}
} // namespace

TEST (StereoResampler, ConvertsHostRatesTo48kWithTheRightFrequencyAndLength)
{
    for (const double hostRate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (hostRate);
        StereoResampler resampler;
        resampler.prepare();
        const auto input = sine (2, (int) hostRate * 2, 997.0, hostRate); // two seconds

        // The ratios are 0.91875 and 2.0, and the blocks hold 882 and 1920 samples, which is 20 ms
        // at either rate.
        const auto output = resampleInBlocks (resampler, hostRate / 48000.0, input, (int) hostRate / 50);

        for (const auto& channel : output)
        {
            // Two seconds at 48000 Hz are 96000 samples. The tolerance of 2 leaves room for
            // rounding and for the unflushed tail.
            EXPECT_NEAR ((double) channel.size(), 96000.0, 2.0);
            EXPECT_NEAR (measuredFrequency (channel, 64, 48000.0), 997.0, 0.05);
            // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt (2), about 0.354, so this catches a
            // change in level that the frequency check would miss.
            EXPECT_NEAR (rmsOf (channel, 64), 0.5 / std::sqrt (2.0), 0.005);
        }
    }
}

TEST (StereoResampler, BlocksJoinWithoutASeam)
{
    const double ratio = 44100.0 / 48000.0;
    const auto input = sine (2, 44100, 1234.5, 44100.0);

    StereoResampler whole, blockwise;
    // The reference run takes the whole second in one call; the other takes 100 blocks of 441.
    const auto expected = resampleInBlocks (whole, ratio, input, input.getNumSamples());
    const auto actual = resampleInBlocks (blockwise, ratio, input, 441);

    for (size_t c = 0; c < 2; ++c)
    {
        // The two runs may end a few samples apart, so the common length is compared. Equality is
        // exact, which holds only if history and position carry over every block boundary
        // unchanged.
        const size_t common = std::min (expected[c].size(), actual[c].size());
        ASSERT_GT (common, 47990u);
        for (size_t i = 0; i < common; ++i)
            ASSERT_EQ (actual[c][i], expected[c][i]) << "channel " << c << " sample " << i;
    }
}

TEST (StereoResampler, OutputLengthIsTheFloorOfInputOverRatio)
{
    StereoResampler resampler;
    const auto input = sine (2, 441, 440.0, 44100.0);
    juce::AudioBuffer<float> output;
    int used = -1;

    // 441 / (48000 / 44100) is 405.17, which is rounded down to 405.
    EXPECT_EQ (resampler.process (48000.0 / 44100.0, input, 441, output, used), 405);
    EXPECT_EQ (output.getNumChannels(), 2);
    EXPECT_EQ (output.getNumSamples(), 405);
    EXPECT_GT (used, 400);
    EXPECT_LE (used, 441);
}

TEST (StereoResampler, NearUnityRatioCopiesTheInput)
{
    StereoResampler resampler;
    const auto input = sine (2, 300, 440.0, 48000.0);
    juce::AudioBuffer<float> output;
    int used = -1;

    // A ratio this close to 1 takes a plain copy, so the samples match bit for bit. The count of
    // 256 applies although the buffer holds 300.
    EXPECT_EQ (resampler.process (1.0000000001, input, 256, output, used), 256);
    EXPECT_EQ (used, 256);
    ASSERT_EQ (output.getNumSamples(), 256);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i));

    // Exact silence after a sine shows that nothing of the earlier block leaks into a copied one.
    juce::AudioBuffer<float> silent (2, 16);
    silent.clear();
    EXPECT_EQ (resampler.process (1.0, silent, 16, output, used), 16);
    EXPECT_EQ (output.getMagnitude (0, 16), 0.0f);
}

TEST (StereoResampler, InvalidRatiosConsumeNothing)
{
    StereoResampler resampler;
    const auto input = sine (2, 100, 440.0, 48000.0);
    // NaN needs its own check, since every ordered comparison with it is false and a test such as
    // ratio <= 0 would let it through.
    for (const double ratio : { 0.0, -1.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        // The output starts with 50 samples, so process has to empty it actively while keeping its
        // two channels. Stale audio would otherwise look like a result.
        juce::AudioBuffer<float> output (2, 50);
        int used = -1;
        EXPECT_EQ (resampler.process (ratio, input, 100, output, used), 0) << ratio;
        EXPECT_EQ (used, 0);
        EXPECT_EQ (output.getNumSamples(), 0);
        EXPECT_EQ (output.getNumChannels(), 2);
    }
}

TEST (StereoResampler, StaysWithinTheInputItIsGiven)
{
    StereoResampler resampler;
    const auto input = sine (2, 100, 440.0, 48000.0);
    juce::AudioBuffer<float> output;
    int used = -1;

    // A count beyond the buffer uses only what is there.
    EXPECT_EQ (resampler.process (1.0, input, 5000, output, used), 100);
    EXPECT_EQ (used, 100);
    // The oversized count is cut to the 100 samples present before the length is worked out: 100 /
    // 2.0 = 50.
    EXPECT_EQ (resampler.process (2.0, input, 5000, output, used), 50);
    EXPECT_LE (used, 100);

    // A position carried over from a large ratio must not read past a small input.
    resampler.reset();
    resampler.process (4.0, input, 100, output, used);
    juce::AudioBuffer<float> tiny (2, 1);
    tiny.clear();
    // One input sample at a ratio of 0.25 yields 1 / 0.25 = 4 output samples, and used may not
    // exceed that single sample.
    resampler.process (0.25, tiny, 1, output, used);
    EXPECT_EQ (output.getNumSamples(), 4);
    EXPECT_LE (used, 1);
}

TEST (StereoResampler, ChannelsBeyondTheInterpolatorsAreSilent)
{
    StereoResampler resampler;
    resampler.prepare (2);
    EXPECT_EQ (resampler.getNumInterpolators(), 2);

    const auto input = sine (3, 480, 440.0, 48000.0);
    juce::AudioBuffer<float> output;
    int used = -1;
    // Three channels meet two interpolators. The output still has three channels of 480 / 0.5 =
    // 960 samples, but the third is zeroed although its input holds a sine.
    const int produced = resampler.process (0.5, input, 480, output, used);
    ASSERT_EQ (produced, 960);
    EXPECT_EQ (output.getNumChannels(), 3);
    EXPECT_GT (output.getMagnitude (1, 0, produced), 0.4f);
    EXPECT_EQ (output.getMagnitude (2, 0, produced), 0.0f);
}

TEST (StereoResampler, ResetStartsAgainFromSilence)
{
    const auto input = sine (2, 480, 440.0, 48000.0);
    juce::AudioBuffer<float> first, again;
    int used = 0;

    StereoResampler resampler;
    resampler.process (0.9, input, 480, first, used);
    resampler.process (0.9, input, 480, again, used);
    // The second call gets the same input but starts from the history and position the first one
    // left, so its samples differ. After reset the run must equal the first exactly.
    EXPECT_NE (first.getSample (0, 10), again.getSample (0, 10));

    resampler.reset();
    resampler.process (0.9, input, 480, again, used);
    for (int i = 0; i < first.getNumSamples(); ++i)
        ASSERT_EQ (again.getSample (0, i), first.getSample (0, i));
}
