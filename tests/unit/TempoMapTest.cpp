/*
 * Checks the conversion of ticks and beats to samples and a map that holds tempo changes by tick.
 * Both sides limit tempo by the same rule: a value that is not finite becomes 120, and others are
 * held between 20 and 300. TempoMap::set keeps its entries in tick order with no entry repeating
 * the tempo before it, and returns whether the entries changed. bpmAt relies on that order to find
 * the tempo in force.
 */
#include <engine/capture/TempoMap.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace gantrook::rewrite::engine;

namespace
{
using Entries = std::vector<TempoMap::Entry>;

// Builds the map through set and expects the entries back unchanged, so the list given must
// already be in final form: ascending ticks, tempos in range and no tempo equal to the one before
// it.
TempoMap mapOf (const Entries& entries)
{
    TempoMap map;
    for (const auto& e : entries)
        map.set (e.tick, e.bpm);
    EXPECT_EQ (map.entries(), entries);
    return map;
}
} // namespace

TEST (ClampBpm, NonFiniteGivesDefaultAndRangeIsClamped)
{
    struct Case { double in, out; };
    // Infinity goes to the default and not to the nearest bound, while the finite 1.0e300 is
    // clamped to 300.
    const Case cases[] {
        { std::nan (""), 120.0 },
        { std::numeric_limits<double>::infinity(), 120.0 },
        { -std::numeric_limits<double>::infinity(), 120.0 },
        { -5.0, 20.0 },
        { 0.0, 20.0 },
        { 19.999, 20.0 },
        { 20.0, 20.0 },
        { 93.5, 93.5 },
        { 300.0, 300.0 },
        { 300.001, 300.0 },
        { 1.0e300, 300.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (clampBpm (c.in), c.out) << "input " << c.in;
}

TEST (MusicalTime, ConvertsTicksAndBeatsToSamples)
{
    EXPECT_DOUBLE_EQ (tickToBeat (960), 1.0);
    EXPECT_DOUBLE_EQ (tickToBeat (-480), -0.5);

    // 48000 * 60 / 120 gives 24000 samples per beat, and divided by 960 ticks that is 25 per tick;
    // 3840 ticks are therefore 96000 samples.
    EXPECT_DOUBLE_EQ (samplesPerBeat (48000.0, 120.0), 24000.0);
    EXPECT_DOUBLE_EQ (samplesPerTick (48000.0, 120.0), 25.0);
    EXPECT_DOUBLE_EQ (samplesPerBeat (44100.0, 90.0), 29400.0);

    EXPECT_EQ (tickToSample (3840, 48000.0, 120.0), 96000);
    EXPECT_EQ (tickToSample (-960, 48000.0, 120.0), -24000);
    EXPECT_EQ (beatToSample (4.0, 48000.0, 120.0), 96000);
    EXPECT_EQ (beatToSample (0.5, 44100.0, 90.0), 14700);
}

TEST (MusicalTime, TempoIsClampedBeforeItBecomesSamples)
{
    // 48000 Hz at the clamped 300 BPM: 9600 samples per beat; at 20 BPM: 144000.
    EXPECT_DOUBLE_EQ (samplesPerBeat (48000.0, 1000.0), 9600.0);
    EXPECT_DOUBLE_EQ (samplesPerBeat (48000.0, 0.0), 144000.0);
    EXPECT_DOUBLE_EQ (samplesPerBeat (48000.0, std::nan ("")), 24000.0);
    // Negative infinity counts as not finite, so the tempo is 120 and the beat has 24000 samples,
    // not the 144000 of the lower bound.
    EXPECT_EQ (beatToSample (1.0, 48000.0, -std::numeric_limits<double>::infinity()), 24000);
}

TEST (MusicalTime, RoundsHalfAwayFromZeroAndSaturates)
{
    // 44100 Hz at 120 BPM: 22.96875 samples per tick, so 16 ticks are 367.5 samples.
    EXPECT_EQ (tickToSample (16, 44100.0, 120.0), 368);
    EXPECT_EQ (tickToSample (-16, 44100.0, 120.0), -368);
    // One sample per beat at 1 Hz and 60 BPM makes the halves exact.
    EXPECT_EQ (beatToSample (0.5, 1.0, 60.0), 1);
    // Rounding halves to the nearest even number would give 2 here.
    EXPECT_EQ (beatToSample (2.5, 1.0, 60.0), 3);
    EXPECT_EQ (beatToSample (-0.5, 1.0, 60.0), -1);

    constexpr auto maxI64 = std::numeric_limits<int64_t>::max();
    constexpr auto minI64 = std::numeric_limits<int64_t>::min();
    // At 384000 Hz and 20 BPM a tick is 1200 samples, so the product does not fit 64 bits.
    // Converting such a double to an integer is undefined in C++, so the result has to be limited
    // first.
    EXPECT_EQ (tickToSample (maxI64, 384000.0, 20.0), maxI64);
    EXPECT_EQ (tickToSample (minI64, 384000.0, 20.0), minI64);
    EXPECT_EQ (beatToSample (std::numeric_limits<double>::infinity(), 48000.0, 120.0), maxI64);
    // NaN has no nearest bound, so a beat or sample rate that is NaN gives sample 0.
    EXPECT_EQ (beatToSample (std::nan (""), 48000.0, 120.0), 0);
    EXPECT_EQ (beatToSample (1.0, std::nan (""), 120.0), 0);
}

TEST (TempoMap, EmptyMapKnowsNoTempo)
{
    TempoMap map;
    EXPECT_TRUE (map.isEmpty());
    for (int64_t tick : { std::numeric_limits<int64_t>::min(), int64_t { -1 }, int64_t { 0 }, int64_t { 7680 },
                          std::numeric_limits<int64_t>::max() })
        EXPECT_EQ (map.bpmAt (tick), 120.0);

    // The 120 an empty map reports is not an entry, so setting that same tempo still counts as a
    // change and is stored.
    EXPECT_TRUE (map.set (0, 120.0));
    EXPECT_EQ (map.entries(), (Entries { { 0, 120.0 } }));
}

TEST (TempoMap, SetClampsTickAndTempo)
{
    struct Case { int64_t tick; double bpm; TempoMap::Entry stored; };
    // Ticks are held between 0 and 2147483647, the largest 32-bit signed value, though the
    // parameter takes 64 bits.
    const Case cases[] {
        { -5, 90.0, { 0, 90.0 } },
        { 3000000000, 90.0, { 2147483647, 90.0 } },
        { std::numeric_limits<int64_t>::min(), 90.0, { 0, 90.0 } },
        { 1920, std::nan (""), { 1920, 120.0 } },
        { 1920, 10.0, { 1920, 20.0 } },
        { 1920, 999.0, { 1920, 300.0 } },
    };
    for (const auto& c : cases)
    {
        TempoMap map;
        EXPECT_TRUE (map.set (c.tick, c.bpm));
        EXPECT_EQ (map.entries(), Entries { c.stored }) << "set (" << c.tick << ", " << c.bpm << ")";
    }
}

TEST (TempoMap, TempoWithinToleranceOfTheOneInForceChangesNothing)
{
    auto map = mapOf ({ { 0, 120.0 } });
    // The new tempo is compared with the one in force at that tick, here the 120 from tick 0. A
    // difference of 0.0005 is ignored and the old value kept exactly; 0.002 below is enough for a
    // new entry.
    EXPECT_FALSE (map.set (3840, 120.0005));
    EXPECT_FALSE (map.set (0, 119.9995));
    EXPECT_EQ (map.entries(), (Entries { { 0, 120.0 } }));

    EXPECT_TRUE (map.set (3840, 120.002));
    EXPECT_EQ (map.entries(), (Entries { { 0, 120.0 }, { 3840, 120.002 } }));
}

TEST (TempoMap, OverwritingWithThePrecedingTempoMergesEntries)
{
    auto map = mapOf ({ { 0, 120.0 }, { 3840, 140.0 } });
    // The entry is removed, since with 120 it would only repeat the tempo that already applies.
    EXPECT_TRUE (map.set (3840, 120.0));
    EXPECT_EQ (map.entries(), (Entries { { 0, 120.0 } }));

    // Dropping the middle entry makes the last one repeat the tempo in force.
    auto chain = mapOf ({ { 0, 100.0 }, { 960, 110.0 }, { 1920, 100.0 }, { 2880, 130.0 } });
    EXPECT_TRUE (chain.set (960, 100.0));
    EXPECT_EQ (chain.entries(), (Entries { { 0, 100.0 }, { 2880, 130.0 } }));
}

TEST (TempoMap, InsertsInTickOrderAndMergesWithTheEntryAfter)
{
    auto map = mapOf ({ { 3840, 140.0 } });
    EXPECT_TRUE (map.set (7680, 90.0));
    EXPECT_TRUE (map.set (1920, 100.0));
    EXPECT_TRUE (map.set (5760, 110.0));
    EXPECT_EQ (map.entries(), (Entries { { 1920, 100.0 }, { 3840, 140.0 }, { 5760, 110.0 }, { 7680, 90.0 } }));

    // A new first entry with the tempo of the old first entry absorbs it.
    auto single = mapOf ({ { 3840, 140.0 } });
    EXPECT_TRUE (single.set (0, 140.0));
    EXPECT_EQ (single.entries(), (Entries { { 0, 140.0 } }));
}

TEST (TempoMap, BpmAtFindsTheEntryInForce)
{
    const auto late = mapOf ({ { 3840, 140.0 } });
    // Before the first entry its own tempo applies, so tick 0 gives 140 and not the default 120.
    EXPECT_EQ (late.bpmAt (0), 140.0);
    EXPECT_EQ (late.bpmAt (-100), 140.0);
    EXPECT_EQ (late.bpmAt (3840), 140.0);

    const auto twoTempos = mapOf ({ { 0, 120.0 }, { 7680, 90.0 } });
    // An entry takes effect at its own tick: 7679 still has the old tempo and 7680 the new one.
    EXPECT_EQ (twoTempos.bpmAt (7679), 120.0);
    EXPECT_EQ (twoTempos.bpmAt (7680), 90.0);
    EXPECT_EQ (twoTempos.bpmAt (std::numeric_limits<int64_t>::max()), 90.0);
}

TEST (TempoMap, IsAPlainValue)
{
    auto original = mapOf ({ { 0, 120.0 }, { 960, 130.0 } });
    auto copy = original;
    EXPECT_EQ (copy, original);
    // Changing the copy must leave the original with its two entries.
    EXPECT_TRUE (copy.set (1920, 150.0));
    EXPECT_NE (copy, original);
    EXPECT_EQ (original.entries().size(), 2u);
}
