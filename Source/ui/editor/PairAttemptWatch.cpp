#include "PairAttemptWatch.h"

#include <ui/panels/pairing/PairPopoverModel.h>

namespace gantrook::rewrite
{
namespace pair = shell::pair;

std::uint64_t PairAttemptWatch::watch (int kind, LiveSlotSet liveNow)
{
    token = counter++;
    attemptKind = kind;
    liveAtStart = liveNow;
    return token;
}

void PairAttemptWatch::end()
{
    token = 0;
    attemptKind = 0;
    liveAtStart = 0;
}

int PairAttemptWatch::modeAfterEnd (int mode, int livePeerCount)
{
    if (mode != pair::connecting)
        return mode;
    return livePeerCount > 0 ? pair::paired : pair::solo;
}

int PairAttemptWatch::refresh (LiveSlotSet liveNow, int livePeerCount, int mode)
{
    if (! isWatching())
        return modeAfterEnd (mode, livePeerCount);

    // Only a slot that came up since the attempt began counts: a peer who was already here says
    // nothing about this attempt. Without one the attempt waits; the service's budgets end it.
    if ((liveNow & ~liveAtStart) == 0)
        return mode;
    end();
    return mode == pair::connecting ? (int) pair::paired : mode;
}

PeerConnectedOutcome afterPeerConnected (int modeBefore, int modeAfter)
{
    PeerConnectedOutcome outcome;
    if (modeBefore == pair::connecting)
    {
        outcome.closePanel = modeAfter != pair::connecting;
        return outcome;
    }
    switch (modeAfter)
    {
        case pair::solo:
        case pair::invited:
        case pair::joining:
        case pair::paste:
        case pair::lanBrowse:
        case pair::joiningInvalid:
            outcome.mode = pair::paired;
            outcome.closePanel = true;
            break;
        default: break;
    }
    return outcome;
}
} // namespace gantrook::rewrite
