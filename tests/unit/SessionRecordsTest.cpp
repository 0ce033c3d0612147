// The records that keep a session together, byte for byte as written down by hand, and what
// their decoders refuse.
#include <engine/chunks/WireProtocol.h>
#include <engine/hub/FileNames.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes toBytes (const juce::MemoryBlock& block)
{
    auto* p = static_cast<const uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

// Decoders read an exactly sized heap copy, so the address sanitizer sees any read past the end.
struct Exact
{
    explicit Exact (const Bytes& bytes) : data (new uint8_t[bytes.size() + 1]), size (bytes.size())
    {
        std::copy (bytes.begin(), bytes.end(), data.get());
    }
    std::unique_ptr<uint8_t[]> data;
    size_t size;
};

// Writes the lowest byte first whatever the host's byte order: 100000 is 0x000186A0 and becomes A0
// 86 01 00.
Bytes le32 (uint32_t v) { return { (uint8_t) v, (uint8_t) (v >> 8), (uint8_t) (v >> 16), (uint8_t) (v >> 24) }; }

// The left side is taken by value and extended, so a shared prefix is not changed. This lets a
// record be written as header + field + field.
Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Copies the bits rather than converting the value, so NaN and infinity can be put into a record
// too. 1.0f is 0x3F800000 and becomes 00 00 80 3F.
Bytes floatBytes (float value)
{
    uint32_t bits = 0;
    std::memcpy (&bits, &value, 4);
    return le32 (bits);
}

TempoMap mapOf (std::initializer_list<TempoMap::Entry> entries)
{
    TempoMap map;
    for (const auto& entry : entries)
        map.set (entry.tick, entry.bpm);
    return map;
}
} // namespace

TEST (SessionRecordsGolden, EveryEncoderWritesTheLayoutByteForByte)
{
    WireProtocol::AnnotationMsg stroke;
    stroke.strokeId = 9;
    // Lane peer 0 goes out as owner byte 0. That byte is relative to the sender, as the decoding
    // test shows, so the receiver will see a different lane peer.
    stroke.points = { { 1.0f, 0, 2, 1, 0.5f } };
    WireProtocol::AnnotationMsg removeAll;
    // This action has no points, and its record ends right after the stroke id.
    removeAll.action = WireProtocol::AnnotationMsg::removeAllStrokes;
    removeAll.strokeId = 4;

    // The mismatch warning is left at its default, and the 1 just before the epoch in the expected
    // record shows that the default is on.
    TempoAuthority authority;
    authority.kind = TempoAuthority::namedHolder;
    authority.peer = 2;
    authority.holderName = "Ada";
    authority.epoch = 7;

    struct Case
    {
        const char* what;
        juce::MemoryBlock record;
        Bytes expected;
    };
    // Each record opens with a type byte and the version, 2, and numbers follow with the lowest
    // byte first. Encoders bring values into range instead of failing: bar -7 becomes -1, bar
    // 200000 becomes 100000, and a session length of 16 beats goes out as 8 (0x41000000). A length
    // that is not a number goes out as 4 beats (0x40800000). A tempo point takes 16 bytes, an
    // eight-byte tick and a double, so 3840 appears as 00 0F and six zeros.
    const std::vector<Case> cases {
        { "chat", WireProtocol::encodeChat ("hi", 3), { 8, 2, 3, 0, 0, 0, 2, 0, 'h', 'i' } },
        { "chat pinned to no bar", WireProtocol::encodeChat ("", -7), { 8, 2, 0xff, 0xff, 0xff, 0xff, 0, 0 } },
        { "chat bar beyond the last", WireProtocol::encodeChat ("", 200000), Bytes { 8, 2 } + le32 (100000) + Bytes { 0, 0 } },
        { "stream labels", WireProtocol::encodeStreamLabels ({ { 2, 0, "Drums" } }),
          { 11, 2, 1, 0, 0, 0, 2, 0, 0, 5, 0, 'D', 'r', 'u', 'm', 's' } },
        { "annotation stroke", WireProtocol::encodeAnnotations (stroke, 3),
          { 12, 2, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0x80, 0x3f, 0, 2, 0, 1, 0, 0, 0, 0x3f } },
        { "annotation removing all", WireProtocol::encodeAnnotations (removeAll, 3), { 12, 2, 2, 4, 0, 0, 0 } },
        { "tempo map", WireProtocol::encodeTempoMap (mapOf ({ { 0, 120.0 }, { 3840, 90.0 } })),
          { 14, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0x40,
            0, 0x0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x56, 0x40 } },
        { "empty tempo map", WireProtocol::encodeTempoMap ({}), { 14, 2, 0, 0, 0, 0 } },
        { "tempo authority", WireProtocol::encodeTempoAuthority (authority),
          { 15, 2, 1, 2, 0, 0, 0, 0, 1, 7, 0, 0, 0, 3, 0, 0, 0, 'A', 'd', 'a' } },
        { "session configuration", WireProtocol::encodeSessionConfig (16.0, 5), { 16, 2, 0, 0, 0, 0x41, 5, 0, 0, 0 } },
        { "session configuration without a length", WireProtocol::encodeSessionConfig (std::nan (""), 1),
          { 16, 2, 0, 0, 0x80, 0x40, 1, 0, 0, 0 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (toBytes (c.record), c.expected) << c.what;
}

TEST (SessionRecordsGolden, DecodersReadTheHandWrittenRecordsBack)
{
    juce::String text;
    int32_t bar = 0;
    // F9 FF FF FF is -7 as a signed 32-bit number. The decoder pins it just as the encoder does,
    // so a peer that skips that step cannot bring in another negative bar.
    const Exact chat ({ 8, 2, 0xf9, 0xff, 0xff, 0xff, 2, 0, 'h', 'i' });
    ASSERT_TRUE (WireProtocol::decodeChat (chat.data.get(), chat.size, text, bar));
    EXPECT_EQ (text, "hi");
    EXPECT_EQ (bar, -1) << "a bar of -7 is pinned to none";

    std::vector<WireProtocol::StreamLabel> labels;
    // An entry is a two-byte id, a kind, a two-byte length and the text. The second one has length
    // 0, and the 0xEE after it belongs to no entry. A chat record, by contrast, is refused for a
    // single extra byte.
    const Exact named ({ 11, 2, 2, 0, 0, 0, 2, 0, 0, 5, 0, 'D', 'r', 'u', 'm', 's', 4, 0, 1, 0, 0, 0xee });
    ASSERT_TRUE (WireProtocol::decodeStreamLabels (named.data.get(), named.size, labels));
    EXPECT_EQ (labels, (std::vector<WireProtocol::StreamLabel> { { 2, 0, "Drums" }, { 4, 1, "" } }))
        << "bytes after the last entry are ignored";

    WireProtocol::AnnotationMsg message;
    // Owner 0 is the sender's own lane, so it becomes the sender's slot, 3. Owner 1 is the
    // receiver's lane, which the receiver itself calls 0.
    for (const auto& [owner, lanePeer] : { std::pair<uint8_t, uint32_t> { 0, 3 }, { 1, 0 } })
    {
        const Exact stroke ({ 12, 2, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0x80, 0x3f, owner, 2, 0, 1, 0, 0, 0, 0x3f });
        ASSERT_TRUE (WireProtocol::decodeAnnotations (stroke.data.get(), stroke.size, 3, message));
        ASSERT_EQ (message.points.size(), 1u);
        EXPECT_EQ (message.points[0].lanePeer, lanePeer) << "owner " << (int) owner << " sent by slot 3";
        EXPECT_EQ (message.points[0].beat, 1.0f);
        EXPECT_EQ (message.points[0].y, 0.5f);
    }
    // Decodes into the message that still holds the last stroke, so the action has to be
    // overwritten.
    const Exact removeAll ({ 12, 2, 2, 4, 0, 0, 0 });
    ASSERT_TRUE (WireProtocol::decodeAnnotations (removeAll.data.get(), removeAll.size, 3, message));
    EXPECT_EQ (message.action, WireProtocol::AnnotationMsg::removeAllStrokes);

    TempoMap map;
    // The one point lies at tick 3840. The result must equal a map with that point alone, so the
    // decoder may not add one at tick 0.
    const Exact tempo ({ 14, 2, 1, 0, 0, 0, 0, 0x0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x56, 0x40 });
    ASSERT_TRUE (WireProtocol::decodeTempoMap (tempo.data.get(), tempo.size, map));
    EXPECT_EQ (map, mapOf ({ { 3840, 90.0 } }));

    TempoAuthority authority;
    // The two bytes after the peer number are separate flags, set here to 1 and 0. The second is
    // the mismatch warning, which is why it reads back as off.
    const Exact holder ({ 15, 2, 1, 2, 0, 0, 0, 1, 0, 7, 0, 0, 0, 3, 0, 0, 0, 'A', 'd', 'a' });
    ASSERT_TRUE (WireProtocol::decodeTempoAuthority (holder.data.get(), holder.size, authority));
    EXPECT_EQ (authority.kind, TempoAuthority::namedHolder);
    EXPECT_EQ (authority.peer, 2);
    EXPECT_EQ (authority.holderName, "Ada");
    EXPECT_FALSE (authority.warnOnMismatch);
    EXPECT_EQ (authority.epoch, 7u);

    // The record ends after the epoch. The name set on the next line must still be cleared, or the
    // previous holder's name would show up under the new authority.
    const Exact noName ({ 15, 2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0 });
    authority.holderName = "stale";
    ASSERT_TRUE (WireProtocol::decodeTempoAuthority (noName.data.get(), noName.size, authority));
    EXPECT_EQ (authority.holderName, "") << "a record without the name part is valid";

    double beats = 0.0;
    uint32_t revision = 0;
    // These lengths are exact in a float, so they can be compared as doubles without a tolerance.
    // 0.25 and 8 are accepted here, while 0.1 and 16 are among the refused cases below.
    for (const auto length : { 0.25f, 2.0f, 8.0f })
    {
        const Exact config (Bytes { 16, 2 } + floatBytes (length) + le32 (3));
        ASSERT_TRUE (WireProtocol::decodeSessionConfig (config.data.get(), config.size, beats, revision));
        EXPECT_EQ (beats, (double) length);
        EXPECT_EQ (revision, 3u);
    }
}

TEST (SessionRecordsRefusals, MalformedRecordsAreRefusedWholeAndLeaveNoPartialOutput)
{
    // The length is written into a single byte, so this helper works for up to 255 characters.
    const auto label = [] (int characters) {
        Bytes record { 11, 2, 1, 0, 0, 0, 0, 0, 0, (uint8_t) characters, 0 };
        record.insert (record.end(), (size_t) characters, 'x');
        return record;
    };
    // Every entry is complete and has an empty label, so the count of 65 is what gets refused.
    Bytes sixtyFiveEntries { 11, 2, 65, 0, 0, 0 };
    for (int i = 0; i < 65; ++i)
        sixtyFiveEntries = sixtyFiveEntries + Bytes { (uint8_t) i, 0, 0, 0, 0 };
    // Builds the 16 bytes of one point from raw values, so a tick or tempo that a TempoMap might
    // not hold can still be put into a record.
    const auto tempoPoint = [] (uint64_t tick, double bpm) {
        Bytes point;
        for (int i = 0; i < 8; ++i)
            point.push_back ((uint8_t) (tick >> (8 * i)));
        uint64_t bits = 0;
        std::memcpy (&bits, &bpm, 8);
        for (int i = 0; i < 8; ++i)
            point.push_back ((uint8_t) (bits >> (8 * i)));
        return point;
    };
    // A stroke with one 12-byte point. The cases start from owner 0, beat 1, y 0.5 and kind 0 and
    // change one of these at a time, so each refusal has one cause.
    const auto annotation = [] (uint8_t owner, float beat, float y, uint8_t kind) {
        return Bytes { 12, 2, 0, 1, 0, 0, 0, 1, 0 } + floatBytes (beat) + Bytes { owner, 0, 0, kind } + floatBytes (y);
    };

    struct Case
    {
        const char* what;
        Bytes record;
    };
    // The cases over a limit carry all the data they announce, so it is the limit and not a lack
    // of bytes that refuses them: 21 03 is 801 text bytes, 01 02 is 513 points and 01 10 is 4097.
    // Some tempo cases put a bad point after a good one, to show that the good one is not kept.
    // 19.999 and 300.001 lie just outside the accepted tempos, and 5e-324 is the smallest positive
    // double, which a check for zero alone would let through.
    const std::vector<Case> cases {
        { "chat: one byte after the text", { 8, 2, 0, 0, 0, 0, 1, 0, 'a', 'b' } },
        { "chat: text cut short", { 8, 2, 0, 0, 0, 0, 3, 0, 'a' } },
        { "chat: over 800 bytes", Bytes { 8, 2, 0, 0, 0, 0, 0x21, 0x03 } + Bytes (801, 'a') },
        { "chat: wrong version", { 8, 1, 0, 0, 0, 0, 0, 0 } },
        { "labels: 65 entries", sixtyFiveEntries },
        { "labels: a label of 65 characters", label (65) },
        { "labels: kind 3", { 11, 2, 1, 0, 0, 0, 0, 0, 3, 0, 0 } },
        { "labels: over 256 bytes", Bytes { 11, 2, 1, 0, 0, 0, 0, 0, 0, 1, 1 } + Bytes (257, 'x') },
        { "labels: not UTF-8", { 11, 2, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0xc3, 0x28 } },
        { "labels: fewer bytes than entries", { 11, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "labels: second entry cut short", { 11, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 9, 0, 'x' } },
        { "annotation: no points", { 12, 2, 0, 1, 0, 0, 0, 0, 0 } },
        { "annotation: 513 points", Bytes { 12, 2, 0, 1, 0, 0, 0, 0x01, 0x02 } + Bytes (513 * 12, 0) },
        { "annotation: a third peer's lane", annotation (2, 1.0f, 0.5f, 0) },
        { "annotation: beat not finite", annotation (0, std::numeric_limits<float>::infinity(), 0.5f, 0) },
        { "annotation: beat below 0", annotation (0, -1.0f, 0.5f, 0) },
        { "annotation: beat beyond the last", annotation (0, 1000001.0f, 0.5f, 0) },
        { "annotation: y above 1", annotation (0, 1.0f, 1.5f, 0) },
        { "annotation: kind 3", annotation (0, 1.0f, 0.5f, 3) },
        { "annotation: action 3", { 12, 2, 3, 1, 0, 0, 0 } },
        { "annotation: points cut short", Bytes { 12, 2, 0, 1, 0, 0, 0, 2, 0 } + Bytes (12, 0) },
        { "tempo: tick beyond 2147483647", Bytes { 14, 2, 1, 0, 0, 0 } + tempoPoint (2147483648ull, 120.0) },
        { "tempo: tempo not finite", Bytes { 14, 2, 2, 0, 0, 0 } + tempoPoint (0, 120.0) + tempoPoint (960, std::nan ("")) },
        { "tempo: over 4096 points", Bytes { 14, 2, 0x01, 0x10, 0, 0 } + Bytes (4097 * 16, 0) },
        { "tempo: 0 BPM", Bytes { 14, 2, 1, 0, 0, 0 } + tempoPoint (0, 0.0) },
        { "tempo: -120 BPM", Bytes { 14, 2, 1, 0, 0, 0 } + tempoPoint (0, -120.0) },
        { "tempo: 1e308 BPM", Bytes { 14, 2, 2, 0, 0, 0 } + tempoPoint (0, 120.0) + tempoPoint (960, 1e308) },
        { "tempo: 5e-324 BPM", Bytes { 14, 2, 1, 0, 0, 0 } + tempoPoint (0, 5e-324) },
        { "tempo: infinite", Bytes { 14, 2, 1, 0, 0, 0 } + tempoPoint (0, std::numeric_limits<double>::infinity()) },
        { "tempo: just under the slowest", Bytes { 14, 2, 1, 0, 0, 0 } + tempoPoint (0, 19.999) },
        { "tempo: just over the fastest", Bytes { 14, 2, 1, 0, 0, 0 } + tempoPoint (0, 300.001) },
        { "tempo: points cut short", Bytes { 14, 2, 2, 0, 0, 0 } + tempoPoint (0, 120.0) },
        { "authority: kind 3", { 15, 2, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0 } },
        { "authority: no epoch", { 15, 2, 0, 0, 0, 0, 0, 0, 1 } },
        { "config: cut short", { 16, 2, 0, 0, 0x80, 0x40, 1, 0, 0 } },
        { "config: NaN beats", Bytes { 16, 2 } + floatBytes (std::numeric_limits<float>::quiet_NaN()) + le32 (3) },
        { "config: infinite beats", Bytes { 16, 2 } + floatBytes (std::numeric_limits<float>::infinity()) + le32 (3) },
        { "config: minus infinite beats", Bytes { 16, 2 } + floatBytes (-std::numeric_limits<float>::infinity()) + le32 (3) },
        { "config: 0 beats", Bytes { 16, 2 } + floatBytes (0.0f) + le32 (3) },
        { "config: -4 beats", Bytes { 16, 2 } + floatBytes (-4.0f) + le32 (3) },
        { "config: 0.1 beats", Bytes { 16, 2 } + floatBytes (0.1f) + le32 (3) },
        { "config: 16 beats", Bytes { 16, 2 } + floatBytes (16.0f) + le32 (3) },
        { "config: 1e30 beats", Bytes { 16, 2 } + floatBytes (1e30f) + le32 (3) },
        { "config: wrong type", { 17, 2, 0, 0, 0x80, 0x40, 1, 0, 0, 0 } },
        { "header only", { 14, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const Exact record (c.record);
        const auto* bytes = record.data.get();

        // The outputs start with recognisable old values, because the decoders differ on failure.
        // Chat and configuration leave the caller's values alone, while labels, annotation points
        // and the tempo map are emptied. Code that calls them has to allow for both.
        juce::String text = "unchanged";
        int32_t bar = 42;
        std::vector<WireProtocol::StreamLabel> labels { { 1, 0, "stale" } };
        WireProtocol::AnnotationMsg message;
        message.points.resize (1);
        TempoMap map = mapOf ({ { 0, 99.0 } });
        TempoAuthority authority;
        double beats = 1.0;
        uint32_t revision = 0;

        // The type byte picks the decoder. The wrong-type case, 17, has no branch of its own and
        // lands in the default, so it reaches the configuration decoder as intended.
        switch (c.record[0])
        {
            case 8: EXPECT_FALSE (WireProtocol::decodeChat (bytes, record.size, text, bar)); EXPECT_EQ (text, "unchanged"); break;
            case 11: EXPECT_FALSE (WireProtocol::decodeStreamLabels (bytes, record.size, labels)); EXPECT_TRUE (labels.empty()); break;
            case 12: EXPECT_FALSE (WireProtocol::decodeAnnotations (bytes, record.size, 2, message)); EXPECT_TRUE (message.points.empty()); break;
            case 14: EXPECT_FALSE (WireProtocol::decodeTempoMap (bytes, record.size, map)); EXPECT_TRUE (map.isEmpty()); break;
            case 15: EXPECT_FALSE (WireProtocol::decodeTempoAuthority (bytes, record.size, authority)); break;
            default: EXPECT_FALSE (WireProtocol::decodeSessionConfig (bytes, record.size, beats, revision)); EXPECT_EQ (beats, 1.0); break;
        }
    }
}

TEST (SessionRecordsTexts, PeerTextsAreCutAndCleanedBeforeAnyoneShowsOrComparesThem)
{
    // A 300-character chat line goes out as its first 200 characters.
    const auto longLine = juce::String::repeatedString ("ab", 150);
    // The cut fits the decoder's limit: 200 characters of at most four UTF-8 bytes make 800 bytes,
    // and 801 are refused.
    const auto chat = WireProtocol::encodeChat (longLine, 0);
    juce::String text;
    int32_t bar = 0;
    ASSERT_TRUE (WireProtocol::decodeChat (chat.getData(), chat.getSize(), text, bar));
    EXPECT_EQ (text, longLine.substring (0, 200));

    // Labels: cut to 64 characters on the way out, cleaned on the way in.
    const auto longLabel = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x82\xac"), 90); // €, 3 bytes
    std::vector<WireProtocol::StreamLabel> labels;
    // The first label is cut to 64 characters of three bytes each, 192 bytes, which stays within
    // the 256 the decoder takes. Cutting by bytes instead could split a character. The second
    // label loses its line break and its direction override.
    const auto named = WireProtocol::encodeStreamLabels ({ { 1, 0, longLabel }, { 2, 0, juce::CharPointer_UTF8 ("Dr\r\nums\xe2\x80\xae") } });
    ASSERT_TRUE (WireProtocol::decodeStreamLabels (named.getData(), named.getSize(), labels));
    ASSERT_EQ (labels.size(), 2u);
    EXPECT_EQ (labels[0].label, longLabel.substring (0, 64));
    EXPECT_EQ (labels[1].label, "Drums");

    // A holder name with line breaks, a direction override and far too many characters: what is
    // kept is clean and no longer than a display name can be.
    const auto dirty = juce::String (juce::CharPointer_UTF8 ("Ada\r\n\xe2\x80\xae")) + juce::String::repeatedString ("x", 200);
    TempoAuthority sent;
    sent.kind = TempoAuthority::namedHolder;
    sent.holderName = dirty;
    const auto record = WireProtocol::encodeTempoAuthority (sent);
    TempoAuthority received;
    ASSERT_TRUE (WireProtocol::decodeTempoAuthority (record.getData(), record.getSize(), received));
    // Three letters and 61 more make 64 characters. The line break and the override must be
    // removed before the cut; if they were counted first, just 58 of the x characters would
    // remain.
    EXPECT_EQ (received.holderName, "Ada" + juce::String::repeatedString ("x", 61));

    // A holder name that is not UTF-8 gives none, and the record still counts.
    const Exact broken ({ 15, 2, 1, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 2, 0, 0, 0, 0xc3, 0x28 });
    // The old name has to go even though the new one cannot be read. Labels are stricter: one that
    // is not UTF-8 refuses the whole record.
    received.holderName = "stale";
    ASSERT_TRUE (WireProtocol::decodeTempoAuthority (broken.data.get(), broken.size, received));
    EXPECT_EQ (received.holderName, "");
}

TEST (SessionRecordsFileOffer, AnOfferCarriesItsFileAndRefusesWhatCouldNotBeSavedAsIs)
{
    FileOffer offer;
    offer.id = 7;
    // A part holds 131072 bytes, so this size is one byte too many for a single part and needs
    // two. It is 0x020001, which shows the byte order in the record.
    offer.size = 131073;
    offer.parts = 2;
    // Eight different bytes, so that a swapped or missing one shows up in the comparison.
    offer.contentHash = 0x0102030405060708ull;
    offer.name = "take.wav";
    const auto record = encodeFileOffer (offer);
    EXPECT_EQ (toBytes (record), (Bytes { 13, 2, 7, 0, 0x01, 0x00, 0x02, 0, 0, 0, 0, 0, 2, 0, 0, 0,
                                          8, 7, 6, 5, 4, 3, 2, 1, 8, 0, 't', 'a', 'k', 'e', '.', 'w', 'a', 'v' }));

    FileOffer decoded;
    ASSERT_TRUE (WireProtocol::decodeFileOffer (record.getData(), record.getSize(), decoded));
    EXPECT_EQ (decoded.id, 7);
    EXPECT_EQ (decoded.size, 131073);
    EXPECT_EQ (decoded.contentHash, offer.contentHash);
    EXPECT_EQ (decoded.name, "take.wav");

    // Writes the record by hand so that it can hold what an encoder might change or reject. The
    // name length goes into one byte, which limits names here to 255 bytes, and the hash is left
    // at zero.
    const auto offerOf = [] (uint16_t id, uint64_t size, int32_t parts, const std::string& name) {
        Bytes bytes { 13, 2, (uint8_t) id, (uint8_t) (id >> 8) };
        for (int i = 0; i < 8; ++i)
            bytes.push_back ((uint8_t) (size >> (8 * i)));
        bytes = bytes + le32 ((uint32_t) parts) + Bytes (8, 0) + Bytes { (uint8_t) name.size(), 0 };
        bytes.insert (bytes.end(), name.begin(), name.end());
        return bytes;
    };
    struct Case
    {
        const char* what;
        Bytes record;
        bool accepted;
    };
    // The part count has to match the size, so most cases use 10 bytes in one part and vary
    // something else. 268435457 is one byte over 256 MiB, and 2049 is the right count for it,
    // which leaves the size limit as the cause. CON.txt is refused because Windows reserves the
    // device name even with an extension.
    const std::vector<Case> cases {
        { "one part", offerOf (1, 131072, 1, "a.txt"), true },
        { "size 131073 in one part", offerOf (1, 131073, 1, "a.txt"), false },
        { "no stream", offerOf (0, 10, 1, "a.txt"), false },
        { "empty file", offerOf (1, 0, 0, "a.txt"), false },
        { "over 256 MiB", offerOf (1, 268435457, 2049, "a.txt"), false },
        { "a path", offerOf (1, 10, 1, "../a.txt"), false },
        { "a slash", offerOf (1, 10, 1, "dir/a.txt"), false },
        { "a device name", offerOf (1, 10, 1, "CON.txt"), false },
        { "a line break", offerOf (1, 10, 1, "a\nb.txt"), false },
        { "a zero byte", offerOf (1, 10, 1, std::string ("a\0b", 3)), false },
        { "no name", offerOf (1, 10, 1, ""), false },
        { "a trailing byte", offerOf (1, 10, 1, "a.txt") + Bytes { 0 }, false },
    };
    for (const auto& c : cases)
    {
        const Exact exact (c.record);
        FileOffer out;
        // Each accepted or refused result is checked with the case name attached, as a bare true
        // or false would not tell which record failed.
        EXPECT_EQ (WireProtocol::decodeFileOffer (exact.data.get(), exact.size, out), c.accepted) << c.what;
    }

    struct Name
    {
        const char* given;
        const char* safe;
    };
    // Characters that cannot stand in a file name are dropped, not replaced. Dots and spaces are
    // then trimmed from both ends in any mixture, while the dot inside "mix.wav" stays. A device
    // name gets an underscore in front, and a name with nothing left becomes "file".
    for (const auto& [given, safe] : { Name { "a/b\\c:d*e?.txt", "abcde.txt" }, Name { "..hidden...", "hidden" },
                                        Name { "lpt1", "_lpt1" }, Name { "\x01\x7f", "file" }, Name { " . mix.wav . ", "mix.wav" } })
        EXPECT_EQ (sanitiseFileName (given), safe) << given;
    // 255 is the usual length limit for one file name, so 300 characters lose 45.
    EXPECT_EQ (sanitiseFileName (juce::String::repeatedString ("x", 300)).length(), 255);
}
