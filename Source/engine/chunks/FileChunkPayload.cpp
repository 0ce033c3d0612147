/*
 * Accepts a file part as an empty silence marker or as one numbered part within the size and index
 * limits.
 */
#include "FileChunkPayload.h"

namespace gantrook::rewrite::engine
{
bool FileChunkPayload::validate (const Chunk& chunk) const
{
    if (chunk.silent)
        return chunk.data.isEmpty() && chunk.count == 0;

    const auto size = chunk.data.getSize();
    // A tickStart of -1 becomes 4294967295 here, so the upper limit below also refuses negative
    // part numbers.
    const auto part = (uint32_t) chunk.key.tickStart;

    return chunk.count == 0
        && size >= 1 && size <= PayloadLimits::maxFilePartBytes
        && part <= (uint32_t) PayloadLimits::maxFilePartIndex
        && chunk.key.tickEnd == chunk.key.tickStart + 1;
}
} // namespace gantrook::rewrite::engine
