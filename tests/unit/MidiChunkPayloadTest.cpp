/*
 * Checks the byte layout of MIDI chunks: a two-byte tick offset, a length byte and then the
 * message, repeated for each event. Small helpers build such bytes, well formed or deliberately
 * damaged, and the tests hand them to validation and to parsing. The two are compared side by side
 * because parsing does not look at the stored event count. The last test covers the calls that
 * make sense for audio payloads and must refuse MIDI.
 */
#include <engine/chunks/MidiChunkPayload.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

namespace
{
// The length byte is taken from the size of the message, so a wrong length has to be patched into
// the finished bytes.
struct Event
{
    uint16_t offset;
    std::vector<uint8_t> message;
};

// The offset is stored low byte first: 480 becomes 0xE0, 0x01.
std::vector<uint8_t> layout (const std::vector<Event>& events)
{
    std::vector<uint8_t> bytes;
    for (const auto& e : events)
    {
        bytes.push_back ((uint8_t) (e.offset & 0xFF));
        bytes.push_back ((uint8_t) (e.offset >> 8));
        bytes.push_back ((uint8_t) e.message.size());
        bytes.insert (bytes.end(), e.message.begin(), e.message.end());
    }
    return bytes;
}

// The count is passed separately and not derived from the bytes, so that a test can make the two
// disagree.
Chunk midiChunk (int32_t tickStart, int32_t tickEnd, const std::vector<uint8_t>& bytes, int32_t count)
{
    Chunk c;
    c.key = Chunk::Key (0, 0, 1, tickStart, tickEnd);
    c.data.append (bytes.data(), bytes.size());
    c.count = count;
    return c;
}

// Each event takes 3 header bytes and 3 message bytes, so 4096 events fill exactly 24576 bytes.
std::vector<uint8_t> noteOns (int events)
{
    return layout (std::vector<Event> ((size_t) events, Event { 0, { 0x90, 60, 100 } }));
}
} // namespace

TEST (MidiChunkPayload, ValidatesAndParsesTheEventLayout)
{
    const auto twoEvents = layout ({ { 0, { 0x90, 60, 100 } }, { 480, { 0x80, 60 } } });

    auto lengthZero = layout ({ { 0, { 0xF8 } } });
    // Index 2 is the length byte of the first event, after the two offset bytes.
    lengthZero[2] = 0;
    auto lengthFour = layout ({ { 0, { 0xF8 } } });
    lengthFour[2] = 4;
    // Brings the message up to the 4 bytes it now claims. Without them the case would fail for
    // running past the end, and the limit on the length would go untested.
    lengthFour.insert (lengthFour.end(), { 0x00, 0x00, 0x00 });

    auto oversized = noteOns (4096);
    oversized.resize (PayloadLimits::maxMidiBytes + 1, 0xFE); // 24577 bytes
    // Events of 4 bytes keep 4097 of them at 16388 bytes, below the byte limit, so the number of
    // events is the only reason left to refuse. The assertion after this guards that assumption.
    const auto tooMany = layout (std::vector<Event> (4097, Event { 0, { 0xF8 } }));
    ASSERT_LE (tooMany.size(), PayloadLimits::maxMidiBytes);

    auto silentWithData = midiChunk (0, 3840, twoEvents, 0);
    silentWithData.silent = true;

    // The two flags differ where the bytes are sound but the chunk is not: a count of 3 for two
    // events, or an empty chunk that is not marked silent, fails validation and still parses.
    struct Case { const char* name; Chunk chunk; bool valid; bool parses; size_t parsedEvents; };
    // An offset must lie below the span, so with 480 ticks 479 passes and 480 fails; a span of
    // zero or less still allows offset 0. From INT32_MIN to INT32_MAX the span is 4294967295,
    // which needs 64-bit arithmetic: in 32 bits it would wrap to -1 and refuse offset 65535.
    // Offsets may repeat but not go back.
    const Case cases[] {
        { "two events", midiChunk (0, 3840, twoEvents, 2), true, true, 2 },
        { "count mismatch", midiChunk (0, 3840, twoEvents, 3), false, true, 2 },
        { "empty, not silent", midiChunk (0, 3840, {}, 0), false, true, 0 },
        { "silence marker", Chunk::makeSilent (Chunk::Key (0, 0, 1, 0, 3840)), true, true, 0 },
        { "silent with data", silentWithData, false, false, 0 },
        { "span 0, offset 0", midiChunk (960, 960, layout ({ { 0, { 0xF8 } }, { 0, { 0xFA } } }), 2), true, true, 2 },
        { "span 0, offset 1", midiChunk (960, 960, layout ({ { 1, { 0xF8 } } }), 1), false, false, 0 },
        { "negative span allows offset 0 only", midiChunk (960, 0, layout ({ { 0, { 0xF8 } } }), 1), true, true, 1 },
        { "offset at the span", midiChunk (0, 480, layout ({ { 480, { 0xF8 } } }), 1), false, false, 0 },
        { "offset just inside the span", midiChunk (0, 480, layout ({ { 479, { 0xF8 } } }), 1), true, true, 1 },
        { "huge span overflowing 32 bits", midiChunk (INT32_MIN, INT32_MAX, layout ({ { 65535, { 0xF8 } } }), 1), true, true, 1 },
        { "equal offsets", midiChunk (0, 960, layout ({ { 5, { 0xF8 } }, { 5, { 0xF8 } } }), 2), true, true, 2 },
        { "decreasing offsets", midiChunk (0, 960, layout ({ { 5, { 0xF8 } }, { 4, { 0xF8 } } }), 2), false, false, 0 },
        { "length byte 0", midiChunk (0, 960, lengthZero, 1), false, false, 0 },
        { "length byte 4", midiChunk (0, 960, lengthFour, 1), false, false, 0 },
        { "message runs past the end", midiChunk (0, 960, { 0x00, 0x00, 0x03, 0x90, 0x3C }, 1), false, false, 0 },
        { "dangling event header", midiChunk (0, 960, { 0x00, 0x00, 0x01, 0xF8, 0x00, 0x00 }, 1), false, false, 0 },
        { "4096 events in 24576 bytes", midiChunk (0, 960, noteOns (4096), 4096), true, true, 4096 },
        { "4097 events", midiChunk (0, 960, tooMany, 4097), false, false, 0 },
        { "24577 bytes", midiChunk (0, 960, oversized, 4096), false, false, 0 },
    };

    MidiChunkPayload payload;
    for (const auto& c : cases)
    {
        EXPECT_EQ (payload.validate (c.chunk), c.valid) << c.name;

        // Starts with three entries so that a failed parse has to clear the list, not just leave
        // it alone.
        std::vector<ChunkMidiEvent> events (3); // stale content must go
        EXPECT_EQ (parseMidiEvents (c.chunk, events), c.parses) << c.name;
        EXPECT_EQ (events.size(), c.parsedEvents) << c.name;
    }
}

TEST (MidiChunkPayload, ParsedEventsCarryOffsetSizeAndZeroPaddedBytes)
{
    // One message of each permitted size. Shorter ones must be filled up with zeros, so that
    // comparing the whole array never depends on leftover bytes.
    const auto chunk = midiChunk (0, 3840, layout ({ { 0, { 0x90, 60, 100 } }, { 480, { 0xC0, 5 } }, { 481, { 0xF8 } } }), 3);
    std::vector<ChunkMidiEvent> events;
    ASSERT_TRUE (parseMidiEvents (chunk, events));
    ASSERT_EQ (events.size(), 3u);

    EXPECT_EQ (events[0].tickOffset, 0);
    EXPECT_EQ (events[0].size, 3);
    EXPECT_EQ (events[0].bytes, (std::array<uint8_t, 3> { 0x90, 60, 100 }));
    EXPECT_EQ (events[1].tickOffset, 480);
    EXPECT_EQ (events[1].size, 2);
    EXPECT_EQ (events[1].bytes, (std::array<uint8_t, 3> { 0xC0, 5, 0 }));
    EXPECT_EQ (events[2].tickOffset, 481);
    EXPECT_EQ (events[2].size, 1);
    EXPECT_EQ (events[2].bytes, (std::array<uint8_t, 3> { 0xF8, 0, 0 }));
}

TEST (MidiChunkPayload, HashesEveryByteAndHasNoCodec)
{
    MidiChunkPayload payload;
    const uint8_t bytes[] { 0x00, 0x00, 0x01, 0xF8 };
    juce::MemoryBlock data (bytes, sizeof (bytes));
    // Equal to the plain hash over the raw bytes, so a change to an offset or a length byte counts
    // as much as one to a message.
    EXPECT_EQ (payload.contentHash (data), ContentHash::of (bytes, sizeof (bytes)));

    const auto chunk = midiChunk (0, 960, { 0x00, 0x00, 0x01, 0xF8 }, 1);
    EXPECT_EQ (payload.packetCount (chunk), 0);
    // The callbacks would accept a block, so the false result has to come from the payload itself.
    EXPECT_FALSE (payload.decodeEach (chunk, [] (const juce::AudioBuffer<float>&, int32_t) { return true; }));
    EXPECT_FALSE (payload.decodeFirst (chunk, 1, [] (const juce::AudioBuffer<float>&, int32_t) { return true; }));

    ChunkPayload::EncodeResult result;
    // Each field gets a value that differs from its reset state; otherwise a refused encode that
    // forgot to clear one would go unnoticed.
    result.data.append ("x", 1);
    result.count = 4;
    result.failedFrames = 2;
    result.contentHash = 1;
    EXPECT_FALSE (payload.encode (juce::AudioBuffer<float> (2, 960), 960, result));
    EXPECT_TRUE (result.data.isEmpty());
    EXPECT_EQ (result.count, 0);
    EXPECT_EQ (result.failedFrames, 0);
    EXPECT_EQ (result.contentHash, ContentHash::start);
}
