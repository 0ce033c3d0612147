/*
 * Checks how the keys of outstanding chunks are folded into beat ranges for each lane, and how the
 * numeric outcome of a resend request becomes a title and a hint.
 */
#include <engine/connectivity/ResendRequest.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

TEST (ResendRanges, OutstandingKeysBecomeOneRangePerRunOfEachLane)
{
    const auto key = [] (uint16_t stream, uint8_t kind, int32_t start, int32_t end) { return Chunk::Key (1, stream, kind, start, end); };
    // In key order, as a link lists them: consecutive chunks of a lane join, a gap splits, file parts show nothing.
    const auto ranges = resendRangesOf ({ key (0, 0, 0, 3840), key (0, 0, 3840, 7680), key (0, 0, 11520, 15360),
                                          key (0, 1, 960, 1920), key (3, 2, 0, 1) });
    ASSERT_EQ (ranges.size(), 2u);
    EXPECT_EQ (ranges[0].stream, 0);
    EXPECT_EQ (ranges[0].kind, 0);
    // Positions are divided by 960 to give beats. The chunks 0 to 3840 and 3840 to 7680 touch and
    // become 0 to 8, while 11520 to 15360 starts after a gap and stands alone as 12 to 16.
    EXPECT_EQ (ranges[0].beats, (std::vector<std::pair<float, float>> { { 0.0f, 8.0f }, { 12.0f, 16.0f } }));
    EXPECT_EQ (ranges[1].kind, 1);
    EXPECT_EQ (ranges[1].beats, (std::vector<std::pair<float, float>> { { 1.0f, 2.0f } }));
    // With only a file part outstanding the result is an empty list, not a lane with no beats.
    EXPECT_TRUE (resendRangesOf ({ key (3, 2, 0, 1) }).empty());
}

TEST (ResendRanges, EveryOutcomeHasItsTitleAndHint)
{
    // Outcomes 0 to 4 have a text; 5 and -1 lie just outside on either side and must give empty
    // strings.
    const struct
    {
        int32_t outcome;
        const char* title;
    } cases[] = {
        { 0, "Asked for that chunk again" }, { 1, "Nobody to ask" }, { 2, "That peer is offline" },
        { 3, "Receiving from that peer is off" }, { 4, "The request was not accepted" }, { 5, "" }, { -1, "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (resendOutcomeTitle (c.outcome), c.title);
        EXPECT_EQ (resendOutcomeHint (c.outcome).isEmpty(), juce::String (c.title).isEmpty());
    }
    EXPECT_EQ (resendOutcomeHint (1), "This take is your own, so there is no peer to re-send it.");
}
