/*
 * Paces one share's way into the Hub. takeTurn gates each pass, the outcome comes back through
 * offerAccepted, offerRefused or batchDone, and a poor outcome sets the back-off that later
 * takeTurn calls count down. Progress means a new highest part count at the Hub, not merely a
 * batch that was sent.
 */
#include "AttachmentHandover.h"

#include <algorithm>

namespace gantrook::rewrite::engine
{
bool AttachmentHandover::takeTurn() noexcept
{
    if (skipPasses < 1)
        return true;
    --skipPasses;
    return false;
}

void AttachmentHandover::backOff() noexcept
{
    backoffPasses = std::clamp (2 * backoffPasses, firstBackoffPasses, maxBackoffPasses);
    skipPasses = backoffPasses;
}

void AttachmentHandover::offerRefused() noexcept
{
    stalled = true;
    backOff();
}

void AttachmentHandover::offerAccepted (uint16_t hubStream) noexcept
{
    resolved = true;
    stalled = false;
    droppedByHub = false;
    hubStreamId = hubStream;
    nextPart = 0;
    backoffPasses = 0;
}

void AttachmentHandover::batchDone (int heldAtHub, int stoppedAt, int parts) noexcept
{
    nextPart = stoppedAt;
    partsAtHub = heldAtHub;

    if (partsAtHub >= parts)
    {
        complete = true;
        stalled = false;
        return;
    }

    const bool newBest = partsAtHub > bestPartsAtHub;
    if (newBest)
    {
        bestPartsAtHub = partsAtHub;
        noProgressCount = 0;
        skipPasses = 0;
        backoffPasses = 0;
        fullPassesWithoutProgress = 0;
        stalled = false;
    }
    else
    {
        // The first batch without progress costs no wait; from the second in a row on, each one
        // lengthens the back-off.
        if (++noProgressCount > 1)
            backOff();
        if (fullPassesWithoutProgress > 1)
            stalled = true;
    }

    if (stoppedAt >= parts)
    {
        nextPart = 0;
        if (! newBest)
            ++fullPassesWithoutProgress;
    }
}

void AttachmentHandover::restartDropped() noexcept
{
    *this = AttachmentHandover();
    droppedByHub = true;
    // With -1, even a first batch that leaves the Hub at 0 parts counts as progress.
    bestPartsAtHub = -1;
}

AttachmentHandover::View AttachmentHandover::view() const noexcept
{
    if (droppedByHub)
        return droppedView;
    if (complete)
        return onHub;
    if (stalled)
        return stalledView;
    return handingOver;
}
} // namespace gantrook::rewrite::engine
