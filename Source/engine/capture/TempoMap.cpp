/*
 * Converts tick and beat positions to samples and keeps a sorted list of tempo changes. The sample
 * conversions share samplesPerBeat, which clamps the tempo and so rules out a division by zero,
 * and end in roundToSample. bpmAt and set find their place by binary search, which relies on set
 * keeping the ticks strictly ascending.
 */
#include "TempoMap.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace gantrook::rewrite::engine
{
namespace
{
bool sameTempo (double a, double b) noexcept
{
    return std::abs (a - b) < TempoMap::sameTempoTolerance;
}

// llround is unspecified outside the 64-bit range and for NaN; positions
// computed from host or peer values must never depend on that.
int64_t roundToSample (double position) noexcept
{
    // The largest int64_t has no exact double, but 2^63 does. The upper test therefore includes
    // the limit, while -2^63 itself is a valid result and goes on to llround.
    constexpr double limit = 9223372036854775808.0; // 2^63

    if (std::isnan (position))
        return 0;

    if (position >= limit)
        return std::numeric_limits<int64_t>::max();

    if (position < -limit)
        return std::numeric_limits<int64_t>::min();

    return std::llround (position);
}
} // namespace

double clampBpm (double bpm) noexcept
{
    if (! std::isfinite (bpm))
        return defaultBpm;

    return std::clamp (bpm, minBpm, maxBpm);
}

double tickToBeat (int64_t tick) noexcept
{
    return static_cast<double> (tick) / static_cast<double> (ticksPerBeat);
}

double samplesPerBeat (double sampleRate, double bpm) noexcept
{
    // At 48000 Hz and 120 BPM: 60 / 120 × 48000 = 24000 samples.
    return 60.0 / clampBpm (bpm) * sampleRate;
}

double samplesPerTick (double sampleRate, double bpm) noexcept
{
    return samplesPerBeat (sampleRate, bpm) / static_cast<double> (ticksPerBeat);
}

int64_t tickToSample (int64_t tick, double sampleRate, double bpm) noexcept
{
    return roundToSample (static_cast<double> (tick) * samplesPerTick (sampleRate, bpm));
}

int64_t beatToSample (double beat, double sampleRate, double bpm) noexcept
{
    return roundToSample (beat * samplesPerBeat (sampleRate, bpm));
}

double TempoMap::bpmAt (int64_t tick) const noexcept
{
    if (list.empty())
        return defaultBpm;

    // Finds the first entry strictly after the tick, so the one before it is in force. With
    // entries at 0 and 960, tick 960 already gets the tempo of the second.
    const auto firstAfter = std::upper_bound (list.begin(), list.end(), tick,
                                              [] (int64_t t, const Entry& e) { return t < e.tick; });

    if (firstAfter == list.begin())
        return list.front().bpm;

    return std::prev (firstAfter)->bpm;
}

bool TempoMap::set (int64_t tick, double bpm)
{
    const auto clampedBpm = clampBpm (bpm);
    const auto clampedTick = std::clamp<int64_t> (tick, 0, maxTick);

    const auto at = std::lower_bound (list.begin(), list.end(), clampedTick,
                                      [] (const Entry& e, int64_t t) { return e.tick < t; });

    if (at != list.end() && at->tick == clampedTick)
    {
        if (sameTempo (at->bpm, clampedBpm))
            return false;

        at->bpm = clampedBpm;
    }
    else
    {
        // A new entry equal to the tempo already in force would add nothing. At the front there is
        // no predecessor, so the entry goes in, and a following entry with the same tempo is
        // dropped below.
        if (at != list.begin() && sameTempo (std::prev (at)->bpm, clampedBpm))
            return false;

        list.insert (at, Entry { clampedTick, clampedBpm });
    }

    // With 120 at tick 0, 140 at 100 and 120 at 200, setting tick 100 to 120 makes both later
    // entries redundant and leaves only the first.
    dropRepeatedTempos();
    return true;
}

// A change can make later entries repeat the tempo already in force; one pass
// against the last kept entry removes every such entry.
void TempoMap::dropRepeatedTempos()
{
    if (list.size() < 2)
        return;

    std::vector<Entry> kept;
    kept.reserve (list.size());
    kept.push_back (list.front());

    // Comparing with the last kept entry stops small steps from adding up unnoticed: after 120,
    // 120.0006 is dropped but 120.0012 is kept.
    for (auto it = std::next (list.begin()); it != list.end(); ++it)
        if (! sameTempo (it->bpm, kept.back().bpm))
            kept.push_back (*it);

    list = std::move (kept);
}
} // namespace gantrook::rewrite::engine
