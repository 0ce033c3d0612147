/*
 * Pins down the byte layout of data channel open and ack messages, and the inputs the codec must
 * turn away. One hand-written open message, chatOpen, is the expected encoder output, the decoder
 * input and the base for nearly all of the malformed cases. The tests share nothing but that
 * constant, so they can run in any order.
 */
#include <rtc/Dcep.h>

#include <gtest/gtest.h>

#include <memory>

using namespace rtc::impl;

namespace
{
using Bytes = std::vector<uint8_t>;

// Decodes from an exactly sized heap copy, so that the address sanitizer reports any read past the end.
bool decodeExact (const Bytes& bytes, Dcep::Open& out)
{
    std::unique_ptr<uint8_t[]> copy (new uint8_t[bytes.size()]);
    std::copy (bytes.begin(), bytes.end(), copy.get());
    return Dcep::decodeOpen (copy.get(), bytes.size(), out);
}

// The open message of a reliable, ordered channel labelled "chat" with protocol "v1".
const Bytes chatOpen {
    0x03,                   // DATA_CHANNEL_OPEN
    0x00,                   // reliable, ordered
    0x01, 0x00,             // priority 256
    0x00, 0x00, 0x00, 0x00, // reliability parameter
    0x00, 0x04,             // label length
    0x00, 0x02,             // protocol length
    'c', 'h', 'a', 't', 'v', '1',
};
} // namespace

TEST (RtcDcep, OpenMessageHasTheWireLayoutOfTheEstablishmentProtocol)
{
    // The channel type and reliability parameter are left unset, so this also fixes their
    // defaults: both must encode as zero.
    Dcep::Open open;
    open.priority = 256;
    open.label = "chat";
    open.protocol = "v1";
    EXPECT_EQ (Dcep::encodeOpen (open), chatOpen);

    Dcep::Open decoded;
    ASSERT_TRUE (decodeExact (chatOpen, decoded));
    EXPECT_EQ (decoded, open);
    EXPECT_TRUE (decoded.isOrdered());
}

TEST (RtcDcep, EveryChannelTypeAndEmptyNamesRoundTrip)
{
    for (auto type : { Dcep::ChannelType::Reliable, Dcep::ChannelType::ReliableUnordered,
                       Dcep::ChannelType::PartialReliableRexmit, Dcep::ChannelType::PartialReliableRexmitUnordered,
                       Dcep::ChannelType::PartialReliableTimed, Dcep::ChannelType::PartialReliableTimedUnordered })
    {
        Dcep::Open open;
        open.channelType = type;
        open.reliabilityParameter = 0xA1B2C3D4;
        // The non-empty label is four characters but six bytes, so a length field that counted
        // characters would lose the last two bytes.
        open.label = type == Dcep::ChannelType::Reliable ? "" : "gr\xC3\xBC\xC3\x9F";
        const auto bytes = Dcep::encodeOpen (open);
        ASSERT_TRUE (bytes);

        Dcep::Open decoded;
        ASSERT_TRUE (decodeExact (*bytes, decoded));
        EXPECT_EQ (decoded, open);
        // The top bit of the channel type byte marks an unordered channel.
        EXPECT_EQ (decoded.isOrdered(), (uint8_t (type) & 0x80) == 0);
    }
}

TEST (RtcDcep, RefusesMalformedOpenMessages)
{
    const auto with = [] (Bytes bytes, size_t at, uint8_t value) { bytes[at] = value; return bytes; };
    const auto shortened = [] (Bytes bytes, size_t by) { bytes.resize (bytes.size() - by); return bytes; };
    auto longer = chatOpen;
    longer.push_back (0);

    // The header is 12 bytes, with the label length at offsets 8 and 9 and the label from offset
    // 12. Setting byte 9 to 5 claims 5 + 2 = 7 name bytes where 6 follow, and 0xFF at byte 8
    // claims a label of 0xFF04 = 65284. The two lengths must account for the whole message, so one
    // spare byte is refused too.
    const std::pair<const char*, Bytes> cases[] {
        { "empty", {} },
        { "header only part", Bytes (chatOpen.begin(), chatOpen.begin() + 11) },
        { "ack type", with (chatOpen, 0, 0x02) },
        { "unknown type", with (chatOpen, 0, 0x04) },
        { "unknown channel type", with (chatOpen, 1, 0x03) },
        { "label runs past the end", with (chatOpen, 9, 0x05) },
        { "protocol runs past the end", shortened (chatOpen, 1) },
        { "trailing byte", longer },
        { "label length near 64 KiB", with (chatOpen, 8, 0xFF) },
        { "invalid UTF-8 label", with (chatOpen, 12, 0xC3) },
        { "overlong UTF-8 encoding", with (with (chatOpen, 12, 0xC0), 13, 0x80) },
        { "UTF-16 surrogate", with (with (with (chatOpen, 12, 0xED), 13, 0xA0), 14, 0x80) },
    };
    for (const auto& [what, bytes] : cases)
    {
        Dcep::Open decoded;
        // A marker value shows that a refused message does not leave half a result in the caller's
        // object.
        decoded.label = "untouched";
        EXPECT_FALSE (decodeExact (bytes, decoded)) << what;
        EXPECT_EQ (decoded.label, "untouched") << what;
    }
    // Twelve is the full header size, so a check on the length alone would let this null pointer
    // through.
    EXPECT_FALSE (Dcep::decodeOpen (nullptr, 12, *std::make_unique<Dcep::Open>()));
}

TEST (RtcDcep, AckIsExactlyOneByte)
{
    EXPECT_EQ (Dcep::encodeAck(), Bytes { 0x02 });
    const Bytes ack { 0x02 };
    const Bytes longAck { 0x02, 0x00 };
    const Bytes open { 0x03 };
    EXPECT_TRUE (Dcep::isAck (ack.data(), ack.size()));
    EXPECT_FALSE (Dcep::isAck (longAck.data(), longAck.size()));
    EXPECT_FALSE (Dcep::isAck (open.data(), open.size()));
    EXPECT_FALSE (Dcep::isAck (nullptr, 0));
}

TEST (RtcDcep, RefusesNamesThatDoNotFitALengthField)
{
    Dcep::Open open;
    // 65535 is the largest value a two-byte length holds; 65536 would wrap to 0.
    open.label.assign (65536, 'x');
    EXPECT_FALSE (Dcep::encodeOpen (open));
    open.label.assign (65535, 'x');
    EXPECT_TRUE (Dcep::encodeOpen (open));
}
