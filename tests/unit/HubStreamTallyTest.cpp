// The Hub's stream listing for the editor: chunks counted per (slot, stream, kind) and the ticks
// their ranges cover, checked against tables worked out by hand.
#include <engine/hub/ChatText.h>
#include <engine/hub/HubStreamTally.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

namespace
{
using Ranges = std::vector<ChunkStore::TickRange>;

TEST (HubStreamTally, CoveredTicksCountEveryTickOnce)
{
    struct Case
    {
        const char* what;
        Ranges ranges;
        int64_t covered;
    };
    // Overlaps are merged before measuring: the three overlapping takes add up to 8640 ticks but
    // cover only 0 to 5760. Chunks that merely touch, as at 3840, join without loss, and the input
    // needs no sorting.
    const Case cases[] = {
        { "nothing", {}, 0 },
        { "three chunks with a gap", { { 0, 3840 }, { 3840, 7680 }, { 15360, 19200 } }, 11520 },
        { "out of order", { { 15360, 19200 }, { 0, 3840 }, { 3840, 7680 } }, 11520 },
        { "overlapping takes", { { 0, 3840 }, { 1920, 5760 }, { 960, 1920 } }, 5760 },
        { "one inside another", { { 0, 7680 }, { 960, 1920 } }, 7680 },
        { "empty and reversed ranges count nothing", { { 100, 100 }, { 500, 200 }, { 0, 960 } }, 960 },
        { "far beyond a 32-bit sum", { { 0, 0x3FFFFFFF }, { 0x40000000, 0x7FFFFFFF } }, 0x3FFFFFFFLL + 0x3FFFFFFFLL },
    };
    for (const auto& c : cases)
        EXPECT_EQ (coveredTickLength (c.ranges), c.covered) << c.what;
}

// A row is identified by slot, stream and kind together, so the same stream number in another
// slot, or with another kind, gets a row of its own.
TEST (HubStreamTally, RowsFollowFirstAppearanceAndLeaveFilePartsOut)
{
    HubStreamTally tally;
    // The fields of a key are stream, kind, start tick and end tick. Stream 7 of kind 0 has two
    // separate spans of 3840 ticks, giving 7680. The chunk without a span still counts as one
    // chunk while covering 0 ticks, and kind 2 produces no row at all.
    const std::pair<int, SharedSessionRegistry::HubKey> keys[] = {
        { 0, { 0, 0, 0, 3840 } },
        { 0, { 7, 0, 0, 3840 } },
        { 0, { 0, 0, 3840, 7680 } },
        { 0, { 9, 2, 0, 1 } },          // a file part
        { 2, { 0, 1, 960, 4800 } },
        { 0, { 7, 0, 15360, 19200 } },
        { 0, { 7, 1, 0, 0 } },          // a MIDI chunk without a span
    };
    for (const auto& [slot, key] : keys)
        tally.add (slot, key);

    struct Expected
    {
        int slot;
        uint16_t stream;
        uint8_t kind;
        int chunks;
        int64_t covered;
    };
    const Expected expected[] = {
        { 0, 0, 0, 2, 7680 },
        { 0, 7, 0, 2, 7680 },
        { 2, 0, 1, 1, 3840 },
        { 0, 7, 1, 1, 0 },
    };

    const auto& rows = tally.rows();
    // A wrong row count stops the test here, before the loop could index past the end of the
    // expected table.
    ASSERT_EQ (rows.size(), std::size (expected));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        // Adds the row index to each failure message, since the checks below would not show which
        // row they belong to.
        SCOPED_TRACE (i);
        EXPECT_EQ (rows[i].slot, expected[i].slot);
        EXPECT_EQ (rows[i].stream, expected[i].stream);
        EXPECT_EQ (rows[i].kind, expected[i].kind);
        EXPECT_EQ (rows[i].chunks, expected[i].chunks);
        EXPECT_EQ (coveredTickLength (rows[i].ranges), expected[i].covered);
    }
}

TEST (ChatText, LinesFromOutsideAreCleanAndBounded)
{
    struct Case
    {
        const char* what;
        std::string in;
        juce::String out;
    };
    // The NUL case passes its length of 9 explicitly, because a plain literal would already end at
    // the NUL and hide the tail from the function. Malformed input is dropped whole, so even the
    // readable "bad " in front of the wrong bytes is lost.
    const Case cases[] = {
        { "plain", "hello", "hello" },
        { "line breaks that would forge a log line", "a\r\n12:00 CONN[HUB:0000] b", "a12:00 CONN[HUB:0000] b" },
        { "direction override and isolate", "x\xe2\x80\xaey\xe2\x81\xa6z", "xyz" },
        { "ends at a NUL", std::string ("ok\0hidden", 9), "ok" },
        { "malformed UTF-8 gives nothing", "bad \xc0\xaf", "" },
        { "kept characters", "caf\xc3\xa9", juce::String::fromUTF8 ("caf\xc3\xa9") },
    };
    for (const auto& c : cases)
        EXPECT_EQ (cleanChatText (c.in), c.out) << c.what;

    // Text and author names have different limits. The input is ASCII, so these two checks do not
    // tell characters from bytes.
    EXPECT_EQ (cleanChatText (std::string (1000, 'a')).length(), 200);
    EXPECT_EQ (cleanChatAuthor (std::string (1000, 'a')).length(), 64);
}
} // namespace
