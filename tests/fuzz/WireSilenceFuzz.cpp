/*
 * Decodes any bytes as a silence record, checks that the marker carries no audio, and round-trips
 * its key.
 */
#include "FuzzCheck.h"

#include <engine/chunks/WireProtocol.h>

using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Chunk marker;
    if (! WireProtocol::decodeSilence (data, size, marker))
        return 0;

    fuzzRequire (marker.silent && marker.data.getSize() == 0 && marker.count == 0
                 && marker.contentHash == ContentHash::silenceMarker);

    // Only the key is passed on, so the rest of the record must follow from it for the bytes to
    // match.
    const auto record = WireProtocol::encodeSilence (marker.key);
    fuzzRequire (isPrefixOf (record, data, size));

    Chunk again;
    fuzzRequire (WireProtocol::decodeSilence (record.getData(), record.getSize(), again));
    fuzzRequire (again.key == marker.key && again.silent);
    return 0;
}
