#include "FuzzCheck.h"

#include <rtc/IceServer.h>

#include <stdexcept>
#include <string>

// ICE server URLs come from the relay-credential service: any text either reads or is refused
// with std::invalid_argument, and what reads names a host and a usable port.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    try
    {
        const rtc::IceServer server (text);
        fuzzRequire (! server.hostname.empty());
        fuzzRequire (server.port != 0);
    }
    catch (const std::invalid_argument&)
    {
    }

    const auto colon = text.find (':');
    try
    {
        const rtc::IceServer relay (text.substr (0, colon), colon == std::string::npos ? std::string() : text.substr (colon + 1), "u", "p");
        fuzzRequire (! relay.hostname.empty());
        fuzzRequire (relay.port != 0);
        fuzzRequire (relay.type == rtc::IceServer::Type::Turn);
    }
    catch (const std::invalid_argument&)
    {
    }
    return 0;
}
