#include "ChatLog.h"

#include <algorithm>

namespace gantrook::rewrite
{
uint64_t ChatLog::push (ChatRecord record)
{
    if (record.originEntry != 0 && record.originSequence != 0 && holdsOrigin (record.originEntry, record.originSequence))
        return 0;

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
} // namespace gantrook::rewrite
