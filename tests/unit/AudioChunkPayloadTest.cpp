/*
 * Encodes generated sines into chunks, decodes them again and compares level, frequency and sample
 * counts; hand-built bytes test the packet walk and the refusals. A chunk's data is a run of
 * packets, each behind a two-byte length with the low byte first, and each encoded packet holds
 * 960 samples per channel. Buffers go through encodeChunk to a chunk and through decodeAll back to
 * one buffer. Encoding and decoding need prepare() first, while validating does not. The decoder
 * keeps state from one call to the next, so tests that compare its output reset it before
 * decoding.
 */
#include <engine/chunks/AudioChunkPayload.h>

#include <SignalMeasure.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace gantrook::rewrite::engine;
using namespace testing_support;

namespace
{
constexpr int frame = 960;

// Takes the bytes as they are, broken ones included, and leaves the content hash at its default;
// the walk tests need chunks the encoder would not write.
Chunk audioChunk (std::vector<uint8_t> bytes, int32_t count = 0)
{
    Chunk c;
    c.key = Chunk::Key (0, 0, 0, 0, 3840);
    c.data.append (bytes.data(), bytes.size());
    c.count = count;
    return c;
}

// Uses up the result: its data is moved into the chunk, so the caller must not read it afterwards.
Chunk chunkFrom (ChunkPayload::EncodeResult&& result)
{
    Chunk c;
    c.key = Chunk::Key (0, 0, 0, 0, 3840);
    c.contentHash = result.contentHash;
    c.count = result.count;
    c.data = std::move (result.data);
    return c;
}

// Encodes the whole buffer and expects no failed frame. A partial frame at the end would be lost,
// so callers pass multiples of 960 samples.
Chunk encodeChunk (AudioChunkPayload& payload, const juce::AudioBuffer<float>& source)
{
    ChunkPayload::EncodeResult result;
    EXPECT_TRUE (payload.encode (source, source.getNumSamples(), result));
    EXPECT_EQ (result.failedFrames, 0);
    return chunkFrom (std::move (result));
}

/** Every block decodeEach hands out, joined; ok receives decodeEach's result. */
juce::AudioBuffer<float> decodeAll (AudioChunkPayload& payload, const Chunk& chunk, bool& ok)
{
    juce::AudioBuffer<float> collected;
    // Carries the fill position from one block to the next. The callback returns true each time,
    // so decoding runs on to the end of what can be decoded.
    int used = 0;
    ok = payload.decodeEach (chunk, [&] (const juce::AudioBuffer<float>& block, int32_t samples) {
        appendBlock (collected, used, block, samples);
        return true;
    });
    return collected;
}

// One frame of 4000 packet bytes behind its length; the largest packet the encoder can write.
std::vector<uint8_t> largestPacket()
{
    std::vector<uint8_t> bytes (2 + 4000, 0x11);
    // 4000 is 0x0FA0, so the bytes are 0xA0 and then 0x0F. With the length in front, the packet
    // takes 4002 bytes.
    bytes[0] = 4000 & 0xFF;
    bytes[1] = 4000 >> 8;
    return bytes;
}
} // namespace

TEST (AudioChunkPayload, SineSurvivesEncodeAndPrimedDecode)
{
    AudioChunkPayload payload;
    ASSERT_TRUE (payload.prepare());

    // Two consecutive chunks of one continuous sine.
    constexpr int chunkSamples = 25 * frame;
    const auto first = encodeChunk (payload, makeSine (2, chunkSamples, 1000.0, -6.0));
    // The last argument starts this sine 24000 samples in, where the first chunk ended, so the
    // wave runs on across the boundary.
    const auto second = encodeChunk (payload, makeSine (2, chunkSamples, 1000.0, -6.0, chunkSamples));
    ASSERT_EQ (first.count, 25);
    ASSERT_EQ (second.count, 25);

    // Decoding the second chunk on its own, the way a mixer jumps into a lane.
    payload.resetDecoder();
    // Reset comes first so that nothing from earlier remains; the decoder then knows just the
    // chunk that precedes the one to be decoded.
    payload.primeDecoder (first);
    bool ok = false;
    const auto decoded = decodeAll (payload, second, ok);
    ASSERT_TRUE (ok);
    // Priming hands out no samples of its own: the result is as long as the second chunk alone.
    ASSERT_EQ (decoded.getNumSamples(), chunkSamples);

    // One mono channel serves as the yardstick for both decoded channels. The codec is lossy, so
    // level and frequency are compared within a tolerance.
    const auto sourceLevel = rmsDb (makeSine (1, chunkSamples, 1000.0, -6.0).getReadPointer (0), chunkSamples);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR (rmsDb (decoded.getReadPointer (ch), chunkSamples), sourceLevel, 1.0) << "channel " << ch;
        EXPECT_NEAR (zeroCrossingFrequency (decoded.getReadPointer (ch), chunkSamples), 1000.0, 2.0) << "channel " << ch;
        // Priming carries the level across the chunk boundary: the very first block is already right.
        EXPECT_NEAR (rmsDb (decoded.getReadPointer (ch), frame), sourceLevel, 0.5) << "channel " << ch;
    }

    // Which is what priming is for: from a bare reset the first block comes up short.
    payload.resetDecoder();
    const auto unprimed = decodeAll (payload, second, ok);
    // Measures the first 960 samples alone; over the whole chunk the weak start would be averaged
    // away.
    EXPECT_LT (rmsDb (unprimed.getReadPointer (0), frame), sourceLevel - 3.0);
}

// A lane may have nothing usable before the chunk to be played. Priming from such a chunk must
// leave the decoder able to decode the next one in full.
TEST (AudioChunkPayload, PrimingCopesWithShortAndBrokenPreviousChunks)
{
    AudioChunkPayload payload;
    ASSERT_TRUE (payload.prepare());
    const auto chunk = encodeChunk (payload, makeSine (2, 3 * frame, 1000.0, -6.0));

    auto truncated = chunk;
    // One byte less makes the length of the third packet point past the end of the data.
    truncated.data.setSize (chunk.data.getSize() - 1);

    for (const auto& previous : { Chunk(), Chunk::makeSilent (Chunk::Key()), truncated })
    {
        payload.resetDecoder();
        payload.primeDecoder (previous);
        bool ok = false;
        // All three frames come out, 2880 samples, whatever the decoder was primed with.
        EXPECT_EQ (decodeAll (payload, chunk, ok).getNumSamples(), 3 * frame);
        EXPECT_TRUE (ok);
    }
}

TEST (AudioChunkPayload, EncodeWritesWholeFramesOnly)
{
    AudioChunkPayload payload;
    ASSERT_TRUE (payload.prepare());
    const auto source = makeSine (2, 2000, 1000.0, -6.0);

    ChunkPayload::EncodeResult tooShort;
    tooShort.count = 9; // a reused result must come back reset
    // 959 samples are one short of a frame. That counts as success with an empty result, not as a
    // failure.
    EXPECT_TRUE (payload.encode (source, 959, tooShort));
    EXPECT_TRUE (tooShort.data.isEmpty());
    EXPECT_EQ (tooShort.count, 0);
    // With no bytes written, the hash stays at its starting value.
    EXPECT_EQ (tooShort.contentHash, ContentHash::start);

    ChunkPayload::EncodeResult twoFrames;
    EXPECT_TRUE (payload.encode (source, 2000, twoFrames)); // the last 80 samples are dropped
    EXPECT_EQ (twoFrames.count, 2);
    EXPECT_EQ (twoFrames.failedFrames, 0);

    const auto chunk = chunkFrom (std::move (twoFrames));
    EXPECT_TRUE (payload.validate (chunk));
    // The count found by walking the packets agrees with the one the encoder reported, and the
    // hash worked out again from the bytes agrees with the one it stored.
    EXPECT_EQ (payload.packetCount (chunk), 2);
    EXPECT_EQ (payload.contentHash (chunk.data), chunk.contentHash);

    // A sample count beyond the buffer is cut to the buffer.
    ChunkPayload::EncodeResult clamped;
    // 100000 is cut to the 2000 samples the buffer holds, which again gives two frames and drops
    // 80 samples.
    EXPECT_TRUE (payload.encode (source, 100000, clamped));
    EXPECT_EQ (clamped.count, 2);
}

TEST (AudioChunkPayload, UnpreparedPayloadRefusesToWork)
{
    AudioChunkPayload payload;
    EXPECT_FALSE (payload.isReady());

    ChunkPayload::EncodeResult result;
    // Set to show that a refused encode also resets the result, so no stale count is left behind.
    result.count = 5;
    EXPECT_FALSE (payload.encode (makeSine (2, 2 * frame, 1000.0, -6.0), 2 * frame, result));
    EXPECT_EQ (result.count, 0);
    EXPECT_EQ (result.contentHash, ContentHash::start);

    // One packet of length 1 with its byte present: the walk would accept it, so the refusals
    // below come from the lack of prepare().
    const auto chunk = audioChunk ({ 0x01, 0x00, 0xFC });
    // These two report nothing. Calling them without a decoder must simply do no harm.
    payload.resetDecoder();
    payload.primeDecoder (chunk);
    EXPECT_FALSE (payload.decodeEach (chunk, [] (const juce::AudioBuffer<float>&, int32_t) { return true; }));
    EXPECT_FALSE (payload.decodeFirst (chunk, 1, [] (const juce::AudioBuffer<float>&, int32_t) { return true; }));

    ASSERT_TRUE (payload.prepare());
    EXPECT_TRUE (payload.isReady());
    ASSERT_TRUE (payload.prepare()); // again: rebuilt, still ready
    EXPECT_TRUE (payload.isReady());
}

// The payload is not prepared here, because walking the packet lengths needs no codec.
TEST (AudioChunkPayload, ValidatesThePacketWalk)
{
    AudioChunkPayload payload;
    auto tooLarge = largestPacket();
    std::vector<uint8_t> largest;
    for (size_t i = 0; i < PayloadLimits::maxAudioFrames; ++i)
        largest.insert (largest.end(), tooLarge.begin(), tooLarge.end());
    // Ties the two limits together: the byte limit is exactly the frame limit times a largest
    // packet of 4002 bytes.
    ASSERT_EQ (largest.size(), PayloadLimits::maxAudioBytes);
    tooLarge = largest;
    // Adds one empty packet to the largest chunk, which takes it two bytes and one packet past the
    // limits.
    tooLarge.insert (tooLarge.end(), { 0x00, 0x00 });

    // Silence is a flag on a chunk without data or count, so a silent chunk that carries either
    // contradicts itself.
    auto silentWithData = audioChunk ({ 0x00, 0x00 });
    silentWithData.silent = true;
    auto silentCounting = Chunk::makeSilent (Chunk::Key (0, 0, 0, 0, 960));
    silentCounting.count = 1;

    // The packets field is what the walk counts before it stops, valid chunk or not. In "stray
    // trailing byte" it reads length 1, passes 0xAA and finds a lone 0x05, too short for a length:
    // one packet, invalid. In "truncated packet" the length is 3 with two bytes left, so none
    // counts.
    struct Case { const char* name; Chunk chunk; bool valid; int32_t packets; };
    const Case cases[] {
        { "empty", audioChunk ({}), true, 0 },
        { "one empty packet", audioChunk ({ 0x00, 0x00 }, 0), true, 1 },
        { "count is not compared", audioChunk ({ 0x00, 0x00 }, 7), true, 1 },
        { "negative count", audioChunk ({ 0x00, 0x00 }, -1), false, 1 },
        { "two packets", audioChunk ({ 0x01, 0x00, 0xAA, 0x02, 0x00, 0xBB, 0xCC }, 2), true, 2 },
        { "truncated packet", audioChunk ({ 0x03, 0x00, 0x01, 0x02 }), false, 0 },
        { "stray trailing byte", audioChunk ({ 0x01, 0x00, 0xAA, 0x05 }, 1), false, 1 },
        { "largest chunk", audioChunk (largest, (int32_t) PayloadLimits::maxAudioFrames), true, (int32_t) PayloadLimits::maxAudioFrames },
        { "beyond the largest chunk", audioChunk (tooLarge, 1), false, (int32_t) PayloadLimits::maxAudioFrames + 1 },
        { "silence marker", Chunk::makeSilent (Chunk::Key (0, 0, 0, 0, 960)), true, 0 },
        { "silent with data", silentWithData, false, 1 },
        { "silent with a count", silentCounting, false, 0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (payload.validate (c.chunk), c.valid) << c.name;
        EXPECT_EQ (payload.packetCount (c.chunk), c.packets) << c.name;
    }
}

TEST (AudioChunkPayload, DecodeEachStopsWhenTheCallbackSaysSo)
{
    AudioChunkPayload payload;
    ASSERT_TRUE (payload.prepare());
    const auto chunk = encodeChunk (payload, makeSine (2, 3 * frame, 1000.0, -6.0));

    int calls = 0;
    // Stopping at the callback's wish is still a success; the result is false for packets that
    // cannot be decoded.
    EXPECT_TRUE (payload.decodeEach (chunk, [&] (const juce::AudioBuffer<float>& block, int32_t samples) {
        ++calls;
        EXPECT_EQ (samples, frame);
        EXPECT_EQ (block.getNumChannels(), 2);
        return false;
    }));
    EXPECT_EQ (calls, 1);
}

TEST (AudioChunkPayload, DecodeEachReportsBadPacketsAndGoesOn)
{
    AudioChunkPayload payload;
    ASSERT_TRUE (payload.prepare());
    const auto good = encodeChunk (payload, makeSine (2, 2 * frame, 1000.0, -6.0));

    // good packet, undecodable packet (code 3, zero frames), good packet
    const auto* bytes = static_cast<const uint8_t*> (good.data.getData());
    // Two length bytes plus the length they give: where the first packet ends and the second
    // begins. The bad packet goes in exactly there, so both good ones stay whole.
    const size_t firstSize = 2 + (size_t) (bytes[0] | (bytes[1] << 8));
    Chunk mixed;
    mixed.data.append (bytes, firstSize);
    // Length 2, low byte first, then two packet bytes: the walk passes over it cleanly and the
    // failure comes from the decoder.
    const uint8_t bad[] { 0x02, 0x00, 0xFF, 0x00 };
    mixed.data.append (bad, sizeof (bad));
    mixed.data.append (bytes + firstSize, good.data.getSize() - firstSize);

    bool ok = true;
    // The bad packet adds no samples, and the good one after it is still decoded: 1920 samples and
    // a failed result.
    EXPECT_EQ (decodeAll (payload, mixed, ok).getNumSamples(), 2 * frame);
    EXPECT_FALSE (ok);

    // A packet running past the end ends the walk with a failure.
    auto truncated = good;
    truncated.data.setSize (good.data.getSize() - 1);
    // The second packet lacks its last byte, so just the first frame is handed out.
    EXPECT_EQ (decodeAll (payload, truncated, ok).getNumSamples(), frame);
    EXPECT_FALSE (ok);
}

TEST (AudioChunkPayload, DecodeFirstDecodesOnlyTheLeadingPacketsAskedFor)
{
    AudioChunkPayload payload;
    ASSERT_TRUE (payload.prepare());
    const auto chunk = encodeChunk (payload, makeSine (2, 3 * frame, 1000.0, -6.0));

    // The leading packets decode as the first blocks of the whole chunk do.
    payload.resetDecoder();
    bool ok = true;
    const auto whole = decodeAll (payload, chunk, ok);
    ASSERT_TRUE (ok);

    struct Case
    {
        int32_t asked;
        bool stopAfterOne;
        int blocks;
    };
    // Asking for 9 of 3 packets gives all three and is no failure. In the last case the callback
    // stops after one block although three were asked for.
    for (const auto c : { Case { 1, false, 1 }, Case { 2, false, 2 }, Case { 9, false, 3 }, Case { 3, true, 1 } })
    {
        SCOPED_TRACE (testing::Message() << c.asked << " asked" << (c.stopAfterOne ? ", stopped after one" : ""));
        // The comparison below is bit for bit, so each case must start from the same decoder state
        // as the whole decode did.
        payload.resetDecoder();
        int blocks = 0;
        EXPECT_TRUE (payload.decodeFirst (chunk, c.asked, [&] (const juce::AudioBuffer<float>& block, int32_t samples) {
            EXPECT_EQ (block.getNumChannels(), 2);
            EXPECT_EQ (samples, frame);
            // Block n is compared with the samples from n times 960 on in the whole decode, in the
            // first channel.
            EXPECT_EQ (std::memcmp (block.getReadPointer (0), whole.getReadPointer (0, blocks * frame), frame * sizeof (float)), 0)
                << "block " << blocks;
            ++blocks;
            return ! c.stopAfterOne;
        }));
        EXPECT_EQ (blocks, c.blocks);
    }

    // Handed to the calls that have nothing to decode; being called at all fails the test.
    const auto never = [] (const juce::AudioBuffer<float>&, int32_t) {
        ADD_FAILURE() << "nothing to hand on";
        return true;
    };
    // No packet can be handed out in these four cases, and each returns false: none asked for, a
    // single byte too short for a length, a packet running past the end, and a silent chunk
    // without data.
    EXPECT_FALSE (payload.decodeFirst (chunk, 0, never));
    EXPECT_FALSE (payload.decodeFirst (audioChunk ({ 0x00 }), 1, never));
    EXPECT_FALSE (payload.decodeFirst (audioChunk ({ 0x03, 0x00, 0x01, 0x02 }), 1, never));
    EXPECT_FALSE (payload.decodeFirst (Chunk::makeSilent (Chunk::Key()), 1, never));
}
