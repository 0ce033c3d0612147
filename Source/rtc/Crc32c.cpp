/*
 * Computes CRC-32C over a byte range and writes it into a packet. The table loop and the
 * processor's instruction advance the same raw register, so crc32c may pick either at run time and
 * does the first and last inversion itself for both.
 */
#include "Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace rtc::impl
{
namespace
{
constexpr uint32_t reflectedPolynomial = 0x82F63B78u;
constexpr size_t checksumOffset = 8;

constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table {};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ reflectedPolynomial : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr auto table = makeTable();

uint32_t updateByTable (uint32_t crc, const uint8_t* bytes, size_t size) noexcept
{
    // The low byte of crc, mixed with the input byte, picks the entry that stands for eight
    // single-bit steps of makeTable.
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
__attribute__ ((target ("sse4.2"))) uint32_t updateByInstruction (uint32_t crc, const uint8_t* bytes, size_t size) noexcept
{
    uint64_t wide = crc;
    size_t i = 0;
    for (; i + 8 <= size; i += 8)
    {
        uint64_t word;
        std::memcpy (&word, bytes + i, sizeof (word));
        wide = _mm_crc32_u64 (wide, word);
    }
    // The instruction leaves the upper 32 bits zero, so narrowing loses nothing before the last 0
    // to 7 bytes.
    auto narrow = uint32_t (wide);
    for (; i < size; ++i)
        narrow = _mm_crc32_u8 (narrow, bytes[i]);
    return narrow;
}

const bool hasCrcInstruction = __builtin_cpu_supports ("sse4.2");
#endif
} // namespace

uint32_t crc32c (const uint8_t* bytes, size_t size) noexcept
{
#if defined(__x86_64__)
    if (hasCrcInstruction)
        return ~updateByInstruction (0xFFFFFFFFu, bytes, size);
#endif
    return ~updateByTable (0xFFFFFFFFu, bytes, size);
}

void stampSctpChecksum (uint8_t* packet, size_t size) noexcept
{
    // A packet under 12 bytes has no whole checksum field and is left untouched.
    if (size < checksumOffset + 4)
        return;

    // The sum covers its own field as zeros, so clearing must come before crc32c.
    std::memset (packet + checksumOffset, 0, 4);
    const auto crc = crc32c (packet, size);
    // Stored least significant byte first, as SCTP stacks write it.
    for (size_t i = 0; i < 4; ++i)
        packet[checksumOffset + i] = uint8_t (crc >> (8 * i));
}
} // namespace rtc::impl
