#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace gantrook::rewrite::engine
{
/** What the connectivity service knows of one peer slot when a LAN peer is dialled. */
struct LanSlotFacts
{
    bool occupied = false;     // the peer-slot table holds the slot
    bool connected = false;    // the slot's link is live
    bool transportUp = false;  // the slot has a transport that is not a dead link
    bool pendingDial = false;  // a LAN dial for the slot is under way
    bool sameInstance = false; // the slot's recorded LAN instance id is set and is the peer's
};

/** Where a LAN peer stands among the peer slots. */
struct LanSlotVerdict
{
    enum class Kind : int32_t
    {
        newPeer = 0,
        knownLane = 1,        // the peer's kept lane: reuse its slot
        attemptRunning = 2,
        alreadyConnected = 3,
    };

    int32_t slot = 0; // 1..5, or 0 for none
    Kind kind = Kind::newPeer;

    bool operator== (const LanSlotVerdict& other) const noexcept { return slot == other.slot && kind == other.kind; }
};

/** slots[0] describes slot 1. samePendingDial: a dial to the same name and port is already
    pending; hasInstanceId: the peer announced a LAN instance id that is not all zero. */
LanSlotVerdict classifyLanPeerSlots (const std::array<LanSlotFacts, 5>& slots, bool samePendingDial, bool hasInstanceId);
} // namespace gantrook::rewrite::engine
