/*
 * Turns the ICE settings into the configuration a peer connection is built from, taking the
 * servers one at a time so that an entry the WebRTC layer rejects costs only itself.
 */
#include "RtcConfiguration.h"

#include "Transport.h"

#include <exception>

namespace gantrook::rewrite::engine
{
rtc::Configuration makeRtcConfiguration (const IceConfig& config)
{
    rtc::Configuration rtcConfig;

    for (const auto& url : config.urls)
    {
        // The server's constructor throws on a URL it cannot parse; catching inside the loop keeps
        // the entries before and after it.
        try
        {
            rtcConfig.iceServers.emplace_back (url);
        }
        catch (const std::exception&)
        {
        }
    }

    for (const auto& relay : config.relays)
    {
        std::string host, port;
        if (! splitRelayAddress (relay.hostPort, host, port))
            continue;

        try
        {
            rtcConfig.iceServers.emplace_back (host, port, relay.username, relay.credential,
                                               rtc::IceServer::RelayType::TurnUdp);
        }
        catch (const std::exception&)
        {
        }
    }

    rtcConfig.bindAddress = IceEnvironment::ofThisProcess().bindAddress;
    rtcConfig.maxMessageSize = Transport::maxMessageSize;
    rtcConfig.iceTransportPolicy = config.relayOnly ? rtc::TransportPolicy::Relay : rtc::TransportPolicy::All;
    return rtcConfig;
}
} // namespace gantrook::rewrite::engine
