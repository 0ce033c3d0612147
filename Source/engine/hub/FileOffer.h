#pragma once

#include <engine/chunks/ContentHash.h>

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

namespace gantrook::rewrite::engine
{
/** Names a shared file and proves its content; its parts are the file-part chunks whose
    stream is the offer's id. */
struct FileOffer
{
    static constexpr int64_t partBytes = 131072;
    static constexpr int64_t maxBytes = 268435456;
    static constexpr size_t maxNameBytes = 255;
    static constexpr uint8_t recordType = 13;
    static constexpr uint8_t recordVersion = 2;
    static constexpr size_t recordHeaderBytes = 26;

    uint16_t id = 0;
    int64_t size = 0;
    int32_t parts = 0;
    uint64_t contentHash = ContentHash::start;
    juce::String name;

    static int32_t partsFor (int64_t size) noexcept { return (int32_t) ((size + partBytes - 1) / partBytes); }
    /** The byte length of part i of a valid offer. */
    int64_t partLength (int32_t index) const noexcept;
    bool isValid() const;

    bool operator== (const FileOffer& o) const
    {
        return id == o.id && size == o.size && parts == o.parts && contentHash == o.contentHash && name == o.name;
    }
};

/** The offer's record; the name goes through sanitiseFileName first. Its one decoder is
    WireProtocol::decodeFileOffer, beside the other records peers send. */
juce::MemoryBlock encodeFileOffer (const FileOffer& offer);

/** The file stream id for a new share: above the counter and above every id in use, so that ids
    stay unique across saved sessions, and the counter moves past it. Once that would pass 65535,
    the lowest id not in use; none when every id is taken (65535 is an id like any other, never
    a sign of exhaustion). */
std::optional<uint16_t> nextFileStreamId (int& counter, const std::set<uint16_t>& inUse);

/** The next file stream id after `last` (wrapping past 65535 to 1) that is not in use; none when
    every id is taken, so a new share never shares a stream with a live one. */
std::optional<uint16_t> nextFreeFileStreamId (const std::set<uint16_t>& inUse, uint16_t last);
} // namespace gantrook::rewrite::engine
