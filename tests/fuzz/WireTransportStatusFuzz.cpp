/*
 * Decodes any bytes as a transport status, checks the ranges of an accepted one and requires its
 * position, playing flag and tempo to survive a round trip exactly.
 */
#include "FuzzCheck.h"

#include <engine/chunks/WireProtocol.h>

#include <cmath>

using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    WireProtocol::TransportStatus status;
    if (! WireProtocol::decodeTransportStatus (data, size, status))
        return 0;

    fuzzRequire (std::isfinite (status.positionQuarterNotes));
    // Zero is accepted apart from the range: 0 and 1 pass, 0.5 does not.
    fuzzRequire (status.bpm == 0.0f || (status.bpm >= 1.0f && status.bpm <= 1000.0f));

    const auto record = WireProtocol::encodeTransportStatus (status);
    WireProtocol::TransportStatus again;
    fuzzRequire (WireProtocol::decodeTransportStatus (record.getData(), record.getSize(), again));
    fuzzRequire (again.positionQuarterNotes == status.positionQuarterNotes);
    fuzzRequire (again.playing == status.playing);
    fuzzRequire (again.bpm == status.bpm);
    return 0;
}
