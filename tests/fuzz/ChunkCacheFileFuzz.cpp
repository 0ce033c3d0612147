#include "FuzzCheck.h"

#include <engine/cache/ChunkCacheFile.h>
#include <engine/chunks/WireProtocol.h>

using namespace gantrook::rewrite::engine;

// Any accepted file is exactly the header and record the disk store would write for its take
// (but for the format version byte, which may be the older one).
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Chunk chunk;
    if (ChunkCacheFile::decode (data, size, chunk) != ChunkCacheFile::Verdict::valid)
        return 0;

    const auto record = chunk.silent ? WireProtocol::encodeSilence (chunk.key) : WireProtocol::encodeChunk (chunk);
    const auto header = ChunkCacheFile::headerFor (record.getData(), record.getSize());

    fuzzRequire (size == header.size() + record.getSize());
    fuzzRequire (std::memcmp (data, header.data(), 4) == 0 && (data[4] == 2 || data[4] == 3));
    fuzzRequire (std::memcmp (data + 5, header.data() + 5, header.size() - 5) == 0);
    fuzzRequire (std::memcmp (data + header.size(), record.getData(), record.getSize()) == 0);
    return 0;
}
