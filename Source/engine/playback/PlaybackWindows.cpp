/*
 * Turns a playhead given in beats into an ordered list of lane pages to keep baked. Beats become
 * lane samples through sampleAt, and pages builds sample windows around them. One local helper
 * clips each window to the lane and appends the pages not yet listed, so the order in which
 * windows are added is the order of urgency.
 */
#include "PlaybackWindows.h"
#include "BakedLane.h"

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
namespace
{
    // Far beyond any session; keeps llround and the sample arithmetic in range.
    constexpr double maxPosition = 1.0e15;
} // namespace

std::optional<int64_t> LanePlacement::sampleAt (double ppq) const noexcept
{
    const auto position = (ppq - offsetBeats) * samplesPerBeat;
    // Written as a negated less-than so that NaN, which fails the comparison, returns empty too
    // instead of reaching llround.
    if (! (std::abs (position) < maxPosition))
        return {};

    return (int64_t) std::llround (position) - startSample;
}

std::vector<size_t> PlaybackWindows::pages (const LanePlacement& lane, const Playhead& playhead)
{
    std::vector<size_t> wanted;
    if (lane.length < 1 || ! (lane.samplesPerBeat > 0.0) || ! (lane.sampleRate > 0.0))
        return wanted;

    const auto samples = [&] (double seconds) { return (int64_t) std::ceil (seconds * lane.sampleRate); };
    const auto add = [&] (int64_t from, int64_t to) {
        from = std::max<int64_t> (from, 0);
        to = std::min (to, lane.length);
        for (auto page = from >> BakedPage::frameBits; from < to && page <= (to - 1) >> BakedPage::frameBits; ++page)
            if (std::find (wanted.begin(), wanted.end(), (size_t) page) == wanted.end())
                wanted.push_back ((size_t) page);
    };

    std::optional<int64_t> loopStart, loopEnd;
    if (playhead.looping)
    {
        loopStart = lane.sampleAt (playhead.loopStartPpq);
        loopEnd = lane.sampleAt (playhead.loopEndPpq);
        // Both bounds are kept or both dropped, so the checks below need to look at loopStart
        // alone.
        if (! loopStart || ! loopEnd || *loopEnd <= *loopStart)
            loopStart = loopEnd = std::nullopt;
    }

    if (const auto position = lane.sampleAt (playhead.ppq))
    {
        auto from = *position;
        auto ahead = samples (aheadSeconds);

        // Inside the loop what comes after its end is its start; a short loop is baked once round.
        if (loopStart && from >= *loopStart && from < *loopEnd)
        {
            // At 48000 Hz the 8 seconds ahead are 384000 samples. In a loop from 0 to 96000 with
            // the playhead at 72000, this adds 72000 to 96000, then the cap below gives 0 to
            // 96000, once round.
            const auto untilEnd = std::min (ahead, *loopEnd - from);
            add (from, from + untilEnd);
            from = *loopStart;
            ahead = std::min (ahead - untilEnd, *loopEnd - *loopStart);
        }

        add (from, from + ahead);
        add (*position - samples (behindSeconds), *position);
    }

    if (loopStart)
    {
        add (*loopStart, std::min (*loopStart + samples (loopStartSeconds), *loopEnd));
        add (*loopEnd - samples (loopEndSeconds), *loopEnd);
    }

    if (const auto start = lane.sampleAt (playhead.playStartPpq))
        add (*start - samples (behindSeconds), *start + samples (playStartSeconds));

    return wanted;
}
} // namespace gantrook::rewrite::engine
