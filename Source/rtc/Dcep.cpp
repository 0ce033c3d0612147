/*
 * Writes and reads the binary messages that open a data channel and acknowledge it. An open
 * message is a 12-byte header in big-endian order followed by the label and protocol bytes, whose
 * lengths stand in the header. Decoding checks the whole message, its UTF-8 included, before it
 * hands anything to the caller.
 */
#include "Dcep.h"

namespace rtc::impl
{
namespace
{
bool isKnownChannelType (uint8_t type) noexcept
{
    switch (Dcep::ChannelType (type))
    {
        case Dcep::ChannelType::Reliable:
        case Dcep::ChannelType::ReliableUnordered:
        case Dcep::ChannelType::PartialReliableRexmit:
        case Dcep::ChannelType::PartialReliableRexmitUnordered:
        case Dcep::ChannelType::PartialReliableTimed:
        case Dcep::ChannelType::PartialReliableTimedUnordered:
            return true;
    }
    return false;
}

uint16_t readBigEndian16 (const uint8_t* p) noexcept { return uint16_t ((p[0] << 8) | p[1]); }

uint32_t readBigEndian32 (const uint8_t* p) noexcept
{
    return (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | uint32_t (p[3]);
}

void appendBigEndian (std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    // Most significant byte first: 0x0102 in 2 bytes takes shifts 8 and 0 and appends 01, then 02.
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back (uint8_t (value >> shift));
}
} // namespace

bool isValidUtf8 (const uint8_t* bytes, size_t size) noexcept
{
    size_t i = 0;
    while (i < size)
    {
        const auto lead = bytes[i];
        size_t length = 0;
        uint32_t codePoint = 0;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0)
        {
            length = 2;
            codePoint = lead & 0x1Fu;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            length = 3;
            codePoint = lead & 0x0Fu;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            length = 4;
            codePoint = lead & 0x07u;
        }
        else
        {
            return false;
        }

        // Written as a subtraction because i is below size here, so it cannot wrap. A sequence cut
        // off by the end of the input is refused.
        if (size - i < length)
            return false;
        for (size_t k = 1; k < length; ++k)
        {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3Fu);
        }

        // Indexed by sequence length, the smallest code point that needs that many bytes. C0 80
        // decodes to 0, below 0x80, and is refused as overlong; ED A0 80 decodes to 0xD800, a
        // surrogate, and is refused too.
        constexpr uint32_t smallest[] { 0, 0, 0x80, 0x800, 0x10000 };
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::optional<std::vector<uint8_t>> Dcep::encodeOpen (const Open& open)
{
    // Each length travels in 16 bits, so a longer string would be written with a truncated length.
    if (open.label.size() > 0xFFFF || open.protocol.size() > 0xFFFF)
        return std::nullopt;

    std::vector<uint8_t> bytes;
    bytes.reserve (openHeaderSize + open.label.size() + open.protocol.size());
    bytes.push_back (openType);
    bytes.push_back (uint8_t (open.channelType));
    appendBigEndian (bytes, open.priority, 2);
    appendBigEndian (bytes, open.reliabilityParameter, 4);
    appendBigEndian (bytes, uint32_t (open.label.size()), 2);
    appendBigEndian (bytes, uint32_t (open.protocol.size()), 2);
    bytes.insert (bytes.end(), open.label.begin(), open.label.end());
    bytes.insert (bytes.end(), open.protocol.begin(), open.protocol.end());
    return bytes;
}

std::vector<uint8_t> Dcep::encodeAck()
{
    return { ackType };
}

bool Dcep::decodeOpen (const uint8_t* bytes, size_t size, Open& out)
{
    // The size test must precede the reads of bytes[0] and bytes[1], and it also covers the fixed
    // header offsets read below.
    if (bytes == nullptr || size < openHeaderSize || bytes[0] != openType || ! isKnownChannelType (bytes[1]))
        return false;

    const size_t labelLength = readBigEndian16 (bytes + 8);
    const size_t protocolLength = readBigEndian16 (bytes + 10);
    // Neither missing nor trailing bytes are accepted: label length 4 and protocol length 0 need
    // exactly 16 bytes. Two 16-bit lengths cannot overflow the sum.
    if (size != openHeaderSize + labelLength + protocolLength)
        return false;

    const auto* label = bytes + openHeaderSize;
    const auto* protocol = label + labelLength;
    if (! isValidUtf8 (label, labelLength) || ! isValidUtf8 (protocol, protocolLength))
        return false;

    Open open;
    open.channelType = ChannelType (bytes[1]);
    open.priority = readBigEndian16 (bytes + 2);
    open.reliabilityParameter = readBigEndian32 (bytes + 4);
    open.label.assign (reinterpret_cast<const char*> (label), labelLength);
    open.protocol.assign (reinterpret_cast<const char*> (protocol), protocolLength);
    // Assigned only after every check has passed, so a refused message leaves out as it was.
    out = std::move (open);
    return true;
}

bool Dcep::isAck (const uint8_t* bytes, size_t size) noexcept
{
    return bytes != nullptr && size == 1 && bytes[0] == ackType;
}
} // namespace rtc::impl
