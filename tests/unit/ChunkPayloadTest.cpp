/*
 * Tests the payload objects that stand for the chunk kinds: kind 0 alone has a codec and audio,
 * kinds 1 and 2 have neither, and unknown numbers yield null. PayloadByKind is then checked to
 * hand out such objects by kind, and last comes the content hash, where the kind decides which
 * bytes of the data count.
 */
#include <engine/chunks/ChunkPayload.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

namespace
{
juce::MemoryBlock bytes (std::initializer_list<uint8_t> list)
{
    return juce::MemoryBlock (std::data (list), list.size());
}
} // namespace

TEST (ChunkPayload, CreatesOneCodecPerKnownKind)
{
    struct Case { uint8_t kind; bool codec; bool audio; size_t maxBytes; };
    const Case cases[] {
        { 0, true, true, PayloadLimits::maxAudioBytes },
        { 1, false, false, 24576 },
        { 2, false, false, 131072 },
    };

    for (const auto& c : cases)
    {
        const auto payload = ChunkPayload::create (c.kind);
        ASSERT_NE (payload, nullptr) << int (c.kind);
        EXPECT_EQ (payload->kind(), c.kind);
        EXPECT_EQ (payload->hasCodec(), c.codec);
        EXPECT_EQ (payload->hasAudio(), c.audio);
        EXPECT_EQ (PayloadLimits::maxBytesFor (c.kind), c.maxBytes);
    }

    EXPECT_EQ (ChunkPayload::create (3), nullptr);
    EXPECT_EQ (ChunkPayload::create (255), nullptr);
    EXPECT_EQ (PayloadLimits::maxBytesFor (3), 0u);
}

TEST (PayloadByKind, HandsOutPreparedCodecsAndNothingForUnknownKinds)
{
    PayloadByKind payloads;
    EXPECT_EQ (payloads.get (3), nullptr);
    EXPECT_EQ (payloads.get (255), nullptr);

    auto* audio = payloads.get (0);
    ASSERT_NE (audio, nullptr);
    EXPECT_TRUE (audio->isReady());
    // The same pointer comes back, so a second request reuses the prepared codec instead of
    // building another.
    EXPECT_EQ (payloads.get (0), audio);

    auto* midi = payloads.get (1);
    ASSERT_NE (midi, nullptr);
    EXPECT_EQ (midi->kind(), 1);
    // The callback accepts every block, so the false cannot come from it stopping the decode.
    EXPECT_FALSE (midi->decodeEach (Chunk(), [] (const juce::AudioBuffer<float>&, int32_t) { return true; }));

    auto* file = payloads.get (2);
    ASSERT_NE (file, nullptr);
    EXPECT_EQ (file->kind(), 2);
}

TEST (ContentHash, EmptyDataHashesToTheStartValueForEveryKind)
{
    for (uint8_t kind = 0; kind <= maxChunkKind; ++kind)
        EXPECT_EQ (ChunkPayload::create (kind)->contentHash ({}), 0x14650FB0739D0383ull) << int (kind);
}

TEST (ContentHash, AudioHashesPacketBytesOnly)
{
    const auto audio = ChunkPayload::create (0);
    const auto midi = ChunkPayload::create (1);
    const auto file = ChunkPayload::create (2);

    // The audio bytes start with a two-byte length, low byte first: 02 00 announces AA BB. The
    // hash leaves the length out, so it equals that of the bare bytes in another kind.
    const auto audioHash = audio->contentHash (bytes ({ 0x02, 0x00, 0xAA, 0xBB }));
    const auto midiHash = midi->contentHash (bytes ({ 0xAA, 0xBB }));
    EXPECT_EQ (audioHash, midiHash);
    EXPECT_EQ (file->contentHash (bytes ({ 0xAA, 0xBB })), midiHash);

    // Worked by hand from the start value and the FNV prime.
    auto h = 0x14650FB0739D0383ull;
    h = (h ^ 0xAA) * 0x100000001B3ull;
    h = (h ^ 0xBB) * 0x100000001B3ull;
    EXPECT_EQ (midiHash, h);

    // A lone trailing 05 is too short to be a length, so audio ignores it, while kind 1 hashes it
    // like any other byte.
    EXPECT_EQ (audio->contentHash (bytes ({ 0x02, 0x00, 0xAA, 0xBB, 0x05 })), audioHash);
    EXPECT_NE (midi->contentHash (bytes ({ 0xAA, 0xBB, 0x05 })), midiHash);

    // A length of 5 with only two bytes behind it adds nothing to the hash, nor does a length of
    // 0, so both leave the start value.
    EXPECT_EQ (audio->contentHash (bytes ({ 0x05, 0x00, 0xAA, 0xBB })), 0x14650FB0739D0383ull);
    EXPECT_EQ (audio->contentHash (bytes ({ 0x00, 0x00 })), 0x14650FB0739D0383ull);
}
