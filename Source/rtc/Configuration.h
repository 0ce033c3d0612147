#pragma once

#include "IceServer.h"

#include <cstddef>
#include <optional>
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
};
} // namespace rtc
