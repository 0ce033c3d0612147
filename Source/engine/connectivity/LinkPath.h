#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite::engine
{
/** The type of the local ICE candidate of a link's selected candidate pair,
    numbered as the WebRTC layer numbers candidate types. */
enum class LinkPathKind : int32_t
{
    unknown = 0,
    host = 1,
    serverReflexive = 2,
    peerReflexive = 3,
    relayed = 4,
};

/** "LAN", "DIRECT" or "RELAY" for logs and usage reports; "…" for an unknown kind. */
juce::String linkPathName (int32_t pathKind);
} // namespace gantrook::rewrite::engine
