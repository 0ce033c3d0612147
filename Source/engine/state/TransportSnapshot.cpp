#include "TransportSnapshot.h"

namespace gantrook::rewrite::engine
{
TransportSnapshot::SlotEntry* TransportSnapshot::slotEntry (int slot) noexcept
{
    if (slot < firstSlot || slot >= firstSlot + slotCount)
        return nullptr;

    return &slots[static_cast<size_t> (slot - firstSlot)];
}

const TransportSnapshot::SlotEntry* TransportSnapshot::slotEntry (int slot) const noexcept
{
    return const_cast<TransportSnapshot*> (this)->slotEntry (slot);
}

bool TransportSnapshot::setSlotLive (int slot, bool isLive) noexcept
{
    auto* entry = slotEntry (slot);

    if (entry == nullptr)
        return false;

    if (! isLive)
        entry->pathKind.store (0, std::memory_order_relaxed);

    entry->live.store (isLive, std::memory_order_release);
    return true;
}

// Counted from the flags rather than kept as a separate counter: a counter moved
// after each flag change drops below zero for a moment when an open and a close
// of one slot race, and can drift if a change is ever made without it.
uint32_t TransportSnapshot::livePeers() const noexcept
{
    uint32_t count = 0;

    for (const auto& entry : slots)
        if (entry.isLive())
            ++count;

    return count;
}
} // namespace gantrook::rewrite::engine
