/*
 * Tests the cache file that stores one encoded chunk, and the names such files get. An image is a
 * 13-byte header followed by a wire-format record, and the helpers build one from a chunk or from
 * raw record bytes. Damaged records are given a matching checksum on purpose, so that decoding
 * gets past the header and fails at the intended step. The naming tests cover both directions: a
 * key and a take number become a path, and a file name gives its take number back.
 */
#include <engine/cache/ChunkCacheFile.h>
#include <engine/cache/ChunkDiskStore.h>
#include <engine/chunks/WireProtocol.h>

#include "CacheTestChunks.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace gantrook::rewrite::engine;
using namespace cache_test;
using Verdict = ChunkCacheFile::Verdict;

namespace
{
std::vector<uint8_t> toBytes (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

// The version byte is replaced after the header was built. This doesn't break the checksum, which
// covers the record alone, so the version checks can be tested by themselves.
std::vector<uint8_t> imageOf (const std::vector<uint8_t>& record, uint8_t version = 3)
{
    const auto header = ChunkCacheFile::headerFor (record.data(), record.size());
    std::vector<uint8_t> image (header.begin(), header.end());
    image[4] = version;
    image.insert (image.end(), record.begin(), record.end());
    return image;
}

std::vector<uint8_t> chunkImage (const Chunk& chunk)
{
    return imageOf (toBytes (WireProtocol::encodeChunk (chunk)));
}

Verdict decode (const std::vector<uint8_t>& image, Chunk& out)
{
    return ChunkCacheFile::decode (image.data(), image.size(), out);
}

// The checksum as the file format defines it, written out independently of the code under test.
uint64_t seededFnv1a (const uint8_t* bytes, size_t size)
{
    // FNV-1a mixes the byte in first and multiplies afterwards, and the unsigned product wraps at
    // 64 bits. The start value is part of the file format: files written with another one would no
    // longer match.
    uint64_t h = 0x14650fb0739d0383ull;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}
} // namespace

TEST (ChunkCacheFileLayout, HeaderIsMagicVersionAndSeededChecksumOfTheRecord)
{
    const auto record = toBytes (WireProtocol::encodeChunk (audioChunk (audioKey (3), 9)));
    const auto image = imageOf (record);

    // 13 bytes are 4 of magic, 1 of version and 8 of checksum.
    ASSERT_EQ (image.size(), 13 + record.size());
    EXPECT_EQ (std::string (image.begin(), image.begin() + 4), "GKCK");
    EXPECT_EQ (image[4], 3);

    // The checksum is stored with its lowest byte first: image[5] gives bits 0 to 7 and image[12]
    // bits 56 to 63. Each byte is widened to 64 bits before the shift, as shifting an int that far
    // is undefined.
    uint64_t stored = 0;
    for (int i = 0; i < 8; ++i)
        stored |= uint64_t { image[size_t (5 + i)] } << (8 * i);
    EXPECT_EQ (stored, seededFnv1a (record.data(), record.size()));
}

TEST (ChunkCacheFileDecode, ChunkAndSilenceRecordsOfVersionsTwoAndThree)
{
    const auto original = audioChunk (audioKey (7, 2, 1), 42);
    const auto silence = Chunk::makeSilent (audioKey (8));

    for (const uint8_t version : { uint8_t { 2 }, uint8_t { 3 } })
    {
        SCOPED_TRACE (int (version));
        Chunk out;
        ASSERT_EQ (decode (imageOf (toBytes (WireProtocol::encodeChunk (original)), version), out), Verdict::valid);
        EXPECT_EQ (out.key, original.key);
        EXPECT_EQ (out.contentHash, original.contentHash);
        EXPECT_EQ (out.count, original.count);
        EXPECT_EQ (bytesOf (out.data), bytesOf (original.data));
        EXPECT_FALSE (out.silent);

        // The same out is used again and still holds the audio chunk, so decoding silence has to
        // replace the key, the flag and the hash.
        ASSERT_EQ (decode (imageOf (toBytes (WireProtocol::encodeSilence (silence.key)), version), out), Verdict::valid);
        EXPECT_EQ (out.key, silence.key);
        EXPECT_TRUE (out.silent);
        EXPECT_EQ (out.contentHash, ContentHash::silenceMarker);
    }
}

TEST (ChunkCacheFileDecode, DamagedImagesAreRefusedWithTheirReasonAndLeaveTheOutputAlone)
{
    const auto good = chunkImage (audioChunk (audioKey (1), 5));
    const auto goodRecord = std::vector<uint8_t> (good.begin() + 13, good.end());

    auto flippedChecksum = good;
    // Byte 5 is the first checksum byte; the record itself stays intact.
    flippedChecksum[5] ^= 0x01;

    auto flippedRecordByte = good;
    flippedRecordByte.back() ^= 0x80;

    auto badMagic = good;
    badMagic[0] = 'X';

    // This record is well formed but of another type, so only the check of the record type can
    // refuse it.
    auto indexOffer = toBytes (WireProtocol::encodeIndexOffer ({}));

    auto withTrailingByte = goodRecord;
    withTrailingByte.push_back (0);

    // imageOf later computes a new checksum over the shortened record, so the cut must be found by
    // the record decoder.
    auto cutRecord = goodRecord;
    cutRecord.resize (cutRecord.size() - 10);

    // Audio data whose last packet runs past its end: the hash of the complete packets is right,
    // but the payload is not a valid audio chunk.
    Chunk brokenAudio;
    brokenAudio.key = audioKey (2);
    // The packet announces 5 bytes and only 3 follow. The explicit length is needed because the
    // data contains a zero byte, at which a C string would end.
    brokenAudio.data.append ("\x05\x00" "abc", 5);
    brokenAudio.contentHash = ContentHash::start;

    // The expected verdicts also fix the order of the checks. An empty file is out of range rather
    // than too short, and the 4 MiB + 1 zero bytes are refused for their size before their missing
    // magic is noticed.
    const struct
    {
        const char* name;
        std::vector<uint8_t> image;
        Verdict expected;
    } cases[] = {
        { "empty file", {}, Verdict::sizeOutOfRange },
        { "over 4 MiB", std::vector<uint8_t> (4194305, 0), Verdict::sizeOutOfRange },
        { "12 bytes", std::vector<uint8_t> (good.begin(), good.begin() + 12), Verdict::tooShort },
        { "header only", imageOf ({}), Verdict::emptyRecord },
        { "bad magic", badMagic, Verdict::badMagic },
        { "version 0", imageOf (goodRecord, 0), Verdict::badVersion },
        { "version 1", imageOf (goodRecord, 1), Verdict::badVersion },
        { "version 4", imageOf (goodRecord, 4), Verdict::badVersion },
        { "checksum changed", flippedChecksum, Verdict::badChecksum },
        { "record changed", flippedRecordByte, Verdict::badChecksum },
        { "record of type 4", imageOf (indexOffer), Verdict::badRecord },
        { "byte after the record", imageOf (withTrailingByte), Verdict::badRecord },
        { "record cut short", imageOf (cutRecord), Verdict::badRecord },
        { "invalid audio payload", chunkImage (brokenAudio), Verdict::badRecord },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts from a recognisable silent chunk, so that a decoder that writes its output before
        // it has checked everything is caught.
        Chunk out = Chunk::makeSilent (audioKey (99));
        EXPECT_EQ (decode (c.image, out), c.expected);
        EXPECT_EQ (out.key, audioKey (99));
        EXPECT_TRUE (out.silent);
    }
}

TEST (ChunkCacheFileDecode, EveryTruncationOfAValidFileIsRefused)
{
    const auto image = chunkImage (audioChunk (audioKey (4), 11, 3, 20));
    // The cuts run through the stages: no bytes, then 1 to 12 without a full header, 13 without a
    // record, and beyond that a record shorter than the one the checksum was made for.
    for (size_t size = 0; size < image.size(); ++size)
    {
        Chunk out;
        const std::vector<uint8_t> truncated (image.begin(), image.begin() + std::ptrdiff_t (size));
        EXPECT_NE (decode (truncated, out), Verdict::valid) << size << " bytes";
    }
}

TEST (ChunkCacheFileVersions, OnlyVersionOneAndFourOrMoreBelongToAnotherFormat)
{
    // The answer needs five bytes, so the magic alone is not enough. Version 0 is simply invalid
    // and does not count as another format.
    const struct
    {
        std::vector<uint8_t> prefix;
        bool other;
    } cases[] = {
        { { 'G', 'K', 'C', 'K', 1 }, true },
        { { 'G', 'K', 'C', 'K', 4 }, true },
        { { 'G', 'K', 'C', 'K', 255 }, true },
        { { 'G', 'K', 'C', 'K', 0 }, false },
        { { 'G', 'K', 'C', 'K', 2 }, false },
        { { 'G', 'K', 'C', 'K', 3 }, false },
        { { 'G', 'K', 'C', 'k', 1 }, false },
        { { 'G', 'K', 'C', 'K' }, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ChunkCacheFile::isOtherFormatVersion (c.prefix.data(), c.prefix.size()), c.other)
            << std::string (c.prefix.begin(), c.prefix.end());
}

TEST (ChunkCacheFileNames, StemsAreSignedDecimalFieldsInKeyOrder)
{
    EXPECT_EQ (ChunkDiskStore::fileStem ({ 2, 7, 1, -3840, 0 }), "2_7_1_-3840_0");
    // The first field is printed as signed, so 0xffffffff becomes -1. The limits of int show that
    // the ticks keep their full range.
    EXPECT_EQ (ChunkDiskStore::fileStem ({ 0xffffffffu, 65535, 2, INT_MIN, INT_MAX }), "-1_65535_2_-2147483648_2147483647");

    const auto folder = juce::File ("/cache/self");
    const Key key { 0, 1, 0, 3840, 7680 };
    // Take 0 has no suffix; later takes get .v and their number before the extension.
    EXPECT_EQ (ChunkDiskStore::takePath (folder, key, 0).getFullPathName(), "/cache/self/0_1_0_3840_7680.gkchunk");
    EXPECT_EQ (ChunkDiskStore::takePath (folder, key, 3).getFullPathName(), "/cache/self/0_1_0_3840_7680.v3.gkchunk");
}

TEST (ChunkCacheFileNames, TakeNumbersComeOnlyFromAVAndDigitsAfterTheLastDot)
{
    // The names come without their extension. Only a small v followed by nothing but digits
    // counts, so a sign or a trailing letter gives 0. Leading zeros are allowed, and a number too
    // large for int stops at INT_MAX.
    const struct
    {
        const char* name;
        int32_t take;
    } cases[] = {
        { "0_1_0_3840_7680", 0 },      { "0_1_0_3840_7680.v2", 2 },  { "0_1_0_3840_7680.v007", 7 },
        { "0_1_0_3840_7680.v", 0 },    { "0_1_0_3840_7680.v1x", 0 }, { "0_1_0_3840_7680.x2", 0 },
        { "0_1_0_3840_7680.V2", 0 },   { "a.v3.v12", 12 },            { "0_1_0_3840_7680.v-1", 0 },
        { "0_1_0_3840_7680.v99999999999", INT_MAX },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ChunkDiskStore::parseTakeNumber (c.name), c.take) << c.name;
}
