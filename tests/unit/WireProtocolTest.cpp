/*
 * Pins the binary format of the wire records byte for byte and checks that decoders refuse damaged
 * input. Handwritten records serve as the reference: the golden tests compare the encoders' output
 * with them and decode them back, and the malformed tests alter one part at a time and expect a
 * refusal. Small wrapper functions give the decoders one signature, so tables of cases can run
 * through a single loop. The remaining tests probe the borders: size limits, the hash rule of each
 * kind, trailing bytes and the longest lists.
 */
#include <engine/chunks/ChunkPayload.h>
#include <engine/chunks/WireProtocol.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes toBytes (const juce::MemoryBlock& block)
{
    auto* p = static_cast<const uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

// Decoders read from an exactly sized heap copy, so the address sanitizer
// reports any read past the end of the record.
class ExactCopy
{
public:
    // For an empty record this allocates an array of length zero: the pointer is not null, but
    // reading even one byte through it is out of bounds and gets reported.
    explicit ExactCopy (const Bytes& bytes) : data (new uint8_t[bytes.size()]), size (bytes.size())
    {
        std::copy (bytes.begin(), bytes.end(), data.get());
    }

    const uint8_t* get() const noexcept { return data.get(); }

    // The sole owner of the bytes, which also makes the class impossible to copy. The helpers take
    // it by const reference, and a temporary lives until the end of the full expression that uses
    // it.
    std::unique_ptr<uint8_t[]> data;
    size_t size;
};

// Overwrites bytes in a copy and leaves the shared record as it was. The length never changes, so
// offset plus the replacement's size must stay within the record.
Bytes with (Bytes bytes, size_t offset, const Bytes& replacement)
{
    std::copy (replacement.begin(), replacement.end(), bytes.begin() + static_cast<ptrdiff_t> (offset));
    return bytes;
}

// Appends to a copy without touching any size or count field in it. A case that wants the record
// to stay consistent must patch that field too.
Bytes followedBy (Bytes bytes, const Bytes& tail)
{
    bytes.insert (bytes.end(), tail.begin(), tail.end());
    return bytes;
}

juce::MemoryBlock block (const Bytes& bytes) { return juce::MemoryBlock (bytes.data(), bytes.size()); }

// peer 0x04030201, stream 0x0605, the given kind, ticks [-960, 3840)
Chunk::Key testKey (uint8_t kind) { return Chunk::Key (0x04030201u, 0x0605, kind, -960, 3840); }

// peer 0xFFFFFFFF, stream 0xFFFF, MIDI, ticks [0, -1): lists do not check tick order
const Chunk::Key extremeKey (0xFFFFFFFFu, 0xFFFF, 1, 0, -1);

// Numbers are stored with the low byte first: -960 is 0xFFFFFC40 and appears as 40 FC FF FF. The
// fixed fields take 33 bytes, so the data starts at offset 33 and the first packet byte, AA, is at
// 35. Other offsets that the tests patch are 8 for the kind, 13 for tickEnd and 17 for the hash.
const Bytes audioChunkRecord {
    0x01, 0x02,                                     // type 1, version 2
    0x01, 0x02, 0x03, 0x04,                         // peer
    0x05, 0x06,                                     // stream
    0x00,                                           // kind: audio
    0x40, 0xFC, 0xFF, 0xFF,                         // tickStart -960
    0x00, 0x0F, 0x00, 0x00,                         // tickEnd 3840
    0x30, 0xD5, 0x43, 0xC4, 0x00, 0x9C, 0x36, 0x99, // hash of the packet bytes AA BB
    0x01, 0x00, 0x00, 0x00,                         // count 1
    0x04, 0x00, 0x00, 0x00,                         // data size 4
    0x02, 0x00, 0xAA, 0xBB,                         // one packet of 2 bytes
};
// Type and version (2), peer (4), stream (2), kind (1), two ticks (8) and the hash (8) come first,
// which makes 25. The count takes four bytes, so the size follows at 29.
constexpr size_t chunkCountOffset = 25;
constexpr size_t chunkSizeOffset = 29;

const Bytes midiChunkRecord {
    0x01, 0x02,
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
    0x01,                                           // kind: MIDI
    0x40, 0xFC, 0xFF, 0xFF, 0x00, 0x0F, 0x00, 0x00,
    0x08, 0x95, 0xA4, 0x83, 0x45, 0x56, 0xB5, 0x60, // hash of all six data bytes
    0x01, 0x00, 0x00, 0x00,
    0x06, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x03, 0x90, 0x3C, 0x64,             // offset 0, 3 bytes: note on
};

// The key alone, 17 bytes in all. Hash, count and data are not sent; the decoder has to fill them
// in.
const Bytes silenceRecord {
    0x0A, 0x02,
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
    0x02,                                           // kind: file part
    0x40, 0xFC, 0xFF, 0xFF, 0x00, 0x0F, 0x00, 0x00,
};

// An entry is a 15 byte key and an 8 byte hash, 23 bytes together. After the 6 byte header the
// second entry starts at 29, and its kind is at 29 + 6. The first hash is the marker of a silent
// chunk, which travels in an offer like any other hash.
const Bytes indexOfferRecord {
    0x04, 0x02,
    0x02, 0x00, 0x00, 0x00,                         // two entries
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x40, 0xFC, 0xFF, 0xFF, 0x00, 0x0F, 0x00, 0x00,
    0x31, 0x45, 0x43, 0x4E, 0x45, 0x4C, 0x49, 0x53, // 0x53494C454E434531
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
    0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, // 0x0123456789ABCDEF
};

const Bytes emptyIndexOfferRecord { 0x04, 0x02, 0x00, 0x00, 0x00, 0x00 };

// Keys without hashes, 15 bytes each, so the second key starts at 6 + 15 = 21.
const Bytes chunkRequestRecord {
    0x05, 0x02,
    0x02, 0x00, 0x00, 0x00,
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x40, 0xFC, 0xFF, 0xFF, 0x00, 0x0F, 0x00, 0x00,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
};

const Bytes pingRecord { 0x06, 0x02, 0x6B, 0x5A, 0x4E, 0x2F, 0x8C, 0x01, 0x00, 0x00 }; // 0x0000018C2F4E5A6B
const Bytes pongRecord { 0x07, 0x02, 0x6B, 0x5A, 0x4E, 0x2F, 0x8C, 0x01, 0x00, 0x00 };
constexpr uint64_t pingValue = 0x0000018C2F4E5A6Bull;

// Two bytes of header and a 15 byte key put the pinned byte at offset 17, the last of 18.
const Bytes pinRecord {
    0x09, 0x02,
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x01, 0x40, 0xFC, 0xFF, 0xFF, 0x00, 0x0F, 0x00, 0x00,
    0x01,                                           // pinned
};

const Bytes resyncRecord { 0x13, 0x02 };

// This wrapper and those below drop the decoded values and report just acceptance, so that the
// case tables can hold them as a Decoder.
bool decodesChunk (const ExactCopy& in)
{
    Chunk out;
    return WireProtocol::decodeChunk (in.get(), in.size, out);
}

bool decodesSilence (const ExactCopy& in)
{
    Chunk out;
    return WireProtocol::decodeSilence (in.get(), in.size, out);
}

bool decodesIndexOffer (const ExactCopy& in)
{
    std::vector<WireProtocol::IndexEntry> out;
    const bool ok = WireProtocol::decodeIndexOffer (in.get(), in.size, out);
    return ok || ! out.empty(); // a refusal that leaves entries behind counts as accepted
}

// As with offers, keys left behind after a refusal count as acceptance, which makes the refusal
// cases fail on a partly filled list.
bool decodesChunkRequest (const ExactCopy& in)
{
    std::vector<Chunk::Key> out;
    const bool ok = WireProtocol::decodeChunkRequest (in.get(), in.size, out);
    return ok || ! out.empty();
}

bool decodesPin (const ExactCopy& in)
{
    Chunk::Key key;
    bool pinned = false;
    return WireProtocol::decodePin (in.get(), in.size, key, pinned);
}

bool decodesPing (const ExactCopy& in)
{
    uint64_t value = 0;
    return WireProtocol::decodePing (in.get(), in.size, value);
}

bool decodesPong (const ExactCopy& in)
{
    uint64_t value = 0;
    return WireProtocol::decodePong (in.get(), in.size, value);
}

bool isResync (const ExactCopy& in) { return WireProtocol::isResyncRequest (in.get(), in.size); }

using Decoder = std::function<bool (const ExactCopy&)>;

// Writes the count with the low byte first: 65537 becomes 01 00 01 00. The count is not tied to
// any body, so a test can claim more entries than it supplies.
Bytes listHeader (uint8_t type, uint32_t count)
{
    return { type, 0x02, uint8_t (count), uint8_t (count >> 8), uint8_t (count >> 16), uint8_t (count >> 24) };
}

// Takes the hash and count as given and does not check them against the data, which lets tests
// build chunks that contradict themselves.
Chunk chunkOf (const Chunk::Key& key, const Bytes& data, uint64_t hash, int32_t count)
{
    Chunk c;
    c.key = key;
    c.data = block (data);
    c.contentHash = hash;
    c.count = count;
    return c;
}
} // namespace

TEST (WireProtocolGolden, ChunkRecordsEncodeAndDecodeExactly)
{
    struct Case
    {
        const char* name;
        Bytes record;
        Chunk chunk;
    };
    const Case cases[] {
        { "audio", audioChunkRecord, chunkOf (testKey (0), { 0x02, 0x00, 0xAA, 0xBB }, 0x99369C00C443D530ull, 1) },
        { "midi", midiChunkRecord, chunkOf (testKey (1), { 0x00, 0x00, 0x03, 0x90, 0x3C, 0x64 }, 0x60B5564583A49508ull, 1) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (toBytes (WireProtocol::encodeChunk (c.chunk)), c.record);

        Chunk out;
        // Set beforehand so that the check below proves the decoder clears the flag, and does not
        // merely leave a default in place.
        out.silent = true;
        const ExactCopy in (c.record);
        ASSERT_TRUE (WireProtocol::decodeChunk (in.get(), in.size, out));
        EXPECT_EQ (out.key, c.chunk.key);
        EXPECT_EQ (out.contentHash, c.chunk.contentHash);
        EXPECT_EQ (out.count, c.chunk.count);
        EXPECT_EQ (out.data, c.chunk.data);
        EXPECT_FALSE (out.silent);
    }
}

TEST (WireProtocolGolden, SilenceRecordRebuildsTheMarker)
{
    EXPECT_EQ (toBytes (WireProtocol::encodeSilence (testKey (2))), silenceRecord);

    // Starts out as a filled audio chunk: the decoder must replace the key, drop the old data and
    // count, and set the marker hash, which is not in the record.
    Chunk out = chunkOf (testKey (0), { 1, 2, 3 }, 42, 7);
    const ExactCopy in (silenceRecord);
    ASSERT_TRUE (WireProtocol::decodeSilence (in.get(), in.size, out));
    EXPECT_EQ (out.key, testKey (2));
    EXPECT_TRUE (out.silent);
    EXPECT_EQ (out.data.getSize(), 0u);
    EXPECT_EQ (out.count, 0);
    EXPECT_EQ (out.contentHash, 0x53494C454E434531ull);
}

TEST (WireProtocolGolden, IndexOfferRecords)
{
    const std::vector<WireProtocol::IndexEntry> entries {
        { testKey (0), 0x53494C454E434531ull },
        { extremeKey, 0x0123456789ABCDEFull },
    };
    EXPECT_EQ (toBytes (WireProtocol::encodeIndexOffer (entries)), indexOfferRecord);
    EXPECT_EQ (toBytes (WireProtocol::encodeIndexOffer ({})), emptyIndexOfferRecord);

    // The leftover entry shows that decoding replaces the list and does not append to it. The
    // empty offer further down is decoded into the same vector, which then holds two entries and
    // must end up empty.
    std::vector<WireProtocol::IndexEntry> out { { testKey (1), 5 } };
    const ExactCopy in (indexOfferRecord);
    ASSERT_TRUE (WireProtocol::decodeIndexOffer (in.get(), in.size, out));
    EXPECT_EQ (out, entries);

    const ExactCopy empty (emptyIndexOfferRecord);
    ASSERT_TRUE (WireProtocol::decodeIndexOffer (empty.get(), empty.size, out));
    EXPECT_TRUE (out.empty());
}

TEST (WireProtocolGolden, ChunkRequestRecord)
{
    const std::vector<Chunk::Key> keys { testKey (0), extremeKey };
    EXPECT_EQ (toBytes (WireProtocol::encodeChunkRequest (keys)), chunkRequestRecord);

    std::vector<Chunk::Key> out { testKey (2) };
    const ExactCopy in (chunkRequestRecord);
    ASSERT_TRUE (WireProtocol::decodeChunkRequest (in.get(), in.size, out));
    EXPECT_EQ (out, keys);
}

TEST (WireProtocolGolden, PingIsAnsweredByAPongWithTheSameValue)
{
    // 6 is the type byte of a ping. The pong is then built from the value that was decoded, not
    // from the constant, so the test follows the whole exchange.
    EXPECT_EQ (toBytes (WireProtocol::encodeScalar (6, pingValue)), pingRecord);

    uint64_t received = 0;
    const ExactCopy ping (pingRecord);
    ASSERT_TRUE (WireProtocol::decodePing (ping.get(), ping.size, received));
    EXPECT_EQ (received, pingValue);

    const auto pong = toBytes (WireProtocol::encodePong (received));
    EXPECT_EQ (pong, pongRecord);

    uint64_t echoed = 0;
    const ExactCopy pongCopy (pong);
    ASSERT_TRUE (WireProtocol::decodePong (pongCopy.get(), pongCopy.size, echoed));
    EXPECT_EQ (echoed, pingValue);
}

TEST (WireProtocolGolden, PinRecords)
{
    EXPECT_EQ (toBytes (WireProtocol::encodePin (testKey (1), true)), pinRecord);
    EXPECT_EQ (toBytes (WireProtocol::encodePin (testKey (1), false)), with (pinRecord, 17, { 0x00 }));

    struct Case
    {
        uint8_t pinnedByte;
        bool pinned;
    };
    // Encoding writes 0 or 1, but decoding takes any nonzero byte, such as 7, as pinned.
    for (auto c : { Case { 0x00, false }, Case { 0x01, true }, Case { 0x07, true } })
    {
        Chunk::Key key;
        // Starts as the opposite of the expected value, so a decoder that never writes it fails.
        bool pinned = ! c.pinned;
        const ExactCopy in (with (pinRecord, 17, { c.pinnedByte }));
        ASSERT_TRUE (WireProtocol::decodePin (in.get(), in.size, key, pinned));
        EXPECT_EQ (key, testKey (1));
        EXPECT_EQ (pinned, c.pinned);
    }
}

TEST (WireProtocolGolden, ResyncRequestIsExactlyTwoBytes)
{
    EXPECT_EQ (toBytes (WireProtocol::encodeResyncRequest()), resyncRecord);
    EXPECT_TRUE (isResync (ExactCopy (resyncRecord)));
}

TEST (WireProtocolGolden, TransportStatusRecord)
{
    // 37.25 quarter notes, playing, 128 BPM.
    const Bytes record { 0x03, 0x02, 0x00, 0x00, 0x15, 0x42, 0x01, 0x00, 0x00, 0x00, 0x43 };
    EXPECT_EQ (toBytes (WireProtocol::encodeTransportStatus ({ 37.25f, true, 128.0f })), record);

    WireProtocol::TransportStatus status;
    const ExactCopy in (record);
    ASSERT_TRUE (WireProtocol::decodeTransportStatus (in.get(), in.size, status));
    EXPECT_EQ (status.positionQuarterNotes, 37.25f);
    EXPECT_TRUE (status.playing);
    EXPECT_EQ (status.bpm, 128.0f);

    // All lengths from 0 to 10 are refused. The temporary copy is destroyed at the end of the full
    // expression, after the decoder has returned, so the pointer from get() is still valid during
    // the call.
    for (size_t length = 0; length < record.size(); ++length)
        EXPECT_FALSE (WireProtocol::decodeTransportStatus (ExactCopy (Bytes (record.begin(), record.begin() + (ptrdiff_t) length)).get(),
                                                           length, status))
            << "cut to " << length << " bytes";

    const ExactCopy notFinite (with (record, 2, { 0x00, 0x00, 0xc0, 0x7f })); // NaN position
    EXPECT_FALSE (WireProtocol::decodeTransportStatus (notFinite.get(), notFinite.size, status));

    // Unlike a bad position, a bad tempo does not cost the whole record: it is accepted and the
    // tempo reads as 0, in line with the sanitizing rule tested below.
    const ExactCopy wildTempo (with (record, 7, { 0x00, 0x00, 0x80, 0x7f })); // infinite tempo
    ASSERT_TRUE (WireProtocol::decodeTransportStatus (wildTempo.get(), wildTempo.size, status));
    EXPECT_EQ (status.bpm, 0.0f);
}

TEST (WireProtocolTempo, SanitizedToHundredthsWithinOneTo1000)
{
    struct Case
    {
        float bpm;
        float sanitized;
    };
    // The range is checked before rounding. 1000.004 would round to 1000.00 and 0.999 to 1.00, yet
    // both give 0, while 999.996 is within the range and may round up to 1000. Everything outside
    // the range, NaN and infinity included, becomes 0.
    const Case cases[] = {
        { 120.0f, 120.0f }, { 133.337f, 133.34f }, { 1.0f, 1.0f }, { 999.996f, 1000.0f }, { 1000.0f, 1000.0f },
        { 1000.004f, 0.0f }, { 0.999f, 0.0f }, { 0.5f, 0.0f }, { -120.0f, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f }, { std::numeric_limits<float>::infinity(), 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (WireProtocol::sanitizeBpm (c.bpm), c.sanitized) << c.bpm;
}

TEST (WireProtocolMalformed, RefusedWithoutReadingOutOfBounds)
{
    struct Case
    {
        const char* name;
        Bytes record;
        Decoder decode;
    };
    // The body is complete, 65537 keys of 15 zero bytes, and a zero key is valid on its own. That
    // leaves the count, one over the limit of 65536, as the reason to refuse. The offer below does
    // the same with 23 bytes per entry.
    Bytes tooManyRequestedKeys = listHeader (5, 65537);
    tooManyRequestedKeys.resize (tooManyRequestedKeys.size() + 65537 * 15);
    Bytes tooManyOfferedKeys = listHeader (4, 65537);
    tooManyOfferedKeys.resize (tooManyOfferedKeys.size() + 65537 * 23);

    // Some numbers are chosen to defeat 32 bit arithmetic. A count of 0x40000000 doubles to
    // 0x80000000, which is negative as a signed value and would pass for smaller than the size.
    // 0x11111112 keys of 15 bytes need 0x10000000E bytes, which wraps to 14, exactly the body
    // supplied. The reversed ticks use 0x3F in place of 0x40, so tickEnd is -961, one below
    // tickStart. The grown MIDI chunk has its size raised to 7 to match the extra byte, leaving
    // the hash as the thing that fails.
    const std::vector<Case> cases {
        { "chunk: empty", {}, decodesChunk },
        { "chunk: type byte only", { 0x01 }, decodesChunk },
        { "chunk: version 1", with (audioChunkRecord, 1, { 0x01 }), decodesChunk },
        { "chunk: version 3", with (audioChunkRecord, 1, { 0x03 }), decodesChunk },
        { "chunk: silence type", with (audioChunkRecord, 0, { 0x0A }), decodesChunk },
        { "chunk: kind 3", with (audioChunkRecord, 8, { 0x03 }), decodesChunk },
        { "chunk: tickEnd before tickStart", with (audioChunkRecord, 13, { 0x3F, 0xFC, 0xFF, 0xFF }), decodesChunk },
        { "chunk: size 0x80000000", with (audioChunkRecord, chunkSizeOffset, { 0x00, 0x00, 0x00, 0x80 }), decodesChunk },
        { "chunk: size 0xFFFFFFFF", with (audioChunkRecord, chunkSizeOffset, { 0xFF, 0xFF, 0xFF, 0xFF }), decodesChunk },
        { "chunk: size past the end", with (audioChunkRecord, chunkSizeOffset, { 0x05, 0x00, 0x00, 0x00 }), decodesChunk },
        { "chunk: negative count", with (audioChunkRecord, chunkCountOffset, { 0xFF, 0xFF, 0xFF, 0xFF }), decodesChunk },
        { "chunk: size below twice the count", with (audioChunkRecord, chunkCountOffset, { 0x03, 0x00, 0x00, 0x00 }), decodesChunk },
        { "chunk: doubled count wraps 32 bits", with (audioChunkRecord, chunkCountOffset, { 0x00, 0x00, 0x00, 0x40 }), decodesChunk },
        { "chunk: largest count", with (audioChunkRecord, chunkCountOffset, { 0xFF, 0xFF, 0xFF, 0x7F }), decodesChunk },
        { "chunk: packet byte changed", with (audioChunkRecord, 35, { 0xAC }), decodesChunk },
        { "chunk: hash changed", with (midiChunkRecord, 17, { 0x09 }), decodesChunk },
        { "chunk: midi data grew a byte", followedBy (with (midiChunkRecord, chunkSizeOffset, { 0x07 }), { 0x00 }), decodesChunk },
        { "silence: type byte only", { 0x0A }, decodesSilence },
        { "silence: 16 bytes", Bytes (silenceRecord.begin(), silenceRecord.end() - 1), decodesSilence },
        { "silence: version 1", with (silenceRecord, 1, { 0x01 }), decodesSilence },
        { "silence: chunk type", with (silenceRecord, 0, { 0x01 }), decodesSilence },
        { "silence: kind 3", with (silenceRecord, 8, { 0x03 }), decodesSilence },
        { "silence: tickEnd before tickStart", with (silenceRecord, 13, { 0x3F, 0xFC, 0xFF, 0xFF }), decodesSilence },
        { "offer: no count", { 0x04, 0x02, 0x00, 0x00, 0x00 }, decodesIndexOffer },
        { "offer: version 0", with (indexOfferRecord, 1, { 0x00 }), decodesIndexOffer },
        { "offer: request type", with (indexOfferRecord, 0, { 0x05 }), decodesIndexOffer },
        { "offer: 65537 entries", tooManyOfferedKeys, decodesIndexOffer },
        { "offer: count 0xFFFFFFFF", with (indexOfferRecord, 2, { 0xFF, 0xFF, 0xFF, 0xFF }), decodesIndexOffer },
        { "offer: last entry short", Bytes (indexOfferRecord.begin(), indexOfferRecord.end() - 1), decodesIndexOffer },
        { "offer: kind 3 in the second entry", with (indexOfferRecord, 29 + 6, { 0x03 }), decodesIndexOffer },
        { "request: no count", { 0x05, 0x02, 0x00, 0x00, 0x00 }, decodesChunkRequest },
        { "request: version 1", with (chunkRequestRecord, 1, { 0x01 }), decodesChunkRequest },
        { "request: offer type", with (chunkRequestRecord, 0, { 0x04 }), decodesChunkRequest },
        { "request: 65537 keys", tooManyRequestedKeys, decodesChunkRequest },
        { "request: 15 times the count wraps 32 bits", followedBy (listHeader (5, 0x11111112u), Bytes (14)), decodesChunkRequest },
        { "request: two keys in 29 bytes", Bytes (chunkRequestRecord.begin(), chunkRequestRecord.end() - 1), decodesChunkRequest },
        { "request: kind 3 in the second key", with (chunkRequestRecord, 21 + 6, { 0x03 }), decodesChunkRequest },
        { "pin: no pinned byte", Bytes (pinRecord.begin(), pinRecord.end() - 1), decodesPin },
        { "pin: version 1", with (pinRecord, 1, { 0x01 }), decodesPin },
        { "pin: silence type", with (pinRecord, 0, { 0x0A }), decodesPin },
        { "pin: kind 3", with (pinRecord, 8, { 0x03 }), decodesPin },
        { "pin: tickEnd before tickStart", with (pinRecord, 13, { 0x3F, 0xFC, 0xFF, 0xFF }), decodesPin },
        { "ping: 9 bytes", Bytes (pingRecord.begin(), pingRecord.end() - 1), decodesPing },
        { "ping: version 1", with (pingRecord, 1, { 0x01 }), decodesPing },
        { "ping: a pong", pongRecord, decodesPing },
        { "pong: a ping", pingRecord, decodesPong },
        { "resync: empty", {}, isResync },
        { "resync: type byte only", { 0x13 }, isResync },
        { "resync: a trailing zero", { 0x13, 0x02, 0x00 }, isResync },
        { "resync: version 3", { 0x13, 0x03 }, isResync },
        { "resync: type 20", { 0x14, 0x02 }, isResync },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (c.decode (ExactCopy (c.record))) << c.name;
}

TEST (WireProtocolMalformed, EveryShortenedRecordIsRefused)
{
    struct Case
    {
        const char* name;
        // A reference is enough here, since the records are constants of this namespace and
        // outlive the table.
        const Bytes& record;
        Decoder decode;
    };
    const Case cases[] {
        { "audio chunk", audioChunkRecord, decodesChunk },
        { "midi chunk", midiChunkRecord, decodesChunk },
        { "silence", silenceRecord, decodesSilence },
        { "index offer", indexOfferRecord, decodesIndexOffer },
        { "chunk request", chunkRequestRecord, decodesChunkRequest },
        { "ping", pingRecord, decodesPing },
        { "pong", pongRecord, decodesPong },
        { "pin", pinRecord, decodesPin },
    };
    for (const auto& c : cases)
    {
        // The whole record must decode first. Without this, a decoder that refuses everything
        // would pass the loop below.
        ASSERT_TRUE (c.decode (ExactCopy (c.record))) << c.name;
        for (size_t length = 0; length < c.record.size(); ++length)
            EXPECT_FALSE (c.decode (ExactCopy (Bytes (c.record.begin(), c.record.begin() + static_cast<ptrdiff_t> (length)))))
                << c.name << " cut to " << length << " bytes";
    }
}

TEST (WireProtocolMalformed, RefusalsLeaveOutputsAlone)
{
    const Bytes badKind = with (audioChunkRecord, 8, { 0x03 });
    const Chunk before = chunkOf (testKey (1), { 9, 9 }, 77, 1);

    Chunk chunk = before;
    const ExactCopy badChunk (badKind);
    EXPECT_FALSE (WireProtocol::decodeChunk (badChunk.get(), badChunk.size, chunk));
    // The bad kind above can be seen in the fixed fields, but a wrong hash shows up only once the
    // data has been hashed. Even then nothing may have been written to the output.
    const ExactCopy badHash (with (audioChunkRecord, 35, { 0xAC }));
    EXPECT_FALSE (WireProtocol::decodeChunk (badHash.get(), badHash.size, chunk));
    EXPECT_EQ (chunk.key, before.key);
    EXPECT_EQ (chunk.data, before.data);
    EXPECT_EQ (chunk.contentHash, before.contentHash);

    const ExactCopy badSilence (with (silenceRecord, 8, { 0x03 }));
    EXPECT_FALSE (WireProtocol::decodeSilence (badSilence.get(), badSilence.size, chunk));
    EXPECT_FALSE (chunk.silent);
    EXPECT_EQ (chunk.data, before.data);

    // Each output starts with a value the record does not hold: kind 2 against the record's kind
    // 1, and false against its pinned byte of 1. An early write would therefore be noticed.
    Chunk::Key key = testKey (2);
    bool pinned = false;
    const ExactCopy reversedPin (with (pinRecord, 13, { 0x3F, 0xFC, 0xFF, 0xFF }));
    EXPECT_FALSE (WireProtocol::decodePin (reversedPin.get(), reversedPin.size, key, pinned));
    EXPECT_EQ (key, testKey (2));
    EXPECT_FALSE (pinned);

    uint64_t value = 5;
    const ExactCopy shortPing (Bytes (pingRecord.begin(), pingRecord.end() - 1));
    EXPECT_FALSE (WireProtocol::decodePing (shortPing.get(), shortPing.size, value));
    EXPECT_EQ (value, 5u);

    // Lists come back empty, even when the refusal comes after some keys were read.
    std::vector<Chunk::Key> keys { testKey (0) };
    // The first key is intact and the kind of the second, at 21 + 6, is invalid. The old content
    // of the list must be gone as well as the key read before the refusal.
    const ExactCopy badSecondKey (with (chunkRequestRecord, 21 + 6, { 0x03 }));
    EXPECT_FALSE (WireProtocol::decodeChunkRequest (badSecondKey.get(), badSecondKey.size, keys));
    EXPECT_TRUE (keys.empty());
}

TEST (WireProtocolChunk, DataOverTheKindsLimitIsRefused)
{
    struct Case
    {
        const char* name;
        uint8_t kind;
        size_t limit;
    };
    const Case cases[] {
        { "audio", 0, PayloadLimits::maxAudioBytes },
        { "midi", 1, PayloadLimits::maxMidiBytes },
        { "file part", 2, PayloadLimits::maxFilePartBytes },
    };
    // Fixes two of the limits as numbers, 24 * 1024 and 128 * 1024, because the loop below takes
    // its sizes from the constants and would follow a changed limit without failing.
    EXPECT_EQ (PayloadLimits::maxMidiBytes, 24576u);
    EXPECT_EQ (PayloadLimits::maxFilePartBytes, 131072u);

    for (const auto& c : cases)
    {
        // The limit itself is still accepted and one byte more is refused. The hash is right at
        // both sizes and the count is 0, so neither of those can cause the refusal.
        for (size_t size : { c.limit, c.limit + 1 })
        {
            const Bytes zeros (size);
            // Zero bytes as audio are empty packets (plus, at an odd size, one
            // byte too few for a packet): no packet bytes to hash.
            const auto hash = c.kind == 0 ? ContentHash::start : ContentHash::of (zeros.data(), zeros.size());
            const ExactCopy record (toBytes (WireProtocol::encodeChunk (chunkOf (Chunk::Key (0, 0, c.kind, 0, 1), zeros, hash, 0))));
            Chunk out;
            EXPECT_EQ (WireProtocol::decodeChunk (record.get(), record.size, out), size == c.limit)
                << c.name << " with " << size << " bytes";
        }
    }
}

TEST (WireProtocolChunk, HashIsRecomputedWithTheKindsRule)
{
    // Audio hashes only packet bytes: a stray byte after the last packet keeps
    // the hash; MIDI hashes every byte, so the same stray byte breaks it.
    const uint64_t hashOfAABB = 0x99369C00C443D530ull;
    const auto strayAudio = toBytes (WireProtocol::encodeChunk (chunkOf (testKey (0), { 0x02, 0x00, 0xAA, 0xBB, 0x05 }, hashOfAABB, 1)));
    // The same two bytes as raw MIDI data give the same hash as the audio packet, whose length
    // prefix is left out of its hash. The count of 1 needs only two bytes of data, so the three
    // byte variant below can fail on nothing but the hash.
    const auto cleanMidi = toBytes (WireProtocol::encodeChunk (chunkOf (testKey (1), { 0xAA, 0xBB }, hashOfAABB, 1)));
    const auto strayMidi = toBytes (WireProtocol::encodeChunk (chunkOf (testKey (1), { 0xAA, 0xBB, 0x05 }, hashOfAABB, 1)));
    // A silent chunk never travels as a chunk record; as one, its marker is no hash of its data.
    const auto silentAsChunk = toBytes (WireProtocol::encodeChunk (Chunk::makeSilent (testKey (0))));

    EXPECT_TRUE (decodesChunk (ExactCopy (strayAudio)));
    EXPECT_TRUE (decodesChunk (ExactCopy (cleanMidi)));
    EXPECT_FALSE (decodesChunk (ExactCopy (strayMidi)));
    EXPECT_FALSE (decodesChunk (ExactCopy (silentAsChunk)));
}

TEST (WireProtocolChunk, ThreePacketsOfAHundredBytes)
{
    Bytes data, packetBytes;
    for (int packet = 0; packet < 3; ++packet)
    {
        // The length prefix of a packet, low byte first. It goes into the data but not into
        // packetBytes, over which the expected hash is taken.
        data.insert (data.end(), { 100, 0 });
        for (int i = 0; i < 100; ++i)
        {
            // The value wraps at 256: in the last packet, i = 56 gives 200 + 56, stored as 0.
            data.push_back (uint8_t (packet * 100 + i));
            packetBytes.push_back (uint8_t (packet * 100 + i));
        }
    }
    const auto chunk = chunkOf (testKey (0), data, ContentHash::of (packetBytes.data(), packetBytes.size()), 3);
    const auto record = toBytes (WireProtocol::encodeChunk (chunk));
    // Three packets of 2 + 100 bytes make 306 bytes of data after the 33 fixed ones.
    ASSERT_EQ (record.size(), 33u + 306u);

    Chunk out;
    const ExactCopy in (record);
    ASSERT_TRUE (WireProtocol::decodeChunk (in.get(), in.size, out));
    EXPECT_EQ (out.key, chunk.key);
    EXPECT_EQ (out.contentHash, chunk.contentHash);
    EXPECT_EQ (out.count, 3);
    EXPECT_EQ (out.data, chunk.data);
    EXPECT_FALSE (out.silent);
}

TEST (WireProtocolChunk, SizeMustCoverTwiceTheCount)
{
    // A count of 6 needs at least 12 bytes. The hash is right in both cases, so the size decides.
    // The filler bytes do not form MIDI events, and the accepted case shows that the decoder does
    // not look for any.
    for (auto [size, accepted] : { std::pair { 10, false }, std::pair { 12, true } })
    {
        const Bytes data (static_cast<size_t> (size), 0x42);
        const auto record = WireProtocol::encodeChunk (chunkOf (testKey (1), data, ContentHash::of (data.data(), data.size()), 6));
        EXPECT_EQ (decodesChunk (ExactCopy (toBytes (record))), accepted) << size << " bytes";
    }
}

TEST (WireProtocolChunk, TrailingBytesAreIgnoredButTheFixedFieldsMustBeWhole)
{
    Chunk out;
    const ExactCopy trailing (followedBy (audioChunkRecord, { 0xDE, 0xAD }));
    ASSERT_TRUE (WireProtocol::decodeChunk (trailing.get(), trailing.size, out));
    // Only the four bytes that the size field declares become data; the two appended bytes are
    // left out.
    EXPECT_EQ (out.data, block ({ 0x02, 0x00, 0xAA, 0xBB }));

    // 30 bytes after the version: the size field lacks its last byte, so even
    // a size of 0 is refused.
    const Bytes emptyChunk = toBytes (WireProtocol::encodeChunk (chunkOf (testKey (2), {}, ContentHash::start, 0)));
    ASSERT_EQ (emptyChunk.size(), 33u);
    EXPECT_TRUE (decodesChunk (ExactCopy (emptyChunk)));
    EXPECT_FALSE (decodesChunk (ExactCopy (Bytes (emptyChunk.begin(), emptyChunk.begin() + 32))));
}

TEST (WireProtocolEdges, EqualTicksAndTrailingBytesAreAccepted)
{
    Chunk silence;
    // Sets tickEnd to -960, the same as tickStart. An empty span is allowed; one tick less is
    // refused in the malformed cases above.
    const ExactCopy emptySpan (with (silenceRecord, 13, { 0x40, 0xFC, 0xFF, 0xFF }));
    ASSERT_TRUE (WireProtocol::decodeSilence (emptySpan.get(), emptySpan.size, silence));
    EXPECT_EQ (silence.key.tickStart, silence.key.tickEnd);

    EXPECT_TRUE (decodesPin (ExactCopy (with (pinRecord, 13, { 0x40, 0xFC, 0xFF, 0xFF }))));
    // Bytes after the last field are ignored here and for pings, whereas a resync request must
    // match its two bytes exactly and is refused with a trailing zero.
    EXPECT_TRUE (decodesSilence (ExactCopy (followedBy (silenceRecord, { 0x01 }))));
    EXPECT_TRUE (decodesPing (ExactCopy (followedBy (pingRecord, { 0x01 }))));
}

TEST (WireProtocolEdges, ListsOfTheLargestCountAreAccepted)
{
    std::vector<Chunk::Key> keys;
    Bytes request = listHeader (5, 65536);
    // Fills the body with zeros, so the list holds the same key 65536 times. The full size checked
    // below also shows that duplicates are kept. The record is 6 + 65536 * 15 = 983046 bytes long.
    request.resize (request.size() + 65536 * 15);
    const ExactCopy requestCopy (request);
    ASSERT_TRUE (WireProtocol::decodeChunkRequest (requestCopy.get(), requestCopy.size, keys));
    EXPECT_EQ (keys.size(), 65536u);

    std::vector<WireProtocol::IndexEntry> entries;
    Bytes offer = listHeader (4, 65536);
    // The same for entries of 23 bytes, each a zero key with a zero hash: 6 + 65536 * 23 = 1507334
    // bytes.
    offer.resize (offer.size() + 65536 * 23);
    const ExactCopy offerCopy (offer);
    ASSERT_TRUE (WireProtocol::decodeIndexOffer (offerCopy.get(), offerCopy.size, entries));
    EXPECT_EQ (entries.size(), 65536u);
}
