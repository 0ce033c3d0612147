#pragma once

#include <cstdint>
#include <string>

namespace rtc
{
/** A STUN or TURN server for ICE. */
struct IceServer
{
    enum class Type
    {
        Stun,
        Turn,
    };

    enum class RelayType
    {
        TurnUdp,
        TurnTcp,
        TurnTls,
    };

    /** "stun:host[:port]", "stuns:...", "turn:[user[:password]@]host[:port][?transport=udp|tcp]",
        "turns:..."; throws std::invalid_argument on text it cannot read. */
    explicit IceServer (const std::string& url);

    /** A TURN server; `service` is the port number as text. Throws std::invalid_argument on a bad port. */
    IceServer (std::string hostname, std::string service, std::string username, std::string password,
               RelayType relayType = RelayType::TurnUdp);

    std::string hostname;
    uint16_t port = 3478;
    Type type = Type::Stun;
    std::string username;
    std::string password;
    RelayType relayType = RelayType::TurnUdp;
};
} // namespace rtc
