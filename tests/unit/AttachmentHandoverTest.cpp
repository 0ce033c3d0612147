// The hand-over of an own share to the Hub: how it backs off when the Hub refuses it or makes no
// progress, and when it counts as on the Hub or stalled.
#include <engine/hub/AttachmentHandover.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using gantrook::rewrite::engine::AttachmentHandover;

namespace
{
/** Runs passes 1..passCount over the state; an attempt is a pass whose turn it is, and the
    attempt itself is played by `attempt`. Returns the passes at which attempts were made. */
std::vector<int> attemptsOver (AttachmentHandover& state, int passCount, const std::function<void (AttachmentHandover&)>& attempt)
{
    std::vector<int> attempts;
    for (int pass = 1; pass <= passCount; ++pass)
        if (state.takeTurn())
        {
            attempts.push_back (pass);
            attempt (state);
        }
    return attempts;
}

std::vector<int> gapsBetween (const std::vector<int>& passes)
{
    std::vector<int> gaps;
    for (size_t i = 1; i < passes.size(); ++i)
        gaps.push_back (passes[i] - passes[i - 1] - 1);
    return gaps;
}
} // namespace

TEST (AttachmentHandover, ARefusedShareSitsOutTwoFourEightSixteenThenThirtyTwoPasses)
{
    AttachmentHandover state;
    const auto attempts = attemptsOver (state, 200, [] (AttachmentHandover& s) { s.offerRefused(); });

    const std::vector<int> skipped (gapsBetween (attempts));
    const std::vector<int> expected { 2, 4, 8, 16, 32, 32, 32 };
    ASSERT_GE (skipped.size(), expected.size());
    EXPECT_EQ (std::vector<int> (skipped.begin(), skipped.begin() + (long) expected.size()), expected);
    EXPECT_EQ (attempts.front(), 1) << "the first pass tries at once";
    EXPECT_TRUE (state.stalled);
    EXPECT_EQ (state.view(), AttachmentHandover::stalledView);
}

TEST (AttachmentHandover, BatchesWithoutProgressBackOffAndANewBestEndsTheBackOff)
{
    constexpr int parts = 300;
    AttachmentHandover state;
    state.offerAccepted (9);
    EXPECT_EQ (state.hubStreamId, 9);

    struct Step
    {
        const char* what;
        int heldAtHub;
        int stoppedAt;
        int skipAfter;
        bool stalled;
    };
    // The Hub keeps 16 parts and then takes no more (its store is full, say).
    const Step steps[] = {
        { "first batch lands", 16, 16, 0, false },
        { "no new part, once", 16, 32, 0, false },
        { "no new part, twice: back off 2", 16, 48, 2, false },
        { "again: back off 4", 16, 64, 4, false },
        { "again: back off 8", 16, 80, 8, false },
        { "progress again: no back-off", 40, 96, 0, false },
        { "no new part, once more", 40, 112, 0, false },
        { "and again: back off starts over at 2", 40, 128, 2, false },
    };
    for (const auto& step : steps)
    {
        state.skipPasses = 0;
        state.batchDone (step.heldAtHub, step.stoppedAt, parts);
        EXPECT_EQ (state.skipPasses, step.skipAfter) << step.what;
        EXPECT_EQ (state.stalled, step.stalled) << step.what;
        EXPECT_EQ (state.nextPart, step.stoppedAt) << step.what;
    }
}

TEST (AttachmentHandover, FullScansWithoutProgressStallAndAllPartsMakeItComplete)
{
    constexpr int parts = 32;
    AttachmentHandover state;
    state.offerAccepted (3);
    state.batchDone (10, 16, parts);
    state.batchDone (10, parts, parts); // one full scan without a new best
    EXPECT_EQ (state.nextPart, 0) << "a scan that reached the end starts over";
    EXPECT_EQ (state.fullPassesWithoutProgress, 1);
    state.batchDone (10, 16, parts);
    state.batchDone (10, parts, parts);
    EXPECT_FALSE (state.stalled);
    state.batchDone (10, 16, parts);
    EXPECT_TRUE (state.stalled) << "after two full scans without progress";
    EXPECT_EQ (state.view(), AttachmentHandover::stalledView);

    state.batchDone (parts, parts, parts);
    EXPECT_TRUE (state.complete);
    EXPECT_FALSE (state.stalled);
    EXPECT_EQ (state.view(), AttachmentHandover::onHub);
}

TEST (AttachmentHandover, AShareTheHubDroppedStartsOverAndShowsAsDropped)
{
    AttachmentHandover state;
    state.offerAccepted (4);
    state.batchDone (16, 16, 300);
    state.restartDropped();

    EXPECT_TRUE (state.droppedByHub);
    EXPECT_FALSE (state.resolved);
    EXPECT_EQ (state.bestPartsAtHub, -1);
    EXPECT_EQ (state.nextPart, 0);
    EXPECT_EQ (state.view(), AttachmentHandover::droppedView);

    state.offerAccepted (6);
    EXPECT_FALSE (state.droppedByHub);
    EXPECT_EQ (state.view(), AttachmentHandover::handingOver);
}
