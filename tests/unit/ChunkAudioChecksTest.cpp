/*
 * Tests the checks that decide how a chunk of captured audio is treated, and the staging buffer
 * that holds samples before they become one. The silence gate is stateful, so its calls form one
 * sequence in which the result depends on the chunks before. The level, the zero probe and the
 * fingerprint are instead pure measurements of a buffer over a given sample count. The staging
 * test keeps a plain vector as a model and compares the real buffer with it after edits at both
 * ends.
 */
#include <engine/capture/ChunkAudioChecks.h>
#include <engine/capture/StagedAudio.h>
#include <engine/chunks/ContentHash.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

TEST (SilenceGate, FollowsQuietHoldAndDeepSilenceRules)
{
    constexpr float loud = -10.0f, quietRms = -70.0f, quietPeak = -60.0f, deepRms = -90.0f, deepPeak = -80.0f;
    SilenceGate gate;

    // A new gate starts out closed, so the first quiet chunk needs no hold. The order of the calls
    // below matters, because each one changes the state the next one meets.
    EXPECT_TRUE (gate.closesFor (quietRms, quietPeak)) << "after a prepare the first quiet chunk is gated";
    EXPECT_FALSE (gate.closesFor (loud, loud));
    // Once sound has opened the gate, quiet chunks pass while quietHold counts up to hold; the
    // next quiet one closes the gate and sets the counter back to 0.
    for (int held = 1; held <= SilenceGate::hold; ++held)
    {
        EXPECT_FALSE (gate.closesFor (quietRms, quietPeak)) << held;
        EXPECT_EQ (gate.quietHold, held);
    }
    EXPECT_TRUE (gate.closesFor (quietRms, quietPeak));
    EXPECT_TRUE (gate.inSilence);
    EXPECT_EQ (gate.quietHold, 0);

    EXPECT_FALSE (gate.closesFor (-61.0f, -50.0f)) << "a peak above -54 dBFS is not quiet";
    EXPECT_TRUE (gate.closesFor (deepRms, deepPeak)) << "deep quiet is gated at once";
    EXPECT_FALSE (gate.closesFor (-59.0f, -70.0f)) << "an RMS above -60 dBFS is not quiet";
    EXPECT_FALSE (gate.closesFor (deepRms, -70.0f)) << "a peak above -78 dBFS is held, not gated at once";
}

TEST (ChunkLevel, ReadsMinus200WithoutSamples)
{
    juce::AudioBuffer<float> buffer (2, 10);
    buffer.clear();
    // The buffer has ten samples but the count is 0, so nothing is measured and the floor of -200
    // dB comes back instead of a division by zero.
    const auto level = ChunkLevel::measure (buffer, 0);
    EXPECT_EQ (level.rmsDb, -200.0f);
    EXPECT_EQ (level.peakDb, -200.0f);
}

TEST (ExactSilenceProbe, MeasuresZeroFractionPeakAndRmsOverTheFill)
{
    juce::AudioBuffer<float> buffer (2, 8);
    for (int i = 0; i < 8; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, i % 2 == 0 ? 0.5f : 0.0f);

    const auto half = ExactSilenceProbe::measure (buffer, 8);
    EXPECT_EQ (half.zeroFraction, 0.5);
    EXPECT_EQ (half.peak, 0.5f);
    // Half the samples are 0.5 and half are 0, so the mean square is 0.25 / 2 = 0.125.
    EXPECT_NEAR (half.rms, std::sqrt (0.125), 1e-12);
    EXPECT_TRUE (half.isSuspicious());

    const auto beyond = ExactSilenceProbe::measure (buffer, 20); // clamped to the buffer
    EXPECT_EQ (beyond.zeroFraction, 0.5);

    buffer.applyGain (0.001f); // peak 0.0005: too quiet to be suspicious
    EXPECT_FALSE (ExactSilenceProbe::measure (buffer, 8).isSuspicious());
    // A count of 0 must give a fraction of 0, not 0 / 0.
    EXPECT_EQ (ExactSilenceProbe::measure (buffer, 0).zeroFraction, 0.0);
}

TEST (ChunkFingerprint, ChangesWithAnySampleAndWithTheCount)
{
    juce::AudioBuffer<float> buffer (2, 1920);
    for (int i = 0; i < 1920; ++i)
    {
        buffer.setSample (0, i, std::sin (i * 0.01f));
        buffer.setSample (1, i, std::cos (i * 0.01f));
    }

    const auto original = chunkFingerprint (buffer, 1920);
    EXPECT_EQ (chunkFingerprint (buffer, 1920), original);
    EXPECT_NE (chunkFingerprint (buffer, 960), original);
    EXPECT_EQ (chunkFingerprint (buffer, 5000), original) << "the count is limited to the buffer";

    auto changed = buffer;
    // This is the last sample of the last channel, so a hash that stops early would miss it. The
    // step of 1e-6 is about 17 float steps at cos(19.19), roughly 0.94, and is not lost in
    // rounding.
    changed.setSample (1, 1919, changed.getSample (1, 1919) + 1.0e-6f);
    EXPECT_NE (chunkFingerprint (changed, 1920), original);

    // Zero samples: the hash of the four count bytes alone.
    juce::AudioBuffer<float> empty (2, 0);
    auto expected = ContentHash::start;
    for (int i = 0; i < 4; ++i)
        expected = ContentHash::step (expected, 0);
    EXPECT_EQ (chunkFingerprint (empty, 0), expected);
}

TEST (StagedAudio, KeepsOrderAcrossDropsPrependsAndGrowth)
{
    StagedAudio staged;
    juce::AudioBuffer<float> block (2, 1000);
    float next = 0.0f;
    std::vector<float> expected;

    // The right channel is the negated left one, so swapped channels show. n may not exceed the
    // 1000 samples of block.
    const auto appendBlock = [&] (int n) {
        for (int i = 0; i < n; ++i, next += 1.0f)
        {
            block.setSample (0, i, next);
            block.setSample (1, i, -next);
            expected.push_back (next);
        }
        staged.append (block, n);
    };
    // A failed ASSERT leaves only this lambda; the test itself goes on with the next edit.
    const auto check = [&] {
        ASSERT_EQ (staged.size(), (int) expected.size());
        for (int i = 0; i < staged.size(); ++i)
        {
            ASSERT_EQ (staged.channel (0)[i], expected[(size_t) i]) << i;
            ASSERT_EQ (staged.channel (1)[i], -expected[(size_t) i]) << i;
        }
    };

    appendBlock (1000);
    staged.dropFront (300);
    expected.erase (expected.begin(), expected.begin() + 300);
    check();

    staged.prependSilence (100); // fits in front of the dropped samples
    expected.insert (expected.begin(), 100, 0.0f);
    check();

    // After 300 dropped and 100 put back, only 200 slots are left in front, too few for 500.
    staged.prependSilence (500); // needs the samples moved
    expected.insert (expected.begin(), 500, 0.0f);
    check();

    for (int i = 0; i < 10; ++i)
    {
        appendBlock (700);
        staged.dropFront (650);
        expected.erase (expected.begin(), expected.begin() + 650);
    }
    check();

    const auto& packed = staged.packed();
    // The loop drops 6500 samples: the 1300 present before it and 5200 of those it added, which
    // began at 1000. The front is therefore 6200.
    EXPECT_EQ (packed.getSample (0, 0), expected.front());

    // Dropping more than is held empties the buffer.
    staged.dropFront (1 << 30);
    EXPECT_TRUE (staged.isEmpty());

    juce::AudioBuffer<float> mono (1, 4);
    mono.clear();
    mono.setSample (0, 3, 7.0f);
    staged.append (mono, 4);
    EXPECT_EQ (staged.channel (1)[3], 7.0f) << "a mono source fills both channels";
}
