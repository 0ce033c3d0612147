/*
 * Exercises the wrapper around the Opus encoder and decoder, one frame at a time. A codec must be
 * initialised before use and carries encoder and decoder history from frame to frame, so tests
 * that compare packets use separate objects or initialise again. Beyond sound quality, the tests
 * fix what happens on refusal: a negative result and an output left as it was.
 */
#include <engine/chunks/OpusFrameCodec.h>

#include <SignalMeasure.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;
using namespace testing_support;

namespace
{
// 960 samples, which is 20 ms at 48 kHz.
constexpr int frame = OpusFrameCodec::frameSamples;

// A failed encode is reported but does not stop the test, so the caller may go on with an unusable
// packet. The call also advances the encoder's history.
juce::MemoryBlock encodeOne (OpusFrameCodec& codec, const juce::AudioBuffer<float>& source, int start = 0)
{
    juce::MemoryBlock packet;
    EXPECT_GT (codec.encode (source, packet, start), 0);
    return packet;
}

int decodeOne (OpusFrameCodec& codec, const juce::MemoryBlock& packet, juce::AudioBuffer<float>& out)
{
    return codec.decode (static_cast<const uint8_t*> (packet.getData()), (int32_t) packet.getSize(), out);
}
} // namespace

TEST (OpusFrameCodec, SineComesBackAtItsFrequencyAndLevel)
{
    OpusFrameCodec codec;
    ASSERT_TRUE (codec.init());

    constexpr int frames = 50;
    // 50 frames of 20 ms make one second, long enough for a steady frequency reading.
    const auto source = makeSine (2, frames * frame, 1000.0, -6.0);

    juce::AudioBuffer<float> decoded (2, frames * frame);
    juce::AudioBuffer<float> block;
    for (int f = 0; f < frames; ++f)
    {
        // The frames must go through in order, because both directions build on the frame before.
        // The assertion ensures that the block holds a full frame before it is copied.
        ASSERT_EQ (decodeOne (codec, encodeOne (codec, source, f * frame), block), frame);
        for (int ch = 0; ch < 2; ++ch)
            decoded.copyFrom (ch, f * frame, block, ch, 0, frame);
    }

    // The codec delays and fades in its first milliseconds; measure past that.
    constexpr int skip = 2 * frame;
    // The source is measured over the same range as the result, so the skipped start affects both
    // sides alike.
    const auto sourceLevel = rmsDb (source.getReadPointer (0, skip), source.getNumSamples() - skip);
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* samples = decoded.getReadPointer (ch, skip);
        const int count = decoded.getNumSamples() - skip;
        // The codec is lossy, so level and frequency are compared with a tolerance instead of
        // sample by sample.
        EXPECT_NEAR (rmsDb (samples, count), sourceLevel, 1.0) << "channel " << ch;
        EXPECT_NEAR (zeroCrossingFrequency (samples, count), 1000.0, 2.0) << "channel " << ch;
    }
}

TEST (OpusFrameCodec, MonoSourceEncodesLikeEqualStereo)
{
    // Two codecs are needed: encoding both sources on one would let the first frame influence the
    // second packet.
    OpusFrameCodec monoCodec, stereoCodec;
    ASSERT_TRUE (monoCodec.init());
    ASSERT_TRUE (stereoCodec.init());

    const auto mono = makeSine (1, frame, 440.0, -12.0);
    const auto stereo = makeSine (2, frame, 440.0, -12.0);
    // Compares the packets byte for byte, so a mono source has to reach the encoder as two
    // identical channels at unchanged level.
    EXPECT_EQ (encodeOne (monoCodec, mono), encodeOne (stereoCodec, stereo));
}

TEST (OpusFrameCodec, EncodeRefusesWhatCannotMakeAFrameAndLeavesOutputAlone)
{
    OpusFrameCodec unready;
    OpusFrameCodec codec;
    ASSERT_TRUE (codec.init());

    const auto full = makeSine (2, frame, 1000.0, -6.0);
    const auto shortSource = makeSine (2, frame - 1, 1000.0, -6.0);
    // Twice the needed length, so the missing channels are the only thing wrong with this source.
    juce::AudioBuffer<float> noChannels (0, 2 * frame);

    // Holds references, so the codecs and buffers above must stay alive while the table is used.
    struct Case { const char* name; OpusFrameCodec& codec; const juce::AudioBuffer<float>& source; int start; };
    // Each row has a single fault. The full source has exactly 960 samples, so starting at 1 would
    // need sample 960, one past the last.
    const Case cases[] {
        { "959 samples", codec, shortSource, 0 },
        { "frame runs past the end", codec, full, 1 },
        { "negative start", codec, full, -1 },
        { "no channels", codec, noChannels, 0 },
        { "no encoder", unready, full, 0 },
    };

    for (const auto& c : cases)
    {
        // Recognisable content shows that a refused encode neither clears nor overwrites the
        // packet.
        juce::MemoryBlock out ("keep", 4);
        EXPECT_EQ (c.codec.encode (c.source, out, c.start), -1) << c.name;
        EXPECT_EQ (out, juce::MemoryBlock ("keep", 4)) << c.name;
    }
}

TEST (OpusFrameCodec, DecodeShapesTheDestinationToTwoByOneFrame)
{
    OpusFrameCodec codec;
    ASSERT_TRUE (codec.init());
    const auto packet = encodeOne (codec, makeSine (2, frame, 1000.0, -6.0));

    // Too few channels and samples here, too many of both below: the decoder has to grow as well
    // as shrink the destination to 2 by 960.
    juce::AudioBuffer<float> tooSmall (1, 100);
    EXPECT_EQ (decodeOne (codec, packet, tooSmall), frame);
    EXPECT_EQ (tooSmall.getNumChannels(), 2);
    EXPECT_EQ (tooSmall.getNumSamples(), frame);

    juce::AudioBuffer<float> tooLarge (3, 4 * frame);
    EXPECT_EQ (decodeOne (codec, packet, tooLarge), frame);
    EXPECT_EQ (tooLarge.getNumChannels(), 2);
    EXPECT_EQ (tooLarge.getNumSamples(), frame);
}

TEST (OpusFrameCodec, BadPacketsReturnAnErrorAndLeaveTheDestinationAlone)
{
    OpusFrameCodec codec;
    ASSERT_TRUE (codec.init());

    struct Case { const char* name; std::vector<uint8_t> packet; };
    const Case cases[] {
        // Code 3 packet that declares zero frames.
        { "zero frame count", { 0xFF, 0x00 } },
        // Code 3, three 20 ms frames: 60 ms does not fit one 20 ms frame.
        { "longer than one frame", { 0xFB, 0x03, 0x00, 0x00, 0x00 } },
    };

    for (const auto& c : cases)
    {
        // Already has the right shape and a constant value, so any partly decoded sample would
        // show up in the minimum or maximum.
        juce::AudioBuffer<float> destination (2, frame);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (destination.getWritePointer (ch), 0.25f, frame);

        EXPECT_LT (codec.decode (c.packet.data(), (int32_t) c.packet.size(), destination), 0) << c.name;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (destination.findMinMax (ch, 0, frame), juce::Range<float> (0.25f, 0.25f)) << c.name;
    }
}

TEST (OpusFrameCodec, DecodeWithoutDecoderFails)
{
    OpusFrameCodec codec;
    const uint8_t packet[] { 0xFC, 0x00 };
    juce::AudioBuffer<float> destination;
    // init was never called, so the decoder is missing and the packet is not what decides the
    // result.
    EXPECT_EQ (codec.decode (packet, 2, destination), -1);
}

TEST (OpusFrameCodec, InitAgainStartsFromFreshStates)
{
    const auto sine = makeSine (2, 11 * frame, 1000.0, -6.0);
    const auto probe = makeSine (2, frame, 3000.0, -3.0);

    OpusFrameCodec used;
    ASSERT_TRUE (used.init());
    juce::AudioBuffer<float> usedOut;
    // Encodes and decodes ten frames so that both directions hold history before they are reset.
    for (int f = 0; f < 10; ++f)
        decodeOne (used, encodeOne (used, sine, f * frame), usedOut);

    // Shows the history matters: with it, the same frame encodes differently than from a fresh state.
    OpusFrameCodec witness;
    ASSERT_TRUE (witness.init());
    juce::AudioBuffer<float> witnessOut;
    const auto afterHistory = encodeOne (used, probe);
    decodeOne (used, afterHistory, usedOut);
    const auto fresh = encodeOne (witness, probe);
    // Without this check the test could pass for nothing: if history made no difference to the
    // packet, equality after the second init would prove no reset.
    ASSERT_NE (afterHistory, fresh);

    ASSERT_TRUE (used.init());
    const auto afterInit = encodeOne (used, probe);
    // The codec with a past must now produce the same bytes as one that had encoded nothing before
    // this frame.
    EXPECT_EQ (afterInit, fresh);

    // The packets are equal, so a difference in the decoded samples could only come from decoder
    // state that survived init.
    ASSERT_EQ (decodeOne (used, afterInit, usedOut), frame);
    ASSERT_EQ (decodeOne (witness, fresh, witnessOut), frame);
    // Compares exact values, without tolerance, because two decoders in the same state given the
    // same packet should agree to the last bit.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE (std::equal (usedOut.getReadPointer (ch), usedOut.getReadPointer (ch) + frame,
                                 witnessOut.getReadPointer (ch)))
            << "channel " << ch;
}
