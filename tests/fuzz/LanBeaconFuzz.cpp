/*
 * Decodes the input as a beacon heard from another instance, checks its fields, then encodes and
 * decodes it again and enters it in a peer table. The steps build on each other: only a beacon
 * that passed decoding is echoed and noted.
 */
#include "FuzzCheck.h"

#include <base/Utf8.h>
#include <engine/lan/LanBeacon.h>
#include <engine/lan/LanPeerTable.h>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const LanInstanceId ownId { 1 };
    const auto beacon = decodeLanBeacon (data, size, 0x5EED, ownId);
    if (! beacon)
        return 0;

    fuzzRequire (size == lanBeacon::size);
    // Neither an all-zero id nor our own may come through, so an instance never takes its own
    // beacon for a peer.
    fuzzRequire (! isAllZero (beacon->instanceId) && beacon->instanceId != ownId);
    fuzzRequire (beacon->name.length() <= lanBeacon::longestNameKeptCodePoints);
    const auto name = beacon->name.toStdString();
    fuzzRequire (isWellFormedUtf8 (name.data(), name.size()));
    for (const auto c : beacon->name)
        fuzzRequire (c >= 32 && c != 0x7F);

    // What we heard survives being announced again, its name cut to what a beacon carries.
    const auto again = encodeLanBeacon (*beacon);
    const auto echoed = decodeLanBeacon (again.getData(), again.getSize(), 0x5EED, ownId);
    // The echoed name may be shorter, hence the prefix test, but the port must be unchanged.
    fuzzRequire (echoed && beacon->name.startsWith (echoed->name) && echoed->port == beacon->port);
    fuzzRequire (echoed->name.getNumBytesAsUTF8() <= lanBeacon::longestNameSentBytes);

    LanPeerTable table ([] { return int64_t { 1000 }; }, 10000, 2);
    table.noteBeacon (*beacon, "10.0.0.1");
    fuzzRequire (table.snapshot().size() == 1);
    return 0;
}
