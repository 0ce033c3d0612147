/*
 * Checks the guide click in two steps: GuideClick::plan turns a span in beats, a tempo map and a
 * sample rate into click positions and a total length, and renderBlock then writes that plan into
 * audio from a given offset. The expected numbers rest on tempo entries placed in ticks, 960 to
 * the beat, and on a click that lasts 45 ms.
 */
#include <engine/takes/GuideClick.h>

#include <gtest/gtest.h>

#include <cmath>

using gantrook::rewrite::engine::GuideClick;
using gantrook::rewrite::engine::TempoMap;

TEST (GuideClickPlan, ClickPositionsAndLengthFollowTheTempoMap)
{
    struct Case
    {
        const char* what;
        double span;
        std::vector<TempoMap::Entry> tempo;
        double rate;
        std::vector<int64_t> positions;
        int64_t length;
    };

    // A span that ends on a beat has a click there too, and the length is the later of the span's
    // end and the last click's end. Four beats at 120 give 96000 + 2160, while 3.5 beats end at
    // 84000, past the last click's own end at 74160. At 44.1 kHz, 45 ms is 1984.5 samples, which
    // rounds up to 1985.
    const Case cases[] = {
        { "four beats at 120", 4.0, { { 0, 120.0 } }, 48000.0, { 0, 24000, 48000, 72000, 96000 }, 96000 + 2160 },
        { "no tempo known plays 120", 4.0, {}, 48000.0, { 0, 24000, 48000, 72000, 96000 }, 98160 },
        { "half a beat past the last click", 3.5, { { 0, 120.0 } }, 48000.0, { 0, 24000, 48000, 72000 }, 72000 + 12000 },
        { "tempo halves at beat 2", 5.0, { { 0, 120.0 }, { 1920, 60.0 } }, 48000.0, { 0, 24000, 48000, 96000, 144000, 192000 }, 192000 + 2160 },
        { "a tempo before the first entry is the first entry's", 2.0, { { 960, 60.0 } }, 48000.0, { 0, 48000, 96000 }, 96000 + 2160 },
        { "tempo beyond the range is clamped to 300", 2.0, { { 0, 1000.0 } }, 48000.0, { 0, 9600, 19200 }, 19200 + 2160 },
        { "44.1 kHz", 1.0, { { 0, 120.0 } }, 44100.0, { 0, 22050 }, 22050 + 1985 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto plan = GuideClick::plan (c.span, c.tempo, c.rate);
        EXPECT_EQ (plan.positions, c.positions);
        EXPECT_EQ (plan.length, c.length);
        EXPECT_FALSE (plan.truncated);
    }
}

TEST (GuideClickPlan, SpansThatHoldNothingGiveAnEmptyPlan)
{
    // An infinite span gives an empty plan; it is not cut to an hour as a long finite one is.
    for (const auto span : { 0.0, -1.0, std::nan (""), HUGE_VAL })
        EXPECT_TRUE (GuideClick::plan (span, {}, 48000.0).isEmpty()) << span;
}

TEST (GuideClickPlan, LongSpansAreCutAtOneHour)
{
    // 1300 beats at 20 BPM are 3900 s; at 1 kHz one hour is 3,600,000 samples.
    const auto plan = GuideClick::plan (1300.0, { { 0, 20.0 } }, 1000.0);
    EXPECT_TRUE (plan.truncated);
    // Beats are 3000 samples apart, so beat 1200 falls exactly on the limit: its position is kept,
    // but the length leaves no room for its sound.
    EXPECT_EQ (plan.length, 3600000);
    EXPECT_EQ (plan.positions.back(), 3600000);
}

TEST (GuideClickPlan, ClickShapeIsADecayingOneKilohertzTone)
{
    const auto shape = GuideClick::clickShape (48000.0);
    ASSERT_EQ (shape.size(), 2160u);
    EXPECT_EQ (shape[0], 0.0f);
    EXPECT_NEAR (shape[12], 0.5 * std::exp (-0.00025 / 0.01), 1.0e-6); // a quarter period: the sine's crest
    // Ten whole periods later the sine is at its crest again, so only the decay, with its 10 ms
    // time constant, differs.
    EXPECT_NEAR (shape[480 + 12], 0.5 * std::exp (-0.01025 / 0.01), 1.0e-6);
    EXPECT_LT (std::abs (shape.back()), 0.5f * std::exp (-4.4f));
}

TEST (GuideClickRender, BlocksJoinIntoTheWholeTrackAndLaterClicksReplaceEarlierOnes)
{
    // 300 BPM at 8 kHz puts clicks 1600 samples apart; a 10 ms grid at 8 kHz, 360-sample clicks.
    auto plan = GuideClick::plan (3.0, { { 0, 300.0 } }, 8000.0);
    ASSERT_EQ (plan.positions, (std::vector<int64_t> { 0, 1600, 3200, 4800 }));
    plan.positions = { 0, 100, 1600 }; // an overlap: the click at 100 cuts the first one short

    // JUCE leaves a new buffer's samples uninitialised, so the silence expected below also shows
    // that renderBlock clears the gaps between clicks.
    juce::AudioBuffer<float> whole (2, (int) plan.length);
    plan.renderBlock (whole, 0, (int) plan.length);

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (whole.getSample (1, i), plan.click[(size_t) i]);
    for (int i = 100; i < 460; ++i)
        ASSERT_EQ (whole.getSample (0, i), plan.click[(size_t) (i - 100)]);
    EXPECT_EQ (whole.getMagnitude (0, 460, 1600 - 460), 0.0f);

    juce::AudioBuffer<float> block (2, 37);
    for (int64_t offset = 0; offset < plan.length; offset += 37)
    {
        // The length is 4800 + 360 = 5160 samples: 139 blocks of 37, then a last one of 17.
        const auto n = (int) std::min<int64_t> (37, plan.length - offset);
        plan.renderBlock (block, offset, n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (block.getSample (0, i), whole.getSample (0, (int) offset + i)) << offset + i;
    }
}
