#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace gantrook::rewrite
{
/** One chat line as the editor shows it. */
struct ChatRecord
{
    uint64_t sequence = 0;  // given by the log
    uint8_t own = 0;        // 1: typed on this instance; 0: read from the Hub's message log
    int32_t type = 0;       // 0 for a typed line
    std::string author;
    std::string text;
    int32_t bar = -1;       // the bar the line refers to; -1 for none
    uint64_t originEntry = 0;    // the Hub's registry entry the line was read from (0: typed here)
    uint64_t originSequence = 0; // the line's sequence in that Hub's log (0: typed here)
    uint64_t sender = 0;
    int32_t senderType = 0;
    int32_t delivery = 0;   // 1 through the Hub, 2 no Hub reachable, 3 refused by the send rate limit
};

/** The last maxRecords chat lines, oldest first. A line read from a Hub's log is kept once
    however often it is read again. Not thread-safe: its owner guards it with a mutex. */
class ChatLog
{
public:
    static constexpr size_t maxRecords = 256;

    /** Appends the record and returns the sequence it was given, or 0 (and nothing appended)
        for a Hub line already held. */
    uint64_t push (ChatRecord record);

    const std::deque<ChatRecord>& records() const noexcept { return held; }
    uint64_t lastSequence() const noexcept { return last; }

    /** The reader has seen every record up to the sequence; the marker never moves back. */
    void markRead (uint64_t sequence) noexcept { readMarker = std::max (readMarker, sequence); }
    /** Records read from the Hub that lie beyond the read marker. */
    int unreadCount() const;
    std::vector<ChatRecord> recordsAfter (uint64_t sequence) const;

private:
    bool holdsOrigin (uint64_t entry, uint64_t sequence) const;

    std::deque<ChatRecord> held;
    uint64_t last = 0;
    uint64_t readMarker = 0;
};
} // namespace gantrook::rewrite
