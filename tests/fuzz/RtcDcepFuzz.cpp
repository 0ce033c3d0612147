/*
 * Checks the input as a data channel open message and, separately, as an acknowledgement, which
 * must be the single byte ackType.
 */
#include "FuzzCheck.h"

#include <rtc/Dcep.h>

using namespace rtc::impl;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Dcep::Open open;
    if (Dcep::decodeOpen (data, size, open))
    {
        // An accepted message is exactly what encoding its fields gives.
        const auto bytes = Dcep::encodeOpen (open);
        fuzzRequire (bytes.has_value() && bytes->size() == size);
        fuzzRequire (std::memcmp (bytes->data(), data, size) == 0);
    }

    if (Dcep::isAck (data, size))
        fuzzRequire (size == 1 && data[0] == Dcep::ackType);
    return 0;
}
