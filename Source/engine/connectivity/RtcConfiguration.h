#pragma once

#include "IceConfig.h"

#include <rtc/Rtc.h>

namespace gantrook::rewrite::engine
{
/** The WebRTC layer's configuration for one connection attempt: the STUN URLs and relays the
    layer can use (others are skipped), every relay as TURN over UDP whatever scheme it came
    with, the link's maximum message size and, for a relay-only configuration, the relay
    transport policy. */
rtc::Configuration makeRtcConfiguration (const IceConfig& config);
} // namespace gantrook::rewrite::engine
