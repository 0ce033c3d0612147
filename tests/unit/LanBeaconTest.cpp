/*
 * Checks the 96-byte discovery datagram in both directions, and the choice of network interfaces
 * to send it on. A sample beacon is encoded to bytes, which are compared, altered or given a raw
 * name field, and then decoded as a receiver with a fixed identity of its own would do. Names are
 * limited twice: by bytes when sent, by code points and permitted characters when received.
 */
#include <engine/lan/BeaconSocket.h>
#include <engine/lan/LanBeacon.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
// The receiver's own nonce and id, which decoding needs to recognise its own broadcasts. The
// sample beacon must differ from both or it would be dropped.
constexpr uint32_t ownNonce = 0x0BADF00D;
const LanInstanceId ownId { 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9 };

// Every byte of the id, nonce and port has a different value from its neighbours, so swapped or
// shifted bytes show up in the layout test.
LanBeacon sampleBeacon (const juce::String& name = "Ada")
{
    LanBeacon beacon;
    for (uint8_t i = 0; i < 16; ++i)
        beacon.instanceId[i] = uint8_t (0xA0 + i);
    beacon.nonce = 0x11223344;
    beacon.port = 0xBEEF;
    beacon.name = name;
    return beacon;
}

std::vector<uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

std::optional<LanBeacon> decoded (const std::vector<uint8_t>& bytes)
{
    return decodeLanBeacon (bytes.data(), bytes.size(), ownNonce, ownId);
}

/** A valid beacon whose name field holds exactly these bytes. */
std::vector<uint8_t> beaconWithNameBytes (const std::vector<uint8_t>& name)
{
    // Writes past the encoder's own name handling, which would cut or repair the bytes under test.
    // The field starts at 32 and is 64 bytes long, so the limit keeps the copy inside the 96-byte
    // datagram. Shorter names leave zeros behind them.
    auto bytes = bytesOf (encodeLanBeacon (sampleBeacon ("")));
    std::copy_n (name.begin(), std::min<size_t> (name.size(), 64), bytes.begin() + 32);
    return bytes;
}
} // namespace

TEST (LanBeacon, LaysOutEveryFieldLittleEndianWithZerosElsewhere)
{
    const auto bytes = bytesOf (encodeLanBeacon (sampleBeacon()));
    ASSERT_EQ (bytes.size(), 96u);

    // Starting from zeros also checks the unused bytes: 7, 28 to 31, and the rest of the name
    // field.
    std::vector<uint8_t> expected (96, 0);
    std::memcpy (expected.data(), "GKLB", 4);
    expected[4] = 1;
    // The low byte goes first, so port 0xBEEF is sent as EF BE. The nonce below follows the same
    // order.
    expected[5] = 0xEF;
    expected[6] = 0xBE;
    for (uint8_t i = 0; i < 16; ++i)
        expected[8 + i] = uint8_t (0xA0 + i);
    expected[24] = 0x44;
    expected[25] = 0x33;
    expected[26] = 0x22;
    expected[27] = 0x11;
    std::memcpy (expected.data() + 32, "Ada", 3);
    EXPECT_EQ (bytes, expected);

    const auto back = decoded (bytes);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->instanceId, sampleBeacon().instanceId);
    EXPECT_EQ (back->nonce, 0x11223344u);
    EXPECT_EQ (back->port, 0xBEEF);
    EXPECT_EQ (back->name, "Ada");
}

TEST (LanBeacon, TheSentNameIsCutTo63BytesOnACharacterBoundary)
{
    struct Case
    {
        juce::String name;
        size_t sentBytes;
    };
    // Only whole characters are sent, so the length is the largest multiple of the character size
    // up to 63: 31 times 2 is 62, 21 times 3 is 63, and 15 times 4 is 60.
    const std::vector<Case> cases {
        { juce::String::repeatedString ("a", 70), 63 },
        { juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 40), 62 },     // é: two bytes each
        { juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x82\xac"), 30), 63 }, // €: three bytes each
        { juce::String::repeatedString (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb9"), 20), 60 },
    };
    for (const auto& c : cases)
    {
        const auto bytes = bytesOf (encodeLanBeacon (sampleBeacon (c.name)));
        const auto* field = bytes.data() + 32;
        // The 64th byte of the field stays zero even for the longest name, which is what lets
        // strlen stop inside the field.
        EXPECT_EQ (std::strlen (reinterpret_cast<const char*> (field)), c.sentBytes) << c.name;

        const auto back = decoded (bytes);
        ASSERT_TRUE (back.has_value()) << "a receiver must not drop a cut name: " << c.name;
        // Only a prefix can be expected, because the receiver shortens further: 63 sent letters
        // come back as 31.
        EXPECT_TRUE (c.name.startsWith (back->name));
    }
}

TEST (LanBeacon, DatagramsNotToActOnAreDropped)
{
    const auto valid = bytesOf (encodeLanBeacon (sampleBeacon()));
    // Each call changes a fresh copy, so a case differs from the valid datagram in one respect
    // only.
    const auto with = [&valid] (std::function<void (std::vector<uint8_t>&)> change) {
        auto bytes = valid;
        change (bytes);
        return bytes;
    };
    // The length must match exactly in both directions. In the first bad name 0xC3 announces a
    // second byte that 0x28 cannot be; the whole beacon is dropped then, not just its name.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases {
        { "95 bytes", with ([] (auto& b) { b.pop_back(); }) },
        { "97 bytes", with ([] (auto& b) { b.push_back (0); }) },
        { "version 2", with ([] (auto& b) { b[4] = 2; }) },
        { "foreign magic", with ([] (auto& b) { b[3] = 'X'; }) },
        { "own nonce", with ([] (auto& b) { std::memcpy (b.data() + 24, &ownNonce, 4); }) },
        { "all-zero id", with ([] (auto& b) { std::memset (b.data() + 8, 0, 16); }) },
        { "own id", with ([] (auto& b) { std::memcpy (b.data() + 8, ownId.data(), 16); }) },
        { "name not UTF-8", beaconWithNameBytes ({ 'A', 0xC3, 0x28 }) },
        { "name an overlong form", beaconWithNameBytes ({ 0xC0, 0xAF }) },
    };
    // If the unchanged datagram were refused, all the cases below would pass for the wrong reason.
    ASSERT_TRUE (decoded (valid).has_value());
    for (const auto& [what, bytes] : cases)
        EXPECT_FALSE (decoded (bytes).has_value()) << what;
}

TEST (LanBeacon, TheKeptNameHasAtMost31CodePointsAndNoControlOrDirectionCharacters)
{
    // The marker text keeps a dropped beacon apart from an accepted one whose name is empty, which
    // the first check needs.
    const auto nameOf = [] (const std::vector<uint8_t>& field) {
        const auto beacon = decoded (beaconWithNameBytes (field));
        return beacon ? beacon->name : juce::String ("<dropped>");
    };
    const auto utf8 = [] (const char* text) {
        return std::vector<uint8_t> (text, text + std::strlen (text));
    };

    EXPECT_EQ (nameOf ({}), "");
    EXPECT_EQ (nameOf (utf8 ("Bea\tTrix\x7f")), "BeaTrix");
    EXPECT_EQ (nameOf (utf8 ("Bea\xe2\x80\xaexirt")), "Beaxirt") << "a right-to-left override would disguise the name";
    // Nothing ends the name within the field here, so reading has to stop at the field's length
    // before the cut to 31.
    EXPECT_EQ (nameOf (std::vector<uint8_t> (64, 'z')), juce::String::repeatedString ("z", 31)) << "a field without a zero";
    EXPECT_EQ (nameOf (utf8 ("\xc3\x85sa \xe2\x99\xaa")), juce::String (juce::CharPointer_UTF8 ("\xc3\x85sa \xe2\x99\xaa")));
}

TEST (LanBeaconInterfaces, LoopbackAndEmptyAddressesGoAndCarrierGradeNatComesLast)
{
    juce::Array<juce::IPAddress> addresses;
    for (const char* text : { "100.64.0.7", "127.0.0.1", "192.168.1.20", "0.0.0.0", "100.127.255.1", "100.128.0.1", "10.0.0.5" })
        addresses.add (juce::IPAddress (juce::String (text)));
    addresses.add (juce::IPAddress ("::1"));

    std::vector<juce::String> chosen;
    for (const auto& address : chooseBeaconInterfaces (addresses))
        chosen.push_back (address.toString());
    EXPECT_EQ (chosen, (std::vector<juce::String> { "192.168.1.20", "100.128.0.1", "10.0.0.5", "100.64.0.7", "100.127.255.1" }));
}
