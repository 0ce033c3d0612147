#pragma once

#include "IceServer.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace rtc
{
enum class TransportPolicy
{
    All,
    Relay,
};

struct Configuration
{
    std::vector<IceServer> iceServers;
    TransportPolicy iceTransportPolicy = TransportPolicy::All;
    /** The largest message this side receives; 262144 bytes when not set. */
    std::optional<size_t> maxMessageSize;
    /** When set, candidates are gathered on this local address only (tests bind to 127.0.0.1). */
    std::optional<std::string> bindAddress;
};
} // namespace rtc
