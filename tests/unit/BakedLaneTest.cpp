// Reading a paged lane: stretches that cross pages, silent pages, and requests that start
// before the lane or end after it, into destinations of one, two and four channels.
#include <engine/playback/BakedLane.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

namespace
{
// Taken from BakedPage itself, so the cases that sit a few frames either side of a page edge stay
// on that edge if the page size changes.
constexpr int64_t pageFrames = BakedPage::frames;

/** Left sample i of page p is p * 1000 + (i % 1000), right is its negation; page 1 is silent. */
BakedLane threePageLane()
{
    std::vector<BakedLane::Page> pages;
    for (int p = 0; p < 3; ++p)
    {
        if (p == 1)
        {
            // Silence is a null entry, not a page of zeros, so a read that crosses page 1 has to
            // handle the missing page.
            pages.push_back (nullptr);
            continue;
        }
        auto page = std::make_shared<BakedPage>();
        for (int64_t i = 0; i < pageFrames; ++i)
        {
            // Page 0 stays within 0 to 999 and page 2 within 2000 to 2999, so a sample fetched
            // from the wrong page shows in its value.
            page->channels[0][(size_t) i] = (float) (p * 1000 + i % 1000);
            page->channels[1][(size_t) i] = -(float) (p * 1000 + i % 1000);
        }
        pages.push_back (std::move (page));
    }
    // The lane ends 10 samples into its last page.
    return BakedLane (2 * pageFrames + 10, 480, 24000.0, std::move (pages));
}

/** What the lane holds at frame, channel 0 or 1. */
float expectedAt (int64_t frame, int channel)
{
    // Page division alone would not do: frame -1 divided by pageFrames rounds to 0 and would pass
    // for page 0. The upper bound is the lane's length, since page 2 has stored samples beyond it.
    if (frame < 0 || frame >= 2 * pageFrames + 10 || frame / pageFrames == 1)
        return 0.0f;
    const auto value = (float) (frame / pageFrames * 1000 + frame % pageFrames % 1000);
    return channel == 0 ? value : -value;
}
} // namespace

TEST (BakedLane, ReadsAndAddsAcrossPagesSilenceAndBothEnds)
{
    struct Case
    {
        const char* name;
        int64_t frame;
        int count;
    };

    // From -7 for 12 frames, samples 0 to 6 are silent and 7 to 11 are lane frames 0 to 4. From 2
    // * pageFrames + 5, the first five samples are 2005 to 2009 and the other seven silent.
    const Case cases[] = {
        { "inside the first page", 100, 64 },
        { "from the first page into the silent one", pageFrames - 5, 10 },
        { "from the silent page into the last", 2 * pageFrames - 3, 8 },
        { "over all three pages", pageFrames - 2, (int) pageFrames + 4 },
        { "starting before the lane", -7, 12 },
        { "ending after the lane", 2 * pageFrames + 5, 12 },
        { "wholly after the lane", 3 * pageFrames, 16 },
    };

    const auto lane = threePageLane();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto channels : { 1, 2, 4 })
        {
            SCOPED_TRACE (std::to_string (channels) + " channels");
            juce::AudioBuffer<float> read (channels, c.count + 3);
            read.clear();
            read.setSample (0, 0, 77.0f); // before the destination start: untouched
            lane.read (c.frame, c.count, read, 3);

            // Starting from ones tells adding from overwriting: silence must leave 1, and a lane
            // value of 2004 must give 1 + 0.5 * 2004 = 1003.
            juce::AudioBuffer<float> added (channels, c.count);
            for (int ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::fill (added.getWritePointer (ch), 1.0f, c.count);
            lane.addTo (c.frame, c.count, added, 0, 0.5f);

            EXPECT_EQ (read.getSample (0, 0), 77.0f);
            int mismatches = 0;
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < c.count && mismatches < 5; ++i)
                {
                    // Destination channels from the second on expect the lane's right channel; a
                    // mono destination gets the left alone, not a mix.
                    const auto want = expectedAt (c.frame + i, std::min (ch, 1));
                    // Exact equality works because whole numbers and halves of this size have
                    // exact float values.
                    if (read.getSample (ch, 3 + i) != want || added.getSample (ch, i) != 1.0f + 0.5f * want)
                    {
                        ADD_FAILURE() << "channel " << ch << " sample " << i << ": read " << read.getSample (ch, 3 + i)
                                      << ", added " << added.getSample (ch, i) << ", lane holds " << want;
                        ++mismatches;
                    }
                }
        }
    }
}

TEST (BakedLane, SingleSamplesAndGeometry)
{
    const auto lane = threePageLane();
    EXPECT_EQ (lane.length(), 2 * pageFrames + 10);
    EXPECT_EQ (lane.startSample(), 480);
    EXPECT_EQ (lane.samplesPerBeat(), 24000.0);
    EXPECT_EQ (lane.pageCount(), 3u);
    EXPECT_EQ (lane.page (1), nullptr);

    EXPECT_EQ (lane.sample (0, 1234), expectedAt (1234, 0));
    EXPECT_EQ (lane.sample (1, 2 * pageFrames + 9), expectedAt (2 * pageFrames + 9, 1));
    EXPECT_EQ (lane.sample (0, 2 * pageFrames + 10), 0.0f) << "past the end, though the page goes on";
    EXPECT_EQ (lane.sample (0, pageFrames + 1), 0.0f);
    EXPECT_EQ (lane.sample (0, -1), 0.0f);
}

TEST (BakedLane, AStretchBakedAheadCountsAsBakedOnlyWhereItReaches)
{
    // Four pages: 0 baked, 1 and 2 unbaked but for a stretch from inside page 1 into page 2, 3 unbaked.
    std::vector<BakedLane::Page> pages (4);
    // The start is included and the end is not: 60 frames from 2 * pageFrames - 10 finish exactly
    // at the end and count as baked, 61 do not.
    const BakedStretch stretch { pageFrames + 100, 2 * pageFrames + 50 };
    const BakedLane lane (4 * pageFrames, 0, 24000.0, std::move (pages), { 0, 1, 1, 1 }, stretch);

    struct Case
    {
        const char* name;
        int64_t frame;
        int count;
        bool baked;
    };

    const Case cases[] = {
        { "inside the baked page", 10, 64, true },
        { "from the baked page into the stretch's page before it starts", pageFrames - 10, 64, false },
        { "the stretch's first samples", pageFrames + 100, 64, true },
        { "one sample before the stretch", pageFrames + 99, 64, false },
        { "across the page boundary inside the stretch", 2 * pageFrames - 10, 60, true },
        { "ending one sample past the stretch", 2 * pageFrames - 10, 61, false },
        { "the page after the stretch", 3 * pageFrames, 64, false },
        { "outside the lane", 4 * pageFrames, 64, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (lane.isBaked (c.frame, c.count), c.baked);
    }

    EXPECT_TRUE (lane.isBaked (size_t { 0 }));
    EXPECT_FALSE (lane.isBaked (size_t { 1 })) << "a page holding part of the stretch is not baked whole";
}
