/*
 * Builds the header of a chunk cache file and turns file bytes back into a chunk. Reading goes
 * from cheap checks to costly ones: read() looks at the file type, version prefix and size, then
 * passes the whole image to decode(), which checks magic, version and checksum before
 * decodeRecord() parses the record. The first failed check decides the verdict, and the caller's
 * chunk is assigned only after the last one. Apart from one shared set of payload validators,
 * nothing is kept between calls.
 */
#include "ChunkCacheFile.h"

#include <engine/chunks/ChunkPayload.h>
#include <engine/chunks/WireProtocol.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr uint8_t magic[4] = { 'G', 'K', 'C', 'K' };
constexpr std::size_t checksumOffset = 5;
constexpr std::size_t recordHeaderSize = 2;
// Two header bytes, the key and 16 more bytes; adding the data length gives the exact size of a
// chunk record.
constexpr std::size_t chunkRecordFixedSize = recordHeaderSize + WireProtocol::keySize + 8 + 4 + 4;
constexpr std::size_t silenceRecordSize = recordHeaderSize + WireProtocol::keySize;

bool hasMagic (const uint8_t* bytes) noexcept
{
    return std::memcmp (bytes, magic, sizeof (magic)) == 0;
}

bool isReadableVersion (uint8_t version) noexcept
{
    return version == 2 || version == 3;
}

// Puts the lowest byte first whatever the host's byte order: the bytes 01 02 followed by six zeros
// give 513.
uint64_t readUint64 (const uint8_t* bytes) noexcept
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= uint64_t { bytes[i] } << (8 * i);
    return value;
}

/** The record's own layout and limits were checked by its decoder; the payload must also
    make sense for its kind, as every chunk the system stores does. */
bool payloadIsValid (const Chunk& chunk)
{
    // Validation touches no codec state, so one unprepared payload per kind serves every thread.
    static const std::array<std::unique_ptr<ChunkPayload>, maxChunkKind + 1> payloads {
        ChunkPayload::create (0), ChunkPayload::create (1), ChunkPayload::create (2)
    };
    // The index is not checked here, so the decoder must already have refused a kind above
    // maxChunkKind.
    const auto& payload = payloads[chunk.key.kind];
    return payload != nullptr && payload->validate (chunk);
}

// The first byte selects the decoder, so size must be at least 1; decode() turns an empty record
// away beforehand.
ChunkCacheFile::Verdict decodeRecord (const uint8_t* record, std::size_t size, Chunk& out)
{
    using Verdict = ChunkCacheFile::Verdict;
    Chunk chunk;

    switch (record[0])
    {
        case static_cast<uint8_t> (WireProtocol::RecordType::Chunk):
            // A file holds exactly one record: nothing may follow it.
            if (! WireProtocol::decodeChunk (record, size, chunk)
                || size != chunkRecordFixedSize + chunk.data.getSize() || ! payloadIsValid (chunk))
                return Verdict::badRecord;
            break;

        case static_cast<uint8_t> (WireProtocol::RecordType::Silence):
            if (size != silenceRecordSize || ! WireProtocol::decodeSilence (record, size, chunk))
                return Verdict::badRecord;
            break;

        default:
            return Verdict::badRecord;
    }

    out = std::move (chunk);
    return Verdict::valid;
}
} // namespace

ChunkCacheFile::Header ChunkCacheFile::headerFor (const void* record, std::size_t recordSize) noexcept
{
    Header header {};
    std::memcpy (header.data(), magic, sizeof (magic));
    header[4] = writtenVersion;
    const auto checksum = ContentHash::of (record, recordSize);
    // Lowest byte first, the order in which readUint64() puts the value together again.
    for (std::size_t i = 0; i < 8; ++i)
        header[checksumOffset + i] = static_cast<uint8_t> (checksum >> (8 * i));
    return header;
}

bool ChunkCacheFile::isOtherFormatVersion (const uint8_t* prefix, std::size_t prefixSize) noexcept
{
    if (prefixSize < versionPrefixSize || ! hasMagic (prefix))
        return false;
    const auto version = prefix[4];
    // Version 0 is neither readable nor another format, so such a file goes on to decode() and
    // ends as badVersion.
    return version == 1 || version >= 4;
}

ChunkCacheFile::Verdict ChunkCacheFile::decode (const void* image, std::size_t imageSize, Chunk& out)
{
    if (image == nullptr || imageSize < 1 || imageSize > static_cast<std::size_t> (maxFileBytes))
        return Verdict::sizeOutOfRange;
    if (imageSize < headerSize)
        return Verdict::tooShort;

    const auto* bytes = static_cast<const uint8_t*> (image);
    if (! hasMagic (bytes))
        return Verdict::badMagic;
    if (! isReadableVersion (bytes[4]))
        return Verdict::badVersion;

    const auto* record = bytes + headerSize;
    const auto recordSize = imageSize - headerSize;
    // The checksum comes before the empty test, so emptyRecord is reported only for a bare header
    // that holds the correct checksum of zero bytes.
    if (readUint64 (bytes + checksumOffset) != ContentHash::of (record, recordSize))
        return Verdict::badChecksum;
    if (recordSize == 0)
        return Verdict::emptyRecord;

    return decodeRecord (record, recordSize, out);
}

ChunkCacheFile::Verdict ChunkCacheFile::read (const juce::File& file, Chunk& out)
{
    // Opening anything but a regular file (a pipe, a device) could block or never end.
    std::error_code error;
    if (file == juce::File() || ! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
        return Verdict::unreadable;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return Verdict::unreadable;

    const auto size = in.getTotalLength();
    std::array<uint8_t, versionPrefixSize> prefix {};
    // A short file gives a short prefix instead of a failed read: 3 bytes end as tooShort in
    // decode(), and an empty file as sizeOutOfRange below.
    const auto prefixSize = static_cast<int> (std::clamp<int64_t> (size, 0, versionPrefixSize));
    if (in.read (prefix.data(), prefixSize) != prefixSize)
        return Verdict::unreadable;
    // Tested before the size, so that a file of another version is reported as such even when it
    // exceeds this version's size limit.
    if (isOtherFormatVersion (prefix.data(), static_cast<std::size_t> (prefixSize)))
        return Verdict::otherVersion;
    if (size < 1 || size > maxFileBytes)
        return Verdict::sizeOutOfRange;

    // The size is now between 1 and maxFileBytes, which bounds the allocation and lets the casts
    // to int below keep the value. The prefix is copied in because the stream has already moved
    // past it.
    juce::MemoryBlock image (static_cast<std::size_t> (size));
    std::memcpy (image.getData(), prefix.data(), static_cast<std::size_t> (prefixSize));
    const auto rest = static_cast<int> (size) - prefixSize;
    if (rest > 0 && in.read (static_cast<uint8_t*> (image.getData()) + prefixSize, rest) != rest)
        return Verdict::unreadable;

    return decode (image.getData(), image.getSize(), out);
}

const char* ChunkCacheFile::describe (Verdict verdict) noexcept
{
    switch (verdict)
    {
        case Verdict::valid: return "valid";
        case Verdict::otherVersion: return "another format version";
        case Verdict::unreadable: return "unreadable";
        case Verdict::sizeOutOfRange: return "size out of range";
        case Verdict::tooShort: return "truncated header";
        case Verdict::badMagic: return "not a chunk cache file";
        case Verdict::badVersion: return "bad format version";
        case Verdict::badChecksum: return "checksum mismatch";
        case Verdict::emptyRecord: return "empty record";
        case Verdict::badRecord: return "bad record";
    }
    return "unknown";
}
} // namespace gantrook::rewrite::engine
