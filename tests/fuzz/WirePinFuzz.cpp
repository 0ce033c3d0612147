#include "FuzzCheck.h"

#include <engine/chunks/WireProtocol.h>

using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Chunk::Key key;
    bool pinned = false;
    if (! WireProtocol::decodePin (data, size, key, pinned))
        return 0;

    // Any non-zero pinned byte reads as pinned, so the re-encoded record is compared by value.
    const auto record = WireProtocol::encodePin (key, pinned);
    Chunk::Key keyAgain;
    bool pinnedAgain = ! pinned;
    fuzzRequire (WireProtocol::decodePin (record.getData(), record.getSize(), keyAgain, pinnedAgain));
    fuzzRequire (keyAgain == key && pinnedAgain == pinned);
    return 0;
}
