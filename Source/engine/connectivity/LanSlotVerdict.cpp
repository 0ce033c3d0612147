/*
 * Decides where a LAN peer stands among the five slots, testing the strongest finding first: a
 * live link, then a running attempt, then a kept lane.
 */
#include "LanSlotVerdict.h"

namespace gantrook::rewrite::engine
{
namespace
{
// Returns the slot number, index plus one; 0 means no match and so reads as false in the callers'
// conditions.
template <typename Test>
int32_t firstSlotWhere (const std::array<LanSlotFacts, 5>& slots, Test&& test)
{
    for (size_t i = 0; i < slots.size(); ++i)
        if (test (slots[i]))
            return static_cast<int32_t> (i + 1);
    return 0;
}
} // namespace

LanSlotVerdict classifyLanPeerSlots (const std::array<LanSlotFacts, 5>& slots, bool samePendingDial, bool hasInstanceId)
{
    using Kind = LanSlotVerdict::Kind;

    if (hasInstanceId)
    {
        if (const auto slot = firstSlotWhere (slots, [] (const LanSlotFacts& f) { return f.sameInstance && f.connected; }))
            return { slot, Kind::alreadyConnected };

        if (const auto slot = firstSlotWhere (slots, [] (const LanSlotFacts& f) { return f.sameInstance && (f.transportUp || f.pendingDial); }))
            return { slot, Kind::attemptRunning };
    }

    // Slot 0, because this match rests on name and port and names no slot.
    if (samePendingDial)
        return { 0, Kind::attemptRunning };

    if (hasInstanceId)
        if (const auto slot = firstSlotWhere (slots, [] (const LanSlotFacts& f) { return f.sameInstance && f.occupied; }))
            return { slot, Kind::knownLane };

    return { 0, Kind::newPeer };
}
} // namespace gantrook::rewrite::engine
