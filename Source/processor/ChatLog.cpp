/*
 * Keeps a bounded queue of chat lines, numbered on arrival, and answers what is new by comparing
 * those numbers with a read marker or a caller's sequence.
 */
#include "ChatLog.h"

#include <algorithm>
#include <iterator>

namespace gantrook::rewrite
{
uint64_t ChatLog::push (ChatRecord record)
{
    // Lines typed here have zero origins and skip the search, so two equal ones both stay.
    if (record.originEntry != 0 && record.originSequence != 0 && holdsOrigin (record.originEntry, record.originSequence))
        return 0;

    // Numbering starts at 1, which leaves 0 free to mean refused.
    record.sequence = ++last;
    held.push_back (std::move (record));

    while (held.size() > maxRecords)
        held.pop_front();

    return last;
}

bool ChatLog::holdsOrigin (uint64_t entry, uint64_t sequence) const
{
    return std::any_of (held.begin(), held.end(), [&] (const ChatRecord& r) {
        return r.originEntry == entry && r.originSequence == sequence;
    });
}

int ChatLog::unreadCount() const
{
    return (int) std::count_if (held.begin(), held.end(), [this] (const ChatRecord& r) {
        return r.own == 0 && r.sequence > readMarker;
    });
}

std::vector<ChatRecord> ChatLog::recordsAfter (uint64_t sequence) const
{
    std::vector<ChatRecord> out;
    std::copy_if (held.begin(), held.end(), std::back_inserter (out),
                  [sequence] (const ChatRecord& r) { return r.sequence > sequence; });
    return out;
}
} // namespace gantrook::rewrite
