/*
 * Turns a LanBeacon into a fixed 96-byte datagram and back. The encoder fills a zeroed block at
 * fixed offsets; the decoder reads the same offsets and gives up at the first check that fails, so
 * the two have to change together. Names from the network pass through keptLanName, which cleans
 * and shortens them before anything else sees them.
 */
#include "LanBeacon.h"

#include <base/Utf8.h>

#include <algorithm>
#include <cstring>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr char magic[4] = { 'G', 'K', 'L', 'B' };
// The name field ends at 32 + 64 = 96, the datagram size. Byte 7 and bytes 28 to 31 belong to no
// field and go out as zero.
constexpr size_t portOffset = 5, idOffset = 8, nonceOffset = 24, nameOffset = 32, nameFieldSize = 64;

uint16_t readU16 (const uint8_t* at) { return static_cast<uint16_t> (at[0] | (at[1] << 8)); }

uint32_t readU32 (const uint8_t* at)
{
    return uint32_t (at[0]) | (uint32_t (at[1]) << 8) | (uint32_t (at[2]) << 16) | (uint32_t (at[3]) << 24);
}

void writeU32 (uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t> (value >> (8 * i));
}

} // namespace

juce::String keptLanName (const void* bytes, size_t size)
{
    // substring counts characters, not bytes, so the cut cannot split a multi-byte sequence.
    return sanitizeUtf8 (bytes, size).substring (0, lanBeacon::longestNameKeptCodePoints);
}

juce::String keptLanName (const juce::String& text)
{
    return keptLanName (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool isAllZero (const LanInstanceId& id)
{
    return std::all_of (id.begin(), id.end(), [] (uint8_t byte) { return byte == 0; });
}

juce::MemoryBlock encodeLanBeacon (const LanBeacon& beacon)
{
    juce::MemoryBlock block (lanBeacon::size, true);
    auto* bytes = static_cast<uint8_t*> (block.getData());
    std::memcpy (bytes, magic, sizeof (magic));
    bytes[4] = lanBeacon::version;
    // Low byte first, as readU16 expects: port 5000 (0x1388) goes out as 0x88, 0x13.
    bytes[portOffset] = static_cast<uint8_t> (beacon.port);
    bytes[portOffset + 1] = static_cast<uint8_t> (beacon.port >> 8);
    std::memcpy (bytes + idOffset, beacon.instanceId.data(), beacon.instanceId.size());
    writeU32 (bytes + nonceOffset, beacon.nonce);
    // At most 63 of the 64 bytes are filled, so the zeroed block leaves a terminator after the
    // name.
    const auto name = utf8PrefixWithin (beacon.name, lanBeacon::longestNameSentBytes);
    std::memcpy (bytes + nameOffset, name.data(), name.size());
    return block;
}

std::optional<LanBeacon> decodeLanBeacon (const void* data, size_t size, uint32_t ownNonce, const LanInstanceId& ownId)
{
    // The exact size check is what makes every fixed offset below readable without further bounds
    // checks.
    if (data == nullptr || size != lanBeacon::size)
        return std::nullopt;
    const auto* bytes = static_cast<const uint8_t*> (data);

    LanBeacon beacon;
    beacon.nonce = readU32 (bytes + nonceOffset);
    if (beacon.nonce == ownNonce || std::memcmp (bytes, magic, sizeof (magic)) != 0 || bytes[4] != lanBeacon::version)
        return std::nullopt;

    const auto* field = bytes + nameOffset;
    // Without a zero byte the search ends at the field's end, and all 64 bytes count as the name.
    const auto* nameEnd = std::find (field, field + nameFieldSize, uint8_t { 0 });
    if (! isWellFormedUtf8 (field, static_cast<size_t> (nameEnd - field)))
        return std::nullopt;

    beacon.port = readU16 (bytes + portOffset);
    std::memcpy (beacon.instanceId.data(), bytes + idOffset, beacon.instanceId.size());
    if (isAllZero (beacon.instanceId) || beacon.instanceId == ownId)
        return std::nullopt;
    beacon.name = keptLanName (field, static_cast<size_t> (nameEnd - field));
    return beacon;
}
} // namespace gantrook::rewrite::engine
