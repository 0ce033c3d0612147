/*
 * Checks a simulated transport piece by piece: the parser for its tone setting, the environment
 * variable that switches it on, a play head that counts samples, and a sine generator that
 * overwrites audio blocks. The play head and the generator are stateful, so their tests feed
 * consecutive blocks to one object and then inspect the accumulated position or phase. The
 * environment tests run in child processes, because the value read first stays in force for the
 * life of a process.
 */
#include <engine/capture/SimPlayHead.h>
#include <engine/capture/SimTestTone.h>
#include <engine/capture/SimTransport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace gantrook::rewrite::engine;

TEST (SimTransport, ToneFrequencyComesFromADecimalInTheAudibleRange)
{
    // Both ends of the range, 20 and 20000, are accepted, and 0.0 stands for "no tone".
    // Surrounding blanks are tolerated, but trailing text is not, and "1e3" is refused although it
    // would denote 1000.
    const struct { const char* text; double hz; } cases[] {
        { "440", 440.0 }, { " 440.5 ", 440.5 }, { "20", 20.0 }, { "20000", 20000.0 },
        { "19.9", 0.0 }, { "20001", 0.0 }, { "-440", 0.0 }, { "loud", 0.0 }, { "440Hz", 0.0 },
        { "", 0.0 }, { "   ", 0.0 }, { "nan", 0.0 }, { "inf", 0.0 }, { "1e3", 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseSimTransportToneHz (c.text), c.hz) << '"' << c.text << '"';
}

// Each case runs in a fresh process (death-test style "threadsafe" re-executes
// the binary), since the variable is read only once per process.
TEST (SimTransport, EnvironmentIsReadOnceAtFirstUse)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // The child reports through its exit code. Changing the variable to 880 after the first read
    // must leave 440 in force, so exit code 0 needs both reads to give 440.
    EXPECT_EXIT ({
        setenv ("VANTROPE_SIM_TRANSPORT", "440", 1);
        const bool firstRead = simTransportToneHz() == 440.0 && simTransportEnabled();
        setenv ("VANTROPE_SIM_TRANSPORT", "880", 1);
        std::exit (firstRead && simTransportToneHz() == 440.0 ? 0 : 1);
    }, testing::ExitedWithCode (0), "");

    EXPECT_EXIT ({
        setenv ("VANTROPE_SIM_TRANSPORT", "19.9", 1);
        std::exit (simTransportToneHz() == 0.0 && ! simTransportEnabled() ? 0 : 1);
    }, testing::ExitedWithCode (0), "");

    // The variable is removed first because the child may inherit it from the environment the
    // tests were started in.
    EXPECT_EXIT ({
        unsetenv ("VANTROPE_SIM_TRANSPORT");
        setenv ("GANTROOK_SIM_TRANSPORT", "440", 1); // no legacy name for this one
        std::exit (! simTransportEnabled() ? 0 : 1);
    }, testing::ExitedWithCode (0), "");
}

TEST (SimPlayHead, AlwaysPlaysAt120BpmAndCountsNoTimeWithoutARate)
{
    SimPlayHead playHead;
    // With a rate of 0.0 the 512 samples are not counted. The sample position is still reported,
    // as 0, while seconds and beats, which need a division by the rate, are left empty.
    playHead.advance (512, 0.0);
    const auto position = playHead.getPosition();

    ASSERT_TRUE (position.hasValue());
    EXPECT_TRUE (position->getIsPlaying());
    EXPECT_EQ (*position->getBpm(), 120.0);
    EXPECT_EQ (*position->getTimeInSamples(), 0);
    EXPECT_FALSE (position->getTimeInSeconds().hasValue());
    EXPECT_FALSE (position->getPpqPosition().hasValue());
    EXPECT_FALSE (position->getTimeSignature().hasValue());
    EXPECT_FALSE (position->getLoopPoints().hasValue());
    EXPECT_FALSE (position->getPpqPositionOfLastBarStart().hasValue());
    EXPECT_FALSE (position->getFrameRate().hasValue());
    EXPECT_FALSE (position->getBarCount().hasValue());
    EXPECT_FALSE (position->getHostTimeNs().hasValue());
}

TEST (SimPlayHead, AdvancesTwoBeatsPerSecond)
{
    SimPlayHead playHead;
    for (int block = 0; block < 375; ++block) // 375 × 128 = 48000
        playHead.advance (128, 48000.0);

    auto position = playHead.getPosition();
    EXPECT_EQ (*position->getTimeInSamples(), 48000);
    // 48000 samples at 48000 Hz are one second, and 120 beats per minute make that 2 beats.
    EXPECT_DOUBLE_EQ (*position->getTimeInSeconds(), 1.0);
    EXPECT_DOUBLE_EQ (*position->getPpqPosition(), 2.0);

    // A rate change re-times the samples already counted; the counter never resets.
    playHead.advance (48000, 96000.0);
    // The total is now 96000 samples, which the latest rate of 96000 Hz turns into one second
    // again, so the beat position is still 2.0.
    position = playHead.getPosition();
    EXPECT_EQ (*position->getTimeInSamples(), 96000);
    EXPECT_DOUBLE_EQ (*position->getPpqPosition(), 2.0);

    // A later call without a rate keeps the sample count but withdraws the beat position.
    playHead.advance (1000, 0.0);
    EXPECT_EQ (*playHead.getPosition()->getTimeInSamples(), 96000);
    EXPECT_FALSE (playHead.getPosition()->getPpqPosition().hasValue());
}

namespace
{
// Frequency from the first and last rising zero crossings, located to a fraction of a sample.
double measuredFrequency (const float* x, int length, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = 1; i < length; ++i)
    {
        // The strict test on one side and the inclusive one on the other count a sample of exactly
        // zero once: -0.1, 0, 0.1 gives a single crossing.
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Linear interpolation between the two samples: -0.1 followed by 0.3 crosses 0.1 / 0.4
            // = 0.25 of a sample after the first. The divisor is positive because the signs
            // differ.
            const double at = (i - 1) + (double) -x[i - 1] / (double) (x[i] - x[i - 1]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods, so fewer than two give no frequency and return 0.
    return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}
} // namespace

TEST (SimTestTone, ReplacesEveryChannelWithAQuarterScaleSine)
{
    constexpr int length = 48000;
    juce::AudioBuffer<float> input (2, length);
    input.clear();
    input.setSample (1, 5, 0.9f); // host input that must disappear

    SimTestTone tone;
    for (int start = 0; start < length; start += 480)
    {
        // This buffer refers to the memory of input from sample start onwards, so rendering into
        // it fills input in place, in 100 blocks of 480.
        juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), 2, start, 480);
        tone.render (block, 480, 48000.0, 440.0);
    }

    const float* left = input.getReadPointer (0);
    for (int i = 0; i < length; ++i)
    {
        // Blockwise rendering continues the phase exactly as one long sine would.
        ASSERT_NEAR (left[i], 0.25 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / 48000.0), 1.0e-5) << i;
        ASSERT_EQ (input.getSample (1, i), left[i]) << i;
    }
    EXPECT_NEAR (input.getMagnitude (0, length), 0.25f, 1.0e-4f);
    EXPECT_NEAR (measuredFrequency (left, length, 48000.0), 440.0, 0.01);
    EXPECT_GE (tone.getPhase(), 0.0);
    EXPECT_LE (tone.getPhase(), juce::MathConstants<double>::twoPi);
}

TEST (SimTestTone, LeavesTheInputAloneWithoutRateOrFrequency)
{
    juce::AudioBuffer<float> input (1, 16);
    input.clear();
    input.setSample (0, 3, 0.5f);

    SimTestTone tone;
    tone.render (input, 16, 0.0, 440.0);
    tone.render (input, 16, 48000.0, 0.0);
    EXPECT_EQ (input.getSample (0, 3), 0.5f);
    EXPECT_EQ (tone.getPhase(), 0.0);
}

// At 20000 Hz and a rate of 8000 the phase moves 2.5 turns per sample. Taking off a single turn
// each time would leave it growing by 1.5 turns per sample, so the wrap has to remove as many
// whole turns as have built up.
TEST (SimTestTone, KeepsThePhaseBoundedForAToneAboveTheRate)
{
    juce::AudioBuffer<float> input (1, 4096);
    SimTestTone tone;
    for (int block = 0; block < 100; ++block)
        tone.render (input, 4096, 8000.0, 20000.0);
    EXPECT_LE (tone.getPhase(), juce::MathConstants<double>::twoPi);
}
