#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace gantrook::rewrite::engine
{
/** The send stream ids a Hub hands to the contributing instances of its process. A reservation
    lives while its owner keeps asking for it again; one left alone for longer than holdMs is
    free for anyone. Every change of the next id happens under the one mutex, so a plain
    allocation never races a reservation into handing one id out twice. */
class SendStreamReservations
{
public:
    using WallClockMs = std::function<int64_t()>;
    using UsedStreamIds = std::function<std::set<uint16_t>()>;

    static constexpr int64_t holdMs = 8000;
    static constexpr uint16_t noIdLeft = 0xFFFF;

    explicit SendStreamReservations (WallClockMs clock);

    /** The lowest id above both the next id and highestStoredId; noIdLeft when none is left. */
    uint16_t allocate (uint16_t highestStoredId);

    /** Grants requested (any id for 0) to owner, or 0 when another owner holds it, when any id is
        asked for before the Hub knows its whole store (storeComplete false), or when every id is
        used. usedIds is asked only for a request of any id, under the lock. */
    uint16_t reserve (uint16_t requested, const std::string& owner, bool storeComplete, const UsedStreamIds& usedIds);

    int nextId() const;
    /** Host state brings back the counter; it never goes below 1. */
    void restoreNextId (int next);
    void clear();

private:
    struct Holder
    {
        std::string owner;
        int64_t sinceMs = 0;
    };

    void expireLocked (int64_t nowMs);
    void takeLocked (uint16_t id, const std::string& owner, int64_t nowMs);
    uint16_t freshIdLocked (const UsedStreamIds& usedIds) const;

    WallClockMs wallClockMs;
    mutable std::mutex mutex;
    std::map<uint16_t, Holder> holders;  // under mutex
    int next = 1;                        // under mutex
};
} // namespace gantrook::rewrite::engine
