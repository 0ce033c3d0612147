#pragma once

#include <engine/chunks/Chunk.h>

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace gantrook::rewrite::engine
{
/** The byte layout of a chunk cache file: "GKCK", a format version byte, the checksum of the
    record (the content hash function over the record bytes, little-endian) and exactly one
    chunk or silence record as peers exchange them.

    Files come from disk and are not trusted: the reader checks every length before it reads
    and says why it refused a file. */
class ChunkCacheFile
{
public:
    enum class Verdict
    {
        valid,
        otherVersion, // a cache file of another format version: only its first bytes were read
        unreadable,
        sizeOutOfRange,
        tooShort,
        badMagic,
        badVersion,
        badChecksum,
        emptyRecord,
        badRecord,
    };

    static constexpr std::size_t headerSize = 13;
    static constexpr uint8_t writtenVersion = 3;
    static constexpr int64_t maxFileBytes = 4194304;
    /** Enough of a file's start to tell its format version. */
    static constexpr std::size_t versionPrefixSize = 5;

    using Header = std::array<uint8_t, headerSize>;

    ChunkCacheFile() = delete;

    /** The header that goes before this record in a file. */
    static Header headerFor (const void* record, std::size_t recordSize) noexcept;

    /** Whether a file starting with these bytes is a cache file of another format version,
        which is neither read nor touched. */
    static bool isOtherFormatVersion (const uint8_t* prefix, std::size_t prefixSize) noexcept;

    /** Checks a whole file image and decodes its record into out; out is left alone unless
        the verdict is valid. */
    static Verdict decode (const void* image, std::size_t imageSize, Chunk& out);

    /** Reads a regular file once and decodes it, or reads only its first bytes when it is of
        another format version. */
    static Verdict read (const juce::File& file, Chunk& out);

    /** A few words for the log saying why a file was refused. */
    static const char* describe (Verdict verdict) noexcept;
};
} // namespace gantrook::rewrite::engine
