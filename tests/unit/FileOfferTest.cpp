/*
 * Covers the path of a file offer between peers: its name is sanitised, the offer is encoded into
 * a record, and the receiver decodes it and refuses what breaks a rule. The rules are linked,
 * because the decoder rejects any name the sanitiser would still change, so encoder and decoder
 * must use the same sanitising. Part counts are derived from sizes, and stream ids are picked from
 * 1 to 65535 with no id given out twice while in use.
 */
#include <engine/hub/FileNames.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/hub/FileOffer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
FileOffer validOffer (const juce::String& name = "mix.wav")
{
    FileOffer offer;
    offer.id = 7;
    // One byte more than a full part of 131072, so two parts are needed and the last holds a
    // single byte. Size and parts agree, which lets a test break one field at a time.
    offer.size = 131073;
    offer.parts = 2;
    offer.contentHash = 0x1122334455667788ull;
    offer.name = name;
    return offer;
}

std::vector<uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const uint8_t*> (block.getData());
    return { p, p + block.getSize() };
}

/** A record with the name's bytes given raw, so a test can plant what an encoder never writes. */
std::vector<uint8_t> recordWithName (const FileOffer& offer, const std::string& rawName)
{
    auto record = bytesOf (encodeFileOffer (offer));
    // Cuts off the name the encoder wrote, leaving the fixed header.
    record.resize (FileOffer::recordHeaderBytes);
    // Bytes 24 and 25 hold the name length, low byte first; a name of 256 bytes gives 0 and 1.
    // They must match the raw name, or the record would be refused for its length and not for the
    // planted bytes.
    record[24] = (uint8_t) (rawName.size() & 0xFF);
    record[25] = (uint8_t) (rawName.size() >> 8);
    record.insert (record.end(), rawName.begin(), rawName.end());
    return record;
}
} // namespace

TEST (FileNameSanitiser, MakesEveryPeerNameSafe)
{
    struct Case
    {
        const char* what;
        juce::String in;
        juce::String out;
    };
    const juce::String longAscii = juce::String::repeatedString ("a", 300);
    // 254 letters plus the dot make 255 bytes, so the cut falls just behind the dot. The trailing
    // dot must then be removed as well, leaving 254.
    const juce::String cutLeavesDot = juce::String::repeatedString ("b", 254) + ". tail";
    // 200 characters take 400 bytes. 127 of them fill 254, and a 128th would end at byte 256, so
    // the cut stays at 127 whole characters.
    const juce::String longWide = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 200); // é, 2 bytes each

    // Separators are removed and not replaced, so "../../etc/passwd" becomes one word. Names with
    // nothing usable left, or with malformed UTF-8, become "file". Some literals are split in two
    // because a hex escape would otherwise swallow a following letter such as b.
    const std::vector<Case> cases {
        { "device name with extension", "con.txt", "_con.txt" },
        { "numbered device name", "lpt9", "_lpt9" },
        { "COM0 is no device", "COM0", "COM0" },
        { "COM10 is no device", "COM10", "COM10" },
        { "runs of dots", "..a..b..", "a.b" },
        { "shell characters", "a<b>:c?.txt", "abc.txt" },
        { "only dots and spaces", " . .. . ", "file" },
        { "parent folder", "..", "file" },
        { "climbing path", "../../etc/passwd", "etcpasswd" },
        { "backslash path", "..\\..\\boot.ini", "boot.ini" },
        { "absolute path", "/etc/shadow", "etcshadow" },
        { "hidden file", ".bashrc", "bashrc" },
        { "control characters", juce::String ("a") + juce::String::charToString (1) + "b\tc\r\n" + juce::String::charToString (127),
          "abc" },
        { "empty", "", "file" },
        { "malformed UTF-8", juce::String (juce::CharPointer_UTF8 ("ab\xe2\x80")), "file" },
        { "overlong ascii", longAscii, longAscii.substring (0, 255) },
        { "cut leaves a trailing dot", cutLeavesDot, juce::String::repeatedString ("b", 254) },
        { "overlong two-byte characters cut on a boundary", longWide, longWide.substring (0, 127) },
        { "right-to-left override", juce::String::fromUTF8 ("\xe2\x80\xae" "gnp.exe"), "gnp.exe" },
        { "isolates, marks and zero-width characters", juce::String::fromUTF8 ("a\xe2\x81\xa6" "b\xe2\x80\x8f" "c\xe2\x80\x8b.wav\xef\xbb\xbf"),
          "abc.wav" },
        { "line and paragraph separators", juce::String::fromUTF8 ("take\xe2\x80\xa8" "2\xe2\x80\xa9.wav"), "take2.wav" },
        { "other spaces become one plain space", juce::String::fromUTF8 ("mix\xc2\xa0\xe2\x80\x83 final.wav"), "mix final.wav" },
        { "plain name is kept", juce::String::fromUTF8 ("Strophe \xe2\x80\x93 final.wav"),
          juce::String::fromUTF8 ("Strophe \xe2\x80\x93 final.wav") },
    };

    for (const auto& c : cases)
    {
        const auto out = sanitiseFileName (c.in);
        EXPECT_EQ (out, c.out) << c.what;
        // The limit counts UTF-8 bytes, not characters.
        EXPECT_LE (out.getNumBytesAsUTF8(), (size_t) 255) << c.what;
        // A second pass must change nothing: the decoder refuses names the sanitiser would alter,
        // so an unstable result would make it refuse what the encoder itself wrote.
        EXPECT_EQ (sanitiseFileName (out), out) << c.what << ": a second pass changes it";
    }
}

TEST (FileNameSanitiser, SharedFileNeverLeavesItsFolder)
{
    const juce::File folder ("/tmp/session/files/2_3");
    // JUCE's getChildFile returns an absolute path as it is instead of placing it below the
    // folder, which makes "/abs" and the "~" names worth testing. For "" and "." the result must
    // still be a file inside the folder, not the folder itself.
    const std::vector<juce::String> names { "..", "../x", "/abs", "~", "~root", "~/.ssh/authorized_keys", "a/../../b", ".", "" };

    for (const auto& name : names)
    {
        const auto file = sharedFileIn (folder, name);
        EXPECT_EQ (file.getParentDirectory(), folder) << name;
        EXPECT_TRUE (file.isAChildOf (folder)) << name;
    }
}

TEST (FileOfferRecord, RoundTripsAndHasTheDocumentedLayout)
{
    const auto offer = validOffer ("abc");
    const auto record = bytesOf (encodeFileOffer (offer));

    // 26 header bytes plus the 3 of "abc".
    ASSERT_EQ (record.size(), (size_t) 29);
    // Byte 0 is the record type, byte 1 the version, byte 2 the low byte of the stream id and byte
    // 24 the low byte of the name length.
    EXPECT_EQ (record[0], 13);
    EXPECT_EQ (record[1], 2);
    EXPECT_EQ (record[2], 7);
    EXPECT_EQ (record[24], 3);

    FileOffer decoded;
    ASSERT_TRUE (WireProtocol::decodeFileOffer (record.data(), record.size(), decoded));
    EXPECT_EQ (decoded, offer);
}

TEST (FileOfferRecord, EncoderSanitisesTheName)
{
    auto offer = validOffer ("../evil.txt");
    const auto record = bytesOf (encodeFileOffer (offer));
    FileOffer decoded;
    ASSERT_TRUE (WireProtocol::decodeFileOffer (record.data(), record.size(), decoded));
    EXPECT_EQ (decoded.name, "evil.txt");
}

TEST (FileOfferRecord, RefusesWhatAPeerMustNotSend)
{
    const auto good = validOffer();
    const auto goodRecord = bytesOf (encodeFileOffer (good));

    struct Case
    {
        const char* what;
        std::vector<uint8_t> record;
    };
    std::vector<Case> cases;

    auto cutShort = goodRecord;
    cutShort.pop_back();
    cases.push_back ({ "cut short", cutShort });
    auto trailing = goodRecord;
    trailing.push_back ('x');
    cases.push_back ({ "bytes after the name", trailing });
    cases.push_back ({ "header only", std::vector<uint8_t> (goodRecord.begin(), goodRecord.begin() + 25) });
    auto wrongType = goodRecord;
    wrongType[0] = 12;
    cases.push_back ({ "wrong type", wrongType });
    auto wrongVersion = goodRecord;
    wrongVersion[1] = 3;
    cases.push_back ({ "wrong version", wrongVersion });
    // The explicit length keeps the bytes behind the NUL, where a plain literal would stop at "a".
    cases.push_back ({ "NUL in the name", recordWithName (good, std::string ("a\0b", 3)) });
    cases.push_back ({ "invalid UTF-8", recordWithName (good, "a\xff.txt") });
    // The bytes c0 af spell a slash in two bytes where UTF-8 allows only one, so the name must
    // fail as malformed.
    cases.push_back ({ "overlong UTF-8 slash", recordWithName (good, "a\xc0\xaf" "b") });
    cases.push_back ({ "name the sanitiser would change", recordWithName (good, "../x") });
    cases.push_back ({ "a name that reads backwards", recordWithName (good, "\xe2\x80\xae" "gnp.exe") });
    cases.push_back ({ "a line separator in the name", recordWithName (good, "a\xe2\x80\xa8" "b.wav") });
    cases.push_back ({ "empty name", recordWithName (good, "") });
    cases.push_back ({ "name over 255 bytes", recordWithName (good, std::string (256, 'n')) });

    const auto withOffer = [] (auto change)
    {
        auto offer = validOffer();
        change (offer);
        return bytesOf (encodeFileOffer (offer));
    };
    cases.push_back ({ "stream id 0", withOffer ([] (FileOffer& o) { o.id = 0; }) });
    // The part count is changed along with the size so that the two still agree and the size alone
    // is the reason for refusal. The next two cases do the same.
    cases.push_back ({ "size 0", withOffer ([] (FileOffer& o) { o.size = 0; o.parts = 0; }) });
    cases.push_back ({ "size over the cap", withOffer ([] (FileOffer& o) { o.size = FileOffer::maxBytes + 1; o.parts = 2049; }) });
    cases.push_back ({ "negative size", withOffer ([] (FileOffer& o) { o.size = -131072; o.parts = -1; }) });
    // 131073 bytes need exactly two parts, so both one and three are wrong.
    cases.push_back ({ "parts lie low", withOffer ([] (FileOffer& o) { o.parts = 1; }) });
    cases.push_back ({ "parts lie high", withOffer ([] (FileOffer& o) { o.parts = 3; }) });

    for (const auto& c : cases)
    {
        auto untouched = validOffer ("keep.me");
        EXPECT_FALSE (WireProtocol::decodeFileOffer (c.record.data(), c.record.size(), untouched)) << c.what;
        // A refused record must leave the caller's offer as it was, with no field half written.
        EXPECT_EQ (untouched, validOffer ("keep.me")) << c.what;
    }
}

TEST (FileOfferValidity, PartCountFollowsTheSize)
{
    struct Case
    {
        int64_t size;
        int32_t parts;
        int64_t lastPart;
    };
    // The count is rounded up: 131072 bytes fill one part, and one byte more opens a second of
    // length 1. The largest size, 268435456, is 2048 full parts.
    for (const auto& c : { Case { 1, 1, 1 }, Case { 131072, 1, 131072 }, Case { 131073, 2, 1 }, Case { 268435456, 2048, 131072 } })
    {
        auto offer = validOffer();
        offer.size = c.size;
        offer.parts = FileOffer::partsFor (c.size);
        EXPECT_EQ (offer.parts, c.parts) << c.size;
        EXPECT_TRUE (offer.isValid()) << c.size;
        EXPECT_EQ (offer.partLength (offer.parts - 1), c.lastPart) << c.size;
    }

    EXPECT_FALSE (FileOffer().isValid());
    EXPECT_EQ (FileOffer().contentHash, 0x14650fb0739d0383ull);
}

TEST (FileStreamIds, RefusesWhenEveryIdIsTaken)
{
    EXPECT_EQ (nextFreeFileStreamId ({}, 0), std::optional<uint16_t> (1));
    // The search starts behind the second argument: after 4 come 5 and 6, both taken, so the
    // answer is 7.
    EXPECT_EQ (nextFreeFileStreamId ({ 5, 6 }, 4), std::optional<uint16_t> (7));
    EXPECT_EQ (nextFreeFileStreamId ({ 1 }, 65535), std::optional<uint16_t> (2)) << "wraps past 65535 and skips 0";

    std::set<uint16_t> all;
    // The counter is an int because a uint16_t could never exceed 65535 and the loop would not
    // end.
    for (int id = 1; id <= 65535; ++id)
        all.insert ((uint16_t) id);
    EXPECT_EQ (nextFreeFileStreamId (all, 100), std::nullopt);

    // Starting from 100, the search has to wrap round to reach 42.
    all.erase (42);
    EXPECT_EQ (nextFreeFileStreamId (all, 100), std::optional<uint16_t> (42));
}

TEST (FileStreamIds, ANewShareGoesAboveEveryIdInUseAndNeverAnswersWithATakenId)
{
    struct Case
    {
        const char* what;
        int counter;
        std::set<uint16_t> inUse;
        std::optional<uint16_t> id;
        int counterAfter;
    };
    std::set<uint16_t> allButSeven;
    for (int id = 1; id <= 65535; ++id)
        if (id != 7)
            allButSeven.insert ((uint16_t) id);

    // The id is the counter or one above the highest id in use, whichever is larger, and at least
    // 1; the counter then moves to the id plus one. With counter 1 and ids 3 and 40 that gives 41
    // and 42. If this passes 65535, the lowest free id is taken and the counter stays as it was.
    // 65536 therefore marks a used-up range, and the counter must be wider than 16 bits.
    const std::vector<Case> cases {
        { "first share", 0, {}, 1, 2 },
        { "above the counter", 5, { 2 }, 5, 6 },
        { "above the highest id in use", 1, { 3, 40 }, 41, 42 },
        { "the last id", 65535, {}, 65535, 65536 },
        { "past the last id: the lowest free one", 65536, { 1, 2, 4 }, 3, 65536 },
        { "held ids past the top wrap to a free one", 3, { 65535 }, 1, 3 },
        { "only one id free", 65536, allButSeven, 7, 65536 },
        { "every id taken: none, not 0xFFFF", 65536, [] { auto all = std::set<uint16_t> {}; for (int id = 1; id <= 65535; ++id) all.insert ((uint16_t) id); return all; }(), std::nullopt, 65536 },
    };
    for (const auto& c : cases)
    {
        // nextFileStreamId advances the counter it is given, and the case itself is const, so it
        // works on a copy.
        auto counter = c.counter;
        EXPECT_EQ (nextFileStreamId (counter, c.inUse), c.id) << c.what;
        EXPECT_EQ (counter, c.counterAfter) << c.what;
    }
}
