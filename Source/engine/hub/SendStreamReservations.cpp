/*
 * Hands out stream ids from one counter and remembers for each reserved id who holds it and since
 * when. Plain allocations and reservations both move the counter past the id they grant. The
 * methods ending in Locked expect the caller to hold the mutex.
 */
#include "SendStreamReservations.h"

#include <algorithm>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr int highestStreamId = 65535;
}

SendStreamReservations::SendStreamReservations (WallClockMs clock) : wallClockMs (std::move (clock)) {}

uint16_t SendStreamReservations::allocate (uint16_t highestStoredId)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // With next at 5 and 9 as the highest stored id the candidate is 10. The sum is an int, so
    // 65535 + 1 does not wrap to 0.
    auto candidate = std::max (next, highestStoredId + 1);
    candidate = std::max (candidate, 1);

    if (candidate > highestStreamId)
        return noIdLeft;

    next = candidate + 1;
    return static_cast<uint16_t> (candidate);
}

uint16_t SendStreamReservations::reserve (uint16_t requested, const std::string& owner, bool storeComplete,
                                          const UsedStreamIds& usedIds)
{
    const auto now = wallClockMs();
    const std::lock_guard<std::mutex> lock (mutex);
    expireLocked (now);

    if (requested != 0)
    {
        const auto held = holders.find (requested);
        if (held != holders.end() && held->second.owner != owner)
            return 0;

        // Asking again for an id already held renews its time stamp, which is how an owner keeps
        // it past holdMs.
        takeLocked (requested, owner, now);
        return requested;
    }

    if (! storeComplete)
        return 0;

    const auto fresh = freshIdLocked (usedIds);
    if (fresh != 0)
        takeLocked (fresh, owner, now);
    return fresh;
}

uint16_t SendStreamReservations::freshIdLocked (const UsedStreamIds& usedIds) const
{
    auto used = usedIds ? usedIds() : std::set<uint16_t>();
    for (const auto& [id, holder] : holders)
        used.insert (id);

    int candidate = std::max (next, 1);
    if (! used.empty())
        candidate = std::max (candidate, static_cast<int> (*used.rbegin()) + 1);

    if (candidate <= highestStreamId)
        return static_cast<uint16_t> (candidate);

    // Once the top id is used, the lowest gap is taken: with 1, 2 and 65535 in use the answer is
    // 3.
    for (int id = 1; id <= highestStreamId; ++id)
        if (used.count (static_cast<uint16_t> (id)) == 0)
            return static_cast<uint16_t> (id);

    return 0;
}

void SendStreamReservations::expireLocked (int64_t nowMs)
{
    for (auto it = holders.begin(); it != holders.end();)
        it = nowMs - it->second.sinceMs > holdMs ? holders.erase (it) : std::next (it);
}

void SendStreamReservations::takeLocked (uint16_t id, const std::string& owner, int64_t nowMs)
{
    holders[id] = { owner, nowMs };
    next = std::max (next, id + 1);
}

int SendStreamReservations::nextId() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return next;
}

void SendStreamReservations::restoreNextId (int restored)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // 65536 is a valid counter value: it means no id is left above the used ones.
    next = std::clamp (restored, 1, highestStreamId + 1);
}

void SendStreamReservations::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    holders.clear();
    next = 1;
}
} // namespace gantrook::rewrite::engine
