#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite::engine
{
/** Steps through audio chunk data laid out as [uint16 LE length][length bytes of one Opus packet]... */
class OpusPacketWalk
{
public:
    explicit OpusPacketWalk (const juce::MemoryBlock& data) noexcept
        : bytes (static_cast<const uint8_t*> (data.getData())), size (data.getSize()) {}

    struct Packet
    {
        const uint8_t* bytes = nullptr;
        int32_t length = 0;
    };

    /** The next complete packet; false at the end of the data or at a packet that runs past it. */
    bool next (Packet& packet) noexcept
    {
        if (offset + 2 > size)
            return false;

        const auto length = (size_t) bytes[offset] | ((size_t) bytes[offset + 1] << 8);
        if (offset + 2 + length > size)
            return false;

        packet.bytes = bytes + offset + 2;
        packet.length = (int32_t) length;
        offset += 2 + length;
        return true;
    }

    /** After the last packet: whether the walk ended exactly at the end of the data. */
    bool endedCleanly() const noexcept { return offset == size; }

private:
    const uint8_t* bytes;
    size_t size;
    size_t offset = 0;
};
} // namespace gantrook::rewrite::engine
