/*
 * Checks a chat log that numbers its lines from 1 and recognises lines it has already taken from a
 * hub. A push returns the number given to the line, or 0 if it was dropped as a duplicate, and the
 * read marker and the query for later lines work on those same numbers.
 */
#include <processor/ChatLog.h>

#include <gtest/gtest.h>

using gantrook::rewrite::ChatLog;
using gantrook::rewrite::ChatRecord;

namespace
{
// Entry and sequence together identify a hub line; a 0 in either leaves the line without an
// identity, so it is never taken for a duplicate.
ChatRecord hubLine (uint64_t entry, uint64_t sequence, const char* text)
{
    ChatRecord record;
    record.text = text;
    record.originEntry = entry;
    record.originSequence = sequence;
    return record;
}

// The origin fields keep their defaults, so two typed lines with the same words count as two.
ChatRecord typedLine (const char* text)
{
    ChatRecord record;
    record.own = 1;
    record.text = text;
    return record;
}
} // namespace

TEST (ChatLog, AHubLineReadTwiceIsKeptOnceWhileTypedLinesAllCount)
{
    ChatLog log;
    EXPECT_EQ (log.push (hubLine (9, 4, "from the hub")), 1u);
    EXPECT_EQ (log.push (hubLine (9, 4, "from the hub")), 0u);
    EXPECT_EQ (log.push (hubLine (9, 5, "next hub line")), 2u);
    EXPECT_EQ (log.push (hubLine (10, 4, "another hub's line")), 3u);
    EXPECT_EQ (log.push (typedLine ("same words")), 4u);
    EXPECT_EQ (log.push (typedLine ("same words")), 5u);
    // Only one origin field set does not identify a line.
    EXPECT_EQ (log.push (hubLine (9, 0, "half an origin")), 6u);
    EXPECT_EQ (log.push (hubLine (9, 0, "half an origin")), 7u);

    ASSERT_EQ (log.records().size(), 7u);
    EXPECT_EQ (log.records().front().sequence, 1u);
    EXPECT_EQ (log.records().back().text, "half an origin");
}

TEST (ChatLog, KeepsTheLast256AndNumbersOn)
{
    ChatLog log;
    for (int i = 1; i <= 300; ++i)
        log.push (hubLine (1, (uint64_t) i, "line"));

    ASSERT_EQ (log.records().size(), ChatLog::maxRecords);
    // After 300 lines the log keeps 256, so the oldest is 300 - 256 + 1 = 45.
    EXPECT_EQ (log.records().front().sequence, 45u);
    EXPECT_EQ (log.records().back().sequence, 300u);
    EXPECT_EQ (log.push (typedLine ("next")), 301u);

    // A line that has left the log is no longer known: read again, it comes back.
    EXPECT_EQ (log.push (hubLine (1, 1, "line")), 302u);
    EXPECT_EQ (log.push (hubLine (1, 300, "line")), 0u);
}

TEST (ChatLog, UnreadCountsOnlyLinesFromOthersBeyondAMarkerThatNeverMovesBack)
{
    ChatLog log;
    log.push (hubLine (1, 1, "a"));     // 1
    log.push (typedLine ("mine"));      // 2
    log.push (hubLine (1, 2, "b"));     // 3
    log.push (hubLine (1, 3, "c"));     // 4
    EXPECT_EQ (log.unreadCount(), 3);

    log.markRead (3);
    EXPECT_EQ (log.unreadCount(), 1);
    log.markRead (1);
    EXPECT_EQ (log.unreadCount(), 1) << "the marker stays where it was";

    const auto after = log.recordsAfter (2);
    ASSERT_EQ (after.size(), 2u);
    EXPECT_EQ (after[0].text, "b");
    EXPECT_EQ (after[1].text, "c");
    EXPECT_TRUE (log.recordsAfter (4).empty());
}
