/*
 * Moves whole blocks of bytes through host streams that may transfer only part of a request per
 * call. Both functions loop on the returned count, treating a negative or excessive one as
 * failure; zero means a stall when writing and the end when reading.
 */
#include "ClapStreams.h"

#include <algorithm>

namespace gantrook::rewrite::clap
{
namespace
{
// A host that moves no bytes this many times in a row has stalled.
constexpr int maxCallsWithoutProgress = 64;
constexpr size_t readChunkBytes = 64 * 1024;
} // namespace

bool writeAll (const abi::OutputStream& stream, const void* data, size_t size)
{
    if (stream.write == nullptr)
        return false;

    const auto* bytes = static_cast<const uint8_t*> (data);
    size_t written = 0;
    int callsWithoutProgress = 0;

    while (written < size)
    {
        const auto remaining = size - written;
        const auto result = stream.write (&stream, bytes + written, remaining);

        if (result < 0 || (uint64_t) result > remaining)
            return false;

        if (result == 0)
        {
            // Counts consecutive empty calls only: 63 are tolerated, the 64th gives up, and any
            // progress starts again from zero.
            if (++callsWithoutProgress >= maxCallsWithoutProgress)
                return false;

            continue;
        }

        callsWithoutProgress = 0;
        written += (size_t) result;
    }

    return true;
}

std::optional<juce::MemoryBlock> readAll (const abi::InputStream& stream, size_t maxBytes)
{
    if (stream.read == nullptr)
        return std::nullopt;

    juce::MemoryBlock block;
    size_t used = 0;

    for (;;)
    {
        // One byte beyond the limit tells a stream that is too long from one that ends there.
        const auto wanted = std::min (readChunkBytes, maxBytes + 1 - used);
        // Doubling keeps copying low: the block grows from 64 to 128 to 256 KiB, capped at
        // maxBytes + 1. As used never exceeds maxBytes here, at least one byte is requested, so a
        // zero result really means the end.
        if (block.getSize() < used + wanted)
            block.setSize (std::min (std::max (used + wanted, block.getSize() * 2), maxBytes + 1));

        const auto result = stream.read (&stream, static_cast<uint8_t*> (block.getData()) + used, wanted);

        if (result < 0 || (uint64_t) result > wanted)
            return std::nullopt;

        if (result == 0)
            break;

        used += (size_t) result;

        if (used > maxBytes)
            return std::nullopt;
    }

    // Cuts off the spare room left by doubling, so the size equals the bytes read.
    block.setSize (used);
    return block;
}
} // namespace gantrook::rewrite::clap
