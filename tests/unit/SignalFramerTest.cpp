/*
 * Checks the framing of signalling messages on a byte stream, and the rewriting of a dial address
 * that belongs to this machine. Bytes are appended in pieces of any size, parse turns the complete
 * frames into messages, and takeNext hands them out in order. An incomplete frame is simply kept
 * until more bytes arrive, but a wrong one breaks the framer for good. The tests build frames with
 * the real encoder, or by hand where the encoder would not produce the bytes needed.
 */
#include <engine/lan/SignalFramer.h>
#include <engine/lan/SignalListener.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
// Copies the bytes out, because the encoded block is gone once the function returns.
std::vector<uint8_t> frameBytes (const SignalMessage& message)
{
    const auto block = encodeSignalFrame (message);
    const auto* data = static_cast<const uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

/** A frame written by hand, so that lengths and bytes can lie. */
std::vector<uint8_t> rawFrame (uint8_t kind, const std::vector<uint8_t>& text, const std::vector<uint8_t>& shortField,
                               uint8_t version = 1)
{
    std::vector<uint8_t> bytes { 'G', 'K', 'S', version, kind };
    const auto appendField = [&bytes] (const std::vector<uint8_t>& field) {
        const auto size = uint32_t (field.size());
        // Writes the length as four bytes, lowest first: 257 becomes 01 01 00 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back (uint8_t (size >> (8 * i)));
        bytes.insert (bytes.end(), field.begin(), field.end());
    };
    appendField (text);
    appendField (shortField);
    return bytes;
}

// Empties the queue, so a later call returns just the messages parsed since then.
std::vector<SignalMessage> takeAll (SignalFramer& framer)
{
    std::vector<SignalMessage> messages;
    SignalMessage message;
    while (framer.takeNext (message))
        messages.push_back (message);
    return messages;
}

bool parses (const std::vector<uint8_t>& bytes)
{
    SignalFramer framer;
    framer.append (bytes.data(), bytes.size());
    // parse also succeeds on an incomplete frame, so the count is needed to show that exactly one
    // message came out. It has to run before takeAll, which delivers what parse has found.
    return framer.parse() && takeAll (framer).size() == 1;
}
} // namespace

TEST (SignalFramer, AFrameSplitAtAnyByteIsParsedOnceCompleteAndFramesKeepTheirOrder)
{
    const SignalMessage candidate { SignalMessage::candidate, "candidate:1 1 UDP 2122 10.0.0.2 5000 typ host", "0" };
    const auto one = frameBytes (candidate);
    const auto two = frameBytes ({ SignalMessage::hello, juce::CharPointer_UTF8 ("Zo\xc3\xab"), {} });

    // Runs from nothing to the whole frame in the first piece, both ends included.
    for (size_t split = 0; split <= one.size(); ++split)
    {
        SignalFramer framer;
        framer.append (one.data(), split);
        ASSERT_TRUE (framer.parse());
        // Messages taken here are gone from the queue. At the last split the candidate is
        // therefore delivered in this round and leaves only the hello for the next; at the other
        // splits both come later.
        EXPECT_EQ (takeAll (framer).size(), split == one.size() ? 1u : 0u) << split;
        framer.append (one.data() + split, one.size() - split);
        framer.append (two.data(), two.size());
        ASSERT_TRUE (framer.parse());
        const auto messages = takeAll (framer);
        ASSERT_EQ (messages.size(), split == one.size() ? 1u : 2u) << split;
        EXPECT_EQ (messages.back().text, juce::String (juce::CharPointer_UTF8 ("Zo\xc3\xab")));
        if (messages.size() == 2)
        {
            EXPECT_EQ (messages[0].kind, SignalMessage::candidate);
            EXPECT_EQ (messages[0].text, candidate.text);
            EXPECT_EQ (messages[0].shortField, "0");
        }
        // Nothing may be left over after two whole frames, or the next frame would be read from
        // the wrong place.
        EXPECT_EQ (framer.bufferedBytes(), 0u);
    }
}

TEST (SignalFramer, LimitsKindsVersionAndTextDecideWhatBreaksTheSession)
{
    const std::vector<uint8_t> longestText (65536, 'v'), longestShort (256, 'm');
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // Text may have 65536 bytes and the short field 256, and one byte more breaks the session. The
    // byte FF cannot occur in UTF-8, and ED A0 80 would be the surrogate U+D800. An empty decline
    // is accepted, so empty fields are not a fault in themselves.
    const std::vector<Case> cases {
        { "longest fields", rawFrame (2, longestText, longestShort), true },
        { "text one over", rawFrame (2, std::vector<uint8_t> (65537, 'v'), {}), false },
        { "short field one over", rawFrame (4, {}, std::vector<uint8_t> (257, 'm')), false },
        { "kind 0", rawFrame (0, {}, {}), false },
        { "kind 6", rawFrame (6, {}, {}), false },
        { "kind 200", rawFrame (200, {}, {}), false },
        { "version 2", rawFrame (5, {}, {}, 2), false },
        { "text not UTF-8", rawFrame (1, { 'A', 0xFF }, {}), false },
        { "short field not UTF-8", rawFrame (4, { 'c' }, { 0xED, 0xA0, 0x80 }), false },
        { "empty decline", rawFrame (5, {}, {}), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parses (c.bytes), c.accepted) << c.what;

    // Starts from the frame accepted above as "empty decline", so the first byte is the single
    // difference.
    auto wrongMagic = rawFrame (5, {}, {});
    wrongMagic[0] = 'X';
    EXPECT_FALSE (parses (wrongMagic));
}

TEST (SignalFramer, AValidFrameFollowedByGarbageIsNotDeliveredAndTheFramerStaysBroken)
{
    auto bytes = frameBytes ({ SignalMessage::offer, "v=0", {} });
    // The garbage does not begin with the frame's magic bytes, so it is wrong at once and not just
    // incomplete.
    bytes.insert (bytes.end(), { 'N', 'O', 'P', 'E', 1, 0, 0, 0, 0 });

    SignalFramer framer;
    framer.append (bytes.data(), bytes.size());
    EXPECT_FALSE (framer.parse());
    // The offer before the garbage was valid but is held back: a caller gets nothing from a batch
    // in which parse failed.
    EXPECT_TRUE (takeAll (framer).empty());

    const auto good = frameBytes ({ SignalMessage::decline, {}, {} });
    // The framer does not look for a new frame start after an error. Even a good frame no longer
    // helps, so a caller has to give up this framer.
    framer.append (good.data(), good.size());
    EXPECT_FALSE (framer.parse());
    EXPECT_TRUE (framer.isBroken());
}

TEST (SignalFramer, OverlongFieldsAreSentCutOnACharacterBoundary)
{
    const auto ascii = juce::String::repeatedString ("s", 70000);
    const auto euros = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x82\xac"), 22000); // 66000 bytes
    const auto notes = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x99\xaa"), 100);  // 300 bytes

    // The cut falls after the last character that fits whole. 65536 / 3 leaves room for 21845 euro
    // signs, which is 65535 bytes, and 256 / 3 for 85 notes, which is 255 bytes. ASCII text fills
    // its 65536 bytes completely.
    for (const auto& [text, shortField, textBytes, shortBytes] :
         { std::tuple { ascii, juce::String ("0"), 65536u, 1u }, std::tuple { euros, notes, 65535u, 255u } })
    {
        const auto bytes = frameBytes ({ SignalMessage::candidate, text, shortField });
        // A frame has 13 bytes besides its fields: three of magic, version, kind, and two lengths
        // of four bytes.
        EXPECT_EQ (bytes.size(), 13u + textBytes + shortBytes);

        SignalFramer framer;
        framer.append (bytes.data(), bytes.size());
        ASSERT_TRUE (framer.parse()) << "the receiver must not refuse what we cut";
        const auto messages = takeAll (framer);
        ASSERT_EQ (messages.size(), 1u);
        // What arrives must be the beginning of what was sent; the size check above already fixes
        // how much of it.
        EXPECT_TRUE (text.startsWith (messages[0].text));
        EXPECT_TRUE (shortField.startsWith (messages[0].shortField));
    }
}

TEST (LanDialHost, OwnAddressesBecomeLoopbackAndEverythingElseStays)
{
    const juce::Array<juce::IPAddress> own { juce::IPAddress ("192.168.1.20"), juce::IPAddress ("10.0.0.5") };
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "192.168.1.20", "127.0.0.1" }, { "10.0.0.5", "127.0.0.1" }, { "10.0.0.6", "10.0.0.6" },
        { "localhost", "localhost" },    { "::1", "::1" },            { "127.0.0.1", "127.0.0.1" },
        { "", "" },
    };
    for (const auto& [host, expected] : cases)
        EXPECT_EQ (normaliseLanDialHost (host, own), expected) << host;
}
