/*
 * Decodes any bytes as a chunk record and requires an accepted one to re-encode to the bytes it
 * came from, then to decode to an equal chunk.
 */
#include "FuzzCheck.h"

#include <engine/chunks/WireProtocol.h>

using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Chunk chunk;
    if (! WireProtocol::decodeChunk (data, size, chunk))
        return 0;

    const auto record = WireProtocol::encodeChunk (chunk);
    // A prefix is enough, so input may run on past the record.
    fuzzRequire (isPrefixOf (record, data, size));

    Chunk again;
    fuzzRequire (WireProtocol::decodeChunk (record.getData(), record.getSize(), again));
    fuzzRequire (again.key == chunk.key && again.contentHash == chunk.contentHash && again.count == chunk.count
                 && sameBytes (again.data, chunk.data) && ! again.silent && ! chunk.silent);
    return 0;
}
