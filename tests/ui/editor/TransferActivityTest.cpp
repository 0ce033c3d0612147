// How the track-role screen's transfer line counts what moved and how long ago.
#include <ui/editor/TransferActivity.h>

#include <gtest/gtest.h>

using gantrook::rewrite::editor::TransferActivity;

TEST (TransferActivity, CountsWhatWasAddedSinceTheLastReadingAndWhenTheCountLastMoved)
{
    TransferActivity activity;
    struct Reading
    {
        int count;
        juce::uint32 now;
        int added;
        juce::uint32 sinceMs;
    };
    const Reading readings[] = {
        { 7, 10000, 0, 2000 },  // what was there before counts as nothing new: idle
        { 10, 11000, 3, 0 },
        { 10, 12000, 0, 1000 },
        { 4, 13000, 0, 2000 },  // a store emptied: nothing added
        { 6, 14000, 2, 0 },
    };
    for (const auto& r : readings)
    {
        EXPECT_EQ (activity.take (r.count, r.now), r.added) << r.now;
        EXPECT_EQ (activity.msSinceActivity (r.now), r.sinceMs) << r.now;
    }
}
