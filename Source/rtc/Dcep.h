#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rtc::impl
{
/** SCTP payload protocol identifiers of WebRTC data channels. An empty message
    travels as one zero byte under its own identifier, since SCTP cannot carry
    an empty user message. The partial identifiers are deprecated fragments of
    one message, still sent by old peers. */
enum class Ppid : uint32_t
{
    Control = 50,
    String = 51,
    BinaryPartial = 52,
    Binary = 53,
    StringPartial = 54,
    StringEmpty = 56,
    BinaryEmpty = 57,
};

/** The data channel establishment protocol: DATA_CHANNEL_OPEN and
    DATA_CHANNEL_ACK messages, carried with the control identifier. */
struct Dcep
{
    static constexpr uint8_t openType = 0x03;
    static constexpr uint8_t ackType = 0x02;
    static constexpr size_t openHeaderSize = 12;

    enum class ChannelType : uint8_t
    {
        Reliable = 0x00,
        ReliableUnordered = 0x80,
        PartialReliableRexmit = 0x01,
        PartialReliableRexmitUnordered = 0x81,
        PartialReliableTimed = 0x02,
        PartialReliableTimedUnordered = 0x82,
    };

    struct Open
    {
        ChannelType channelType = ChannelType::Reliable;
        uint16_t priority = 0;
        /** Retransmissions or lifetime in milliseconds; unused for reliable channels. */
        uint32_t reliabilityParameter = 0;
        std::string label;
        std::string protocol;

        bool isOrdered() const noexcept { return (uint8_t (channelType) & 0x80) == 0; }
        bool operator== (const Open& other) const noexcept
        {
            return channelType == other.channelType && priority == other.priority
                && reliabilityParameter == other.reliabilityParameter && label == other.label && protocol == other.protocol;
        }
    };

    /** Fails when the label or protocol is longer than 65535 bytes. */
    static std::optional<std::vector<uint8_t>> encodeOpen (const Open&);
    static std::vector<uint8_t> encodeAck();

    /** Exactly one well-formed DATA_CHANNEL_OPEN: a known channel type, label and
        protocol that fill the rest of the message and are valid UTF-8. */
    static bool decodeOpen (const uint8_t* bytes, size_t size, Open& out);
    static bool isAck (const uint8_t* bytes, size_t size) noexcept;
};

bool isValidUtf8 (const uint8_t* bytes, size_t size) noexcept;
} // namespace rtc::impl
