/*
 * Tries the same bytes as a Ping and as a Pong record, and round-trips the value of whichever is
 * accepted.
 */
#include "FuzzCheck.h"

#include <engine/chunks/WireProtocol.h>

using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    for (auto type : { WireProtocol::RecordType::Ping, WireProtocol::RecordType::Pong })
    {
        const auto typeByte = static_cast<uint8_t> (type);
        uint64_t value = 0;
        if (! WireProtocol::decodeScalar (data, size, typeByte, value))
            continue;

        const auto record = WireProtocol::encodeScalar (typeByte, value);
        fuzzRequire (isPrefixOf (record, data, size));

        // Starting from the complement makes the comparison below fail if the decoder accepts
        // without writing a value.
        uint64_t again = ~value;
        fuzzRequire (WireProtocol::decodeScalar (record.getData(), record.getSize(), typeByte, again));
        fuzzRequire (again == value);
    }
    return 0;
}
