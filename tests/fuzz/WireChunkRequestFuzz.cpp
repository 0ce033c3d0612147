/*
 * Decodes any bytes as a chunk request; an accepted key list must re-encode to the start of the
 * input and decode to the same keys.
 */
#include "FuzzCheck.h"

#include <engine/chunks/WireProtocol.h>

using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<Chunk::Key> keys;
    if (! WireProtocol::decodeChunkRequest (data, size, keys))
    {
        // A refused request must leave no keys behind.
        fuzzRequire (keys.empty());
        return 0;
    }

    const auto record = WireProtocol::encodeChunkRequest (keys);
    fuzzRequire (isPrefixOf (record, data, size));

    std::vector<Chunk::Key> again;
    fuzzRequire (WireProtocol::decodeChunkRequest (record.getData(), record.getSize(), again));
    fuzzRequire (again == keys);
    return 0;
}
