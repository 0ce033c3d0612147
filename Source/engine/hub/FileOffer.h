#pragma once

#include "FileNames.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite::engine
{
/** One shared file as it is offered to peers: its parts travel as file chunks on stream id. */
struct FileOffer
{
    static constexpr int64_t maxSize = 268435456;
    static constexpr int64_t partBytes = 131072;
    static constexpr size_t maxNameBytes = 255;

    uint16_t id = 0; // the file's stream number; 0: none
    int64_t size = 0;
    int32_t parts = 0;
    uint64_t contentHash = 0x14650FB0739D0383ull; // of the whole file; this is the hash of no bytes
    juce::String name;

    static int32_t partsFor (int64_t size) noexcept { return (int32_t) ((size + partBytes - 1) / partBytes); }

    /** A stream, a size of 1 byte to maxSize, the parts that size needs and a name of 1..255 bytes. */
    bool isValid() const;
};

/** The offer record of a file; the name goes through sanitiseFileName. */
juce::MemoryBlock encodeFileOffer (const FileOffer& offer);
} // namespace gantrook::rewrite::engine
