// The pairing panel's "Cancel": every pairing attempt in progress stops, except a LAN request
// the user is still being asked about or has accepted. A lane keeps its slot; a dialled LAN
// session is closed, and its seat is cancelled first so that its end starts no relay retry.
#include "ConnectivityService.h"

#include <algorithm>

namespace gantrook::rewrite
{
void ConnectivityService::cancelAllPairing()
{
    {
        const std::lock_guard lock (slotMutex);
        pruneAttemptsLocked();
        for (auto& attempt : dialAttempts)
            if (! isSlotNumber (attempt.slot) || ! host.transportSnapshot().slotEntry (attempt.slot)->isLive())
                attempt.cancelled = true;
    }

    abandonPairingAttempt();

    std::vector<int32_t> tornDown, closing;
    for (int32_t slot = 1; slot <= slotCount; ++slot)
    {
        const auto* link = transport (slot);
        if (link == nullptr || link->isOpen() || host.transportSnapshot().slotEntry (slot)->isLive())
            continue;

        bool leaveAlone = false, dialled = false;
        {
            const std::lock_guard lock (lanMutex);
            for (const auto& entry : seatedLan)
                if (entry->slot == slot)
                    (entry->initiator ? dialled : leaveAlone) = true;
            for (const auto& entry : pendingLan)
                leaveAlone = leaveAlone || entry->slot == slot;
        }
        if (leaveAlone)
            continue;
        cancelSeat (slot);
        (dialled ? closing : tornDown).push_back (slot);
    }

    for (const auto slot : tornDown)
    {
        teardownSlot (slot, ! slotHasLane (slot));
        markAbandoned (slot);
        auto expected = (uint32_t) slot;
        pairingSlot.compare_exchange_strong (expected, 0);
    }

    // The readers of the closed sessions end them and tear their slots down.
    const std::lock_guard lock (lanMutex);
    for (auto& entry : seatedLan)
        if (entry->initiator && std::find (closing.begin(), closing.end(), entry->slot) != closing.end())
        {
            entry->failureNotified = true;
            entry->session->close();
        }
}
} // namespace gantrook::rewrite
