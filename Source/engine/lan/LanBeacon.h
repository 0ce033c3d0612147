#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace gantrook::rewrite::engine
{
using LanInstanceId = std::array<uint8_t, 16>;

/** What one discovery beacon announces. */
struct LanBeacon
{
    LanInstanceId instanceId {};
    uint32_t nonce = 0;
    uint16_t port = 0; // the sender's signalling listener; 0 when it does not listen
    juce::String name;
};

namespace lanBeacon
{
inline constexpr size_t size = 96;
inline constexpr uint8_t version = 1;
inline constexpr const char* multicastGroup = "239.42.17.5";
inline constexpr int udpPort = 45917;
inline constexpr size_t longestNameSentBytes = 63;
inline constexpr int longestNameKeptCodePoints = 31;
inline constexpr const char* defaultName = "Vantrope user";
} // namespace lanBeacon

/** The 96-byte datagram; the name is cut to 63 bytes on a character boundary. */
juce::MemoryBlock encodeLanBeacon (const LanBeacon& beacon);

/** The beacon a datagram carries, or none when it is not one to act on: another size, this
    instance's own nonce (its own beacon coming back), a foreign magic or version, a name that
    is not UTF-8, or an id that is all zero or this instance's own. The name keeps at most 31
    code points and none of the control or bidirectional formatting characters. */
std::optional<LanBeacon> decodeLanBeacon (const void* data, size_t size, uint32_t ownNonce, const LanInstanceId& ownId);

bool isAllZero (const LanInstanceId& id);

/** A name a peer gave for itself, as this instance keeps, logs and shows it: empty unless the
    bytes are well-formed UTF-8, cut at the first U+0000, without control or bidirectional
    formatting characters, and at most 31 code points long. */
juce::String keptLanName (const void* bytes, size_t size);
juce::String keptLanName (const juce::String& text);
} // namespace gantrook::rewrite::engine
