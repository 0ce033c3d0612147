/*
 * Turns peer records into byte blocks and back. Encoders write the header through startRecord and
 * then append fields in the exact order the matching decoder reads them, so the two sides must
 * change together. Decoders chain their reads with short-circuit tests, so the first missing or
 * wrong field ends the work; apart from the lists, results are assigned after the last check.
 * Chunk data must also match its claimed hash. The payload table in hashMatches is the one piece
 * of state that calls share.
 */
#include "WireProtocol.h"

#include "ByteReader.h"
#include "ByteWriter.h"
#include "ChunkPayload.h"

#include <base/Utf8.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr size_t headerSize = 2;
// 15 + 8 + 4 + 4 = 31 bytes, so a chunk record without data is 33 bytes long with its header.
// These sizes must match the fields the encoders write.
constexpr size_t chunkFieldsSize = WireProtocol::keySize + 8 + 4 + 4; // key, hash, count, data size
constexpr size_t indexEntrySize = WireProtocol::keySize + 8;
constexpr size_t scalarSize = 8;
constexpr size_t transportStatusSize = 4 + 1 + 4; // position, playing, tempo

constexpr uint8_t typeByte (WireProtocol::RecordType type) noexcept { return static_cast<uint8_t> (type); }

ByteWriter startRecord (uint8_t type, size_t bodySize)
{
    ByteWriter writer (headerSize + bodySize);
    writer.write (type);
    writer.write (WireProtocol::version);
    return writer;
}

uint32_t floatBits (float value) noexcept
{
    // The float's bit pattern is copied, as reading it through a uint32_t pointer would break the
    // aliasing rules. 120.0f becomes 0x42F00000.
    uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

float floatFromBits (uint32_t bits) noexcept
{
    float value = 0.0f;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

// The field order here and in readKey is the wire format; changing one without the other garbles
// the keys.
void writeKey (ByteWriter& writer, const Chunk::Key& key) noexcept
{
    writer.write (key.peer);
    writer.write (key.stream);
    writer.write (key.kind);
    writer.write (key.tickStart);
    writer.write (key.tickEnd);
}

bool readHeader (ByteReader& reader, uint8_t expectedType) noexcept
{
    uint8_t type = 0, recordVersion = 0;
    // A record of another protocol version is refused outright; there is no fallback to an older
    // layout.
    return reader.read (type) && reader.read (recordVersion)
        && type == expectedType && recordVersion == WireProtocol::version;
}

/** Reads a key and refuses an unknown kind; tick order is the caller's concern. */
bool readKey (ByteReader& reader, Chunk::Key& key) noexcept
{
    // The kind limit also protects hashMatches, which uses the kind as an array index.
    return reader.read (key.peer) && reader.read (key.stream) && reader.read (key.kind)
        && reader.read (key.tickStart) && reader.read (key.tickEnd)
        && key.kind <= maxChunkKind;
}

/** Reads a list header: the entry count, within the limit and with every entry's bytes present. */
bool readListSize (ByteReader& reader, size_t entrySize, uint32_t& count) noexcept
{
    // Dividing avoids a product that could overflow. With 23-byte entries, 100 remaining bytes
    // hold 4, so a claimed count of 5 is refused before the caller allocates a list for it.
    return reader.read (count) && count <= WireProtocol::maxListEntries
        && reader.remaining() / entrySize >= count;
}

bool hashMatches (uint8_t kind, const juce::MemoryBlock& data, uint64_t claimedHash)
{
    // Hashing touches no codec state, so one unprepared payload per kind serves every thread.
    static const std::array<std::unique_ptr<ChunkPayload>, maxChunkKind + 1> payloads {
        ChunkPayload::create (0), ChunkPayload::create (1), ChunkPayload::create (2)
    };
    const auto& payload = payloads[kind];
    // A kind for which create gave no payload cannot be verified, so its data counts as a
    // mismatch.
    return payload != nullptr && payload->contentHash (data) == claimedHash;
}
} // namespace

juce::MemoryBlock WireProtocol::encodeChunk (const Chunk& chunk)
{
    const auto dataSize = chunk.data.getSize();
    // The size travels as an int32_t, and decodeChunk refuses a negative one.
    jassert (dataSize <= static_cast<size_t> (std::numeric_limits<int32_t>::max()));

    auto writer = startRecord (typeByte (RecordType::Chunk), chunkFieldsSize + dataSize);
    writeKey (writer, chunk.key);
    writer.write (chunk.contentHash);
    writer.write (chunk.count);
    writer.write (static_cast<int32_t> (dataSize));
    writer.writeBytes (chunk.data.getData(), dataSize);
    return writer.finish();
}

juce::MemoryBlock WireProtocol::encodeSilence (const Chunk::Key& key)
{
    // The key is the whole body: the record type itself says the span is silent, so no hash, count
    // or size is sent.
    auto writer = startRecord (typeByte (RecordType::Silence), keySize);
    writeKey (writer, key);
    return writer.finish();
}

juce::MemoryBlock WireProtocol::encodeIndexOffer (const std::vector<IndexEntry>& entries)
{
    // readListSize refuses a longer list as a whole, so callers have to split it beforehand.
    jassert (entries.size() <= maxListEntries);

    auto writer = startRecord (typeByte (RecordType::IndexOffer), 4 + indexEntrySize * entries.size());
    writer.write (static_cast<uint32_t> (entries.size()));
    for (const auto& [key, hash] : entries)
    {
        writeKey (writer, key);
        writer.write (hash);
    }
    return writer.finish();
}

juce::MemoryBlock WireProtocol::encodeChunkRequest (const std::vector<Chunk::Key>& keys)
{
    jassert (keys.size() <= maxListEntries);

    auto writer = startRecord (typeByte (RecordType::ChunkRequest), 4 + keySize * keys.size());
    writer.write (static_cast<uint32_t> (keys.size()));
    for (const auto& key : keys)
        writeKey (writer, key);
    return writer.finish();
}

// Shared layout for records whose body is a single 64-bit value; ping and pong differ in the type
// byte alone.
juce::MemoryBlock WireProtocol::encodeScalar (uint8_t type, uint64_t value)
{
    auto writer = startRecord (type, scalarSize);
    writer.write (value);
    return writer.finish();
}

juce::MemoryBlock WireProtocol::encodePong (uint64_t value)
{
    return encodeScalar (typeByte (RecordType::Pong), value);
}

juce::MemoryBlock WireProtocol::encodePin (const Chunk::Key& key, bool pinned)
{
    auto writer = startRecord (typeByte (RecordType::Pin), keySize + 1);
    writeKey (writer, key);
    writer.write (static_cast<uint8_t> (pinned ? 1 : 0));
    return writer.finish();
}

juce::MemoryBlock WireProtocol::encodeResyncRequest()
{
    return startRecord (typeByte (RecordType::ResyncRequest), 0).finish();
}

juce::MemoryBlock WireProtocol::encodeTransportStatus (const TransportStatus& status)
{
    auto writer = startRecord (typeByte (RecordType::TransportStatus), transportStatusSize);
    writer.write (floatBits (status.positionQuarterNotes));
    writer.write (static_cast<uint8_t> (status.playing ? 1 : 0));
    writer.write (floatBits (sanitizeBpm (status.bpm)));
    return writer.finish();
}

float WireProtocol::sanitizeBpm (float bpm) noexcept
{
    // NaN needs the isfinite test, because both range comparisons are false for it and would let
    // it through.
    if (! std::isfinite (bpm) || bpm < 1.0f || bpm > 1000.0f)
        return 0.0f;
    // 119.996 becomes 11999.6, rounds to 12000 and gives 120. The steps run in double so that the
    // scaling adds no float error of its own.
    return static_cast<float> (std::round (static_cast<double> (bpm) * 100.0) / 100.0);
}

// Sizes are checked before any data is read, since a negative dataSize cast to size_t would turn
// into a huge length. The count needs at least two data bytes per item: a count of 10 with 19
// bytes is refused. A chunk with equal start and end ticks passes.
bool WireProtocol::decodeChunk (const void* bytes, size_t length, Chunk& out)
{
    ByteReader reader (bytes, length);
    Chunk chunk;
    int32_t dataSize = 0;
    if (! readHeader (reader, typeByte (RecordType::Chunk)) || ! readKey (reader, chunk.key)
        || ! reader.read (chunk.contentHash) || ! reader.read (chunk.count) || ! reader.read (dataSize))
        return false;

    // The count bound is worked out in 64 bits: doubling a large count must not wrap.
    if (dataSize < 0 || chunk.count < 0 || dataSize < 2 * int64_t { chunk.count }
        || chunk.key.tickEnd < chunk.key.tickStart
        || static_cast<size_t> (dataSize) > PayloadLimits::maxBytesFor (chunk.key.kind))
        return false;

    const uint8_t* data = nullptr;
    if (! reader.readBytes (static_cast<size_t> (dataSize), data))
        return false;

    if (dataSize > 0)
        chunk.data.append (data, static_cast<size_t> (dataSize));

    // The sender's hash is only a claim; stores, cache files and offers key on it, so it must describe these bytes.
    if (! hashMatches (chunk.key.kind, chunk.data, chunk.contentHash))
        return false;

    // Reached after the hash check, so a refused record leaves the caller's chunk as it was.
    out = std::move (chunk);
    return true;
}

bool WireProtocol::decodeSilence (const void* bytes, size_t length, Chunk& out)
{
    ByteReader reader (bytes, length);
    Chunk::Key key;
    if (! readHeader (reader, typeByte (RecordType::Silence)) || ! readKey (reader, key)
        || key.tickEnd < key.tickStart)
        return false;

    out = Chunk::makeSilent (key);
    return true;
}

bool WireProtocol::decodeIndexOffer (const void* bytes, size_t length, std::vector<IndexEntry>& out)
{
    out.clear();
    ByteReader reader (bytes, length);
    uint32_t count = 0;
    if (! readHeader (reader, typeByte (RecordType::IndexOffer)) || ! readListSize (reader, indexEntrySize, count))
        return false;

    // readListSize has already tied count to the bytes present, so a short message cannot force a
    // large allocation.
    out.resize (count);
    for (auto& [key, hash] : out)
    {
        if (! readKey (reader, key) || ! reader.read (hash))
        {
            // One bad entry refuses the whole offer, and the entries read before it are dropped
            // with it.
            out.clear();
            return false;
        }
    }
    return true;
}

bool WireProtocol::decodeChunkRequest (const void* bytes, size_t length, std::vector<Chunk::Key>& out)
{
    out.clear();
    ByteReader reader (bytes, length);
    uint32_t count = 0;
    if (! readHeader (reader, typeByte (RecordType::ChunkRequest)) || ! readListSize (reader, keySize, count))
        return false;

    out.resize (count);
    for (auto& key : out)
    {
        // An unknown kind is refused here, but tick order is not checked, so callers must be ready
        // for a key whose end lies before its start.
        if (! readKey (reader, key))
        {
            out.clear();
            return false;
        }
    }
    return true;
}

bool WireProtocol::decodePin (const void* bytes, size_t length, Chunk::Key& out, bool& pinned)
{
    ByteReader reader (bytes, length);
    Chunk::Key key;
    uint8_t pinnedByte = 0;
    if (! readHeader (reader, typeByte (RecordType::Pin)) || ! readKey (reader, key)
        || ! reader.read (pinnedByte) || key.tickEnd < key.tickStart)
        return false;

    out = key;
    // Any nonzero byte counts as pinned, though encodePin writes 1.
    pinned = pinnedByte != 0;
    return true;
}

bool WireProtocol::decodeScalar (const void* bytes, size_t length, uint8_t expectedType, uint64_t& out)
{
    ByteReader reader (bytes, length);
    uint64_t value = 0;
    if (! readHeader (reader, expectedType) || ! reader.read (value))
        return false;

    out = value;
    return true;
}

bool WireProtocol::decodePing (const void* bytes, size_t length, uint64_t& out)
{
    return decodeScalar (bytes, length, typeByte (RecordType::Ping), out);
}

bool WireProtocol::decodePong (const void* bytes, size_t length, uint64_t& out)
{
    return decodeScalar (bytes, length, typeByte (RecordType::Pong), out);
}

bool WireProtocol::isResyncRequest (const void* bytes, size_t length)
{
    ByteReader reader (bytes, length);
    // The length test is needed because readHeader would also accept a longer record that begins
    // with the same two bytes.
    return length == headerSize && readHeader (reader, typeByte (RecordType::ResyncRequest));
}

namespace
{
/** The longest prefix of text, in whole characters, of at most maxBytes bytes of UTF-8. */
juce::MemoryBlock utf8Prefix (const juce::String& text, size_t maxBytes)
{
    juce::MemoryBlock bytes;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        // A UTF-8 character takes at most 4 bytes, so 8 are enough. write moves out forward, and
        // the distance from encoded is the character's size.
        char encoded[8] = {};
        juce::CharPointer_UTF8 out (encoded);
        out.write (*p);
        const auto size = (size_t) (out.getAddress() - encoded);
        // Stops at the first character that does not fit, without trying shorter ones after it, so
        // the result stays a true prefix. With 62 bytes held and a limit of 64, a 3-byte character
        // ends the loop at 62.
        if (bytes.getSize() + size > maxBytes)
            break;
        bytes.append (encoded, size);
    }
    return bytes;
}

bool readText (ByteReader& reader, size_t maxBytes, juce::String& out) noexcept
{
    uint16_t size = 0;
    const uint8_t* text = nullptr;
    // The limit is tested before the bytes are taken, and malformed UTF-8 is refused rather than
    // repaired; sanitizeUtf8 then sees well-formed text.
    if (! reader.read (size) || size > maxBytes || ! reader.readBytes (size, text)
        || ! isWellFormedUtf8 (text, size))
        return false;

    out = sanitizeUtf8 (text, size);
    return true;
}
} // namespace

juce::MemoryBlock WireProtocol::encodePeerIdentity (const juce::String& name, const juce::String& appVersion)
{
    // 64 characters of at most 4 bytes make 256 bytes, so a name already cut by characters also
    // fits its byte limit. The version has the byte limit alone.
    const auto nameBytes = utf8Prefix (name.substring (0, identityNameCharacters), maxIdentityNameBytes);
    const auto versionBytes = utf8Prefix (appVersion, maxIdentityVersionBytes);

    // The 4 covers the two 16-bit lengths written before the texts.
    auto writer = startRecord (typeByte (RecordType::PeerIdentity), 4 + nameBytes.getSize() + versionBytes.getSize());
    writer.write (static_cast<uint16_t> (nameBytes.getSize()));
    writer.writeBytes (nameBytes.getData(), nameBytes.getSize());
    writer.write (static_cast<uint16_t> (versionBytes.getSize()));
    writer.writeBytes (versionBytes.getData(), versionBytes.getSize());
    return writer.finish();
}

bool WireProtocol::decodePeerIdentity (const void* bytes, size_t length, juce::String& name, juce::String& appVersion)
{
    ByteReader reader (bytes, length);
    juce::String decodedName, decodedVersion;
    if (! readHeader (reader, typeByte (RecordType::PeerIdentity)) || ! readText (reader, maxIdentityNameBytes, decodedName))
        return false;

    // A record that ends after the name is accepted with an empty version. A single leftover byte
    // is refused, because the length field needs two.
    if (reader.remaining() > 0 && ! readText (reader, maxIdentityVersionBytes, decodedVersion))
        return false;

    name = decodedName;
    appVersion = decodedVersion;
    return true;
}

bool WireProtocol::decodeTransportStatus (const void* bytes, size_t length, TransportStatus& out)
{
    ByteReader reader (bytes, length);
    uint32_t positionBits = 0, bpmBits = 0;
    uint8_t playing = 0;
    if (! readHeader (reader, typeByte (RecordType::TransportStatus)) || ! reader.read (positionBits)
        || ! reader.read (playing) || ! reader.read (bpmBits))
        return false;

    const auto position = floatFromBits (positionBits);
    // Checked before out is touched. An unusable tempo does not refuse the record: it becomes 0,
    // and the position and playing state still get through.
    if (! std::isfinite (position))
        return false;

    out.positionQuarterNotes = position;
    out.playing = playing != 0;
    out.bpm = sanitizeBpm (floatFromBits (bpmBits));
    return true;
}
} // namespace gantrook::rewrite::engine
