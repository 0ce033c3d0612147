/*
 * Fixes the byte layout of the peer identity record and what its decoder accepts. Encoding is
 * compared with literal bytes once and otherwise checked by decoding its own output, while
 * hand-built records probe the decoder's limits. Both lengths are 16-bit with the low byte first,
 * and the decoder reports failure through its return value.
 */
#include <engine/chunks/WireProtocol.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using gantrook::rewrite::engine::WireProtocol;

juce::MemoryBlock bytes (const std::vector<uint8_t>& values)
{
    return juce::MemoryBlock (values.data(), values.size());
}

TEST (PeerIdentityRecord, TheLayoutIsTypeVersionThenTwoLengthPrefixedTexts)
{
    const auto record = WireProtocol::encodePeerIdentity ("Ada", "0.98.5");
    EXPECT_EQ (record, bytes ({ 2, 2, 3, 0, 'A', 'd', 'a', 6, 0, '0', '.', '9', '8', '.', '5' }));
}

TEST (PeerIdentityRecord, TheNameIsCutTo64CharactersAndTheVersionTo64BytesAtCharacterBoundaries)
{
    // Two bytes per character tell a cut by characters from a cut by bytes: 64 of these take 128
    // bytes, and all 64 must survive.
    const auto longName = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 100); // é
    const auto longVersion = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x82\xac"), 30); // €, 3 bytes

    juce::String name, version;
    const auto record = WireProtocol::encodePeerIdentity (longName, longVersion);
    ASSERT_TRUE (WireProtocol::decodePeerIdentity (record.getData(), record.getSize(), name, version));
    EXPECT_EQ (name, longName.substring (0, 64));
    EXPECT_EQ (version.length(), 21) << "21 euro signs are 63 bytes; a 22nd would pass 64";
}

TEST (PeerIdentityRecord, DecodingRefusesWhatDoesNotFollowTheLayout)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> record;
        bool accepted;
    };
    // The length bytes 0, 1 mean 0 + 1 * 256 = 256; setting the low byte to 1 below makes 257.
    std::vector<uint8_t> nameAtLimit { 2, 2, 0, 1 };
    nameAtLimit.insert (nameAtLimit.end(), 256, 'x');
    auto nameOverLimit = nameAtLimit;
    nameOverLimit[2] = 1; // 257
    nameOverLimit.push_back ('x');

    // The version may be missing altogether, but once a byte of its length is there, the whole
    // field must follow. In the UTF-8 case, 0xc3 needs a continuation byte and 0x28 is not one.
    const std::vector<Case> cases {
        { "no version", { 2, 2, 1, 0, 'B' }, true },
        { "empty name", { 2, 2, 0, 0, 0, 0 }, true },
        { "name at its limit", nameAtLimit, true },
        { "name over its limit", nameOverLimit, false },
        { "wrong type", { 3, 2, 1, 0, 'B' }, false },
        { "wrong version", { 2, 1, 1, 0, 'B' }, false },
        { "name cut short", { 2, 2, 5, 0, 'B' }, false },
        { "half a version length", { 2, 2, 1, 0, 'B', 1 }, false },
        { "version cut short", { 2, 2, 1, 0, 'B', 3, 0, '1' }, false },
        { "version over its limit", { 2, 2, 1, 0, 'B', 65, 0 }, false },
        { "not UTF-8", { 2, 2, 2, 0, 0xc3, 0x28 }, false },
        { "header only", { 2, 2 }, false },
    };

    for (const auto& c : cases)
    {
        // The preset text shows whether a refused record wrote to the name. Some records fail only
        // at the version, after a valid name, so the name may not be handed out before the whole
        // record has been checked.
        juce::String name = "unchanged", version = "unchanged";
        EXPECT_EQ (WireProtocol::decodePeerIdentity (c.record.data(), c.record.size(), name, version), c.accepted) << c.what;
        if (! c.accepted)
            EXPECT_EQ (name, "unchanged") << c.what;
    }
}

TEST (PeerIdentityRecord, ControlAndBidirectionalCharactersAreDroppedOnDecoding)
{
    const auto record = WireProtocol::encodePeerIdentity (juce::CharPointer_UTF8 ("A\r\nB\tC\x7f" "D\xe2\x80\xae" "E"), "1.0\r\n");
    juce::String name, version;
    ASSERT_TRUE (WireProtocol::decodePeerIdentity (record.getData(), record.getSize(), name, version));
    EXPECT_EQ (name, "ABCDE");
    EXPECT_EQ (version, "1.0");
}
} // namespace
