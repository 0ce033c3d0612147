#pragma once

#include <cstdint>

namespace gantrook::rewrite::engine
{
/** How far one of this instance's own shares has got on its way into the Hub's store. A value:
    the pass copies it out, works on the copy and writes it back.

    A refused offer, or batches that bring the Hub no new parts, back the share off: it sits out
    2, then 4, 8, 16 and from then on 32 passes before it is tried again. The length of the last
    back-off is kept apart from the passes still to skip, which have run down to 0 by the time
    the share is tried again, so a back-off in a row can double. */
struct AttachmentHandover
{
    static constexpr int batchParts = 16;
    static constexpr int firstBackoffPasses = 2;
    static constexpr int maxBackoffPasses = 32;

    /** What the editor shows of a share. */
    enum View
    {
        notStarted = 0,
        handingOver = 1,
        onHub = 2,
        stalledView = 3,
        droppedView = 4,
    };

    uint16_t hubStreamId = 0;
    bool resolved = false;
    bool complete = false;
    bool stalled = false;
    bool droppedByHub = false;
    int nextPart = 0;
    int partsAtHub = 0;
    int bestPartsAtHub = 0;
    int noProgressCount = 0;
    int skipPasses = 0;
    int fullPassesWithoutProgress = 0;
    int backoffPasses = 0;  // the length of the last back-off; 0 once the share made progress

    /** A pass's turn for this share: false while it sits out a back-off (one pass fewer to go). */
    bool takeTurn() noexcept;
    void offerRefused() noexcept;
    void offerAccepted (uint16_t hubStream) noexcept;
    /** After a batch that stopped before part `stoppedAt` of `parts`, the Hub holding `heldAtHub`. */
    void batchDone (int heldAtHub, int stoppedAt, int parts) noexcept;
    /** The Hub no longer lists the share: it is offered again from the start. */
    void restartDropped() noexcept;
    View view() const noexcept;

private:
    void backOff() noexcept;
};
} // namespace gantrook::rewrite::engine
