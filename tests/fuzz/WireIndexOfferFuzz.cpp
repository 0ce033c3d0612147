/*
 * Decodes any bytes as an index offer; accepted entries must re-encode to the start of the input
 * and decode to an equal list.
 */
#include "FuzzCheck.h"

#include <engine/chunks/WireProtocol.h>

using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<WireProtocol::IndexEntry> entries;
    if (! WireProtocol::decodeIndexOffer (data, size, entries))
    {
        // Entries read before a refusal must not stay in the list.
        fuzzRequire (entries.empty());
        return 0;
    }

    const auto record = WireProtocol::encodeIndexOffer (entries);
    fuzzRequire (isPrefixOf (record, data, size));

    std::vector<WireProtocol::IndexEntry> again;
    fuzzRequire (WireProtocol::decodeIndexOffer (record.getData(), record.getSize(), again));
    fuzzRequire (again == entries);
    return 0;
}
