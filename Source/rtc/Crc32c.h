#pragma once

#include <cstddef>
#include <cstdint>

namespace rtc::impl
{
/** CRC-32C (Castagnoli), as SCTP checksums its packets: with the processor's
    CRC instruction where there is one, by table otherwise. */
uint32_t crc32c (const uint8_t* bytes, size_t size) noexcept;

/** Writes the checksum of an outgoing SCTP packet into its common header. */
void stampSctpChecksum (uint8_t* packet, size_t size) noexcept;
} // namespace rtc::impl
