/*
 * Checks the CRC-32C routine against known values and against usrsctp, and checks that
 * stampSctpChecksum writes the result into a packet at the right place and in the right byte
 * order.
 */
#include <rtc/Crc32c.h>

#include <gtest/gtest.h>

#include <usrsctp.h>

#include <random>
#include <vector>

using rtc::impl::crc32c;
using rtc::impl::stampSctpChecksum;

TEST (RtcCrc32c, MatchesTheStandardCheckValues)
{
    const std::string digits = "123456789";
    EXPECT_EQ (crc32c (reinterpret_cast<const uint8_t*> (digits.data()), digits.size()), 0xE3069283u);

    const std::vector<uint8_t> zeros (32, 0), ones (32, 0xFF);
    EXPECT_EQ (crc32c (zeros.data(), zeros.size()), 0x8A9136AAu);
    EXPECT_EQ (crc32c (ones.data(), ones.size()), 0x62A8AB43u);
    // A null pointer is allowed when the size is 0.
    EXPECT_EQ (crc32c (nullptr, 0), 0u);
}

// The checksum usrsctp would have written itself, for every length around the word size.
TEST (RtcCrc32c, AgreesWithTheSctpStackOnRandomPackets)
{
    // The fixed seed gives the same packets on each run, so a failure can be repeated.
    std::mt19937 random (7);
    // 12 bytes is the bare SCTP header. The step of 37 shares no factor with 8, so the sizes pass
    // through every remainder of an eight-byte word.
    for (size_t size = 12; size < 1300; size += 37)
    {
        std::vector<uint8_t> packet (size);
        for (auto& byte : packet)
            byte = uint8_t (random());

        auto stamped = packet;
        stampSctpChecksum (stamped.data(), stamped.size());

        auto zeroed = packet;
        // The checksum is defined over the packet with its own field, bytes 8 to 11, set to zero.
        std::fill (zeroed.begin() + 8, zeroed.begin() + 12, 0);
        const auto expected = usrsctp_crc32c (zeroed.data(), zeroed.size());
        uint32_t written = 0;
        // The field holds the low byte first.
        for (size_t i = 0; i < 4; ++i)
            written |= uint32_t (stamped[8 + i]) << (8 * i);
        EXPECT_EQ (written, expected) << size;
        EXPECT_TRUE (std::equal (stamped.begin() + 12, stamped.end(), packet.begin() + 12));
    }

    // One byte less than the header, so the call must leave the buffer untouched.
    std::vector<uint8_t> tooShort (11, 0xAB);
    stampSctpChecksum (tooShort.data(), tooShort.size());
    EXPECT_EQ (tooShort, std::vector<uint8_t> (11, 0xAB));
}
