/*
 * Words the outcome of a re-send request for the user and turns outstanding chunk keys into beat
 * ranges to draw. resendRangesOf groups keys by stream and kind, converts ticks to beats, and
 * joins neighbours that touch.
 */
#include "ResendRequest.h"

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr uint8_t filePartKind = 2;
constexpr float ticksPerRangeBeat = 960.0f;
// Absorbs float rounding only: one tick is about 0.00104 beats, ten times this tolerance.
constexpr float joinToleranceBeats = 0.0001f;
} // namespace

// The numbers are the values of ResendOutcome; an unknown one gives an empty string, here and in
// the hint.
juce::String resendOutcomeTitle (int32_t outcome)
{
    switch (outcome)
    {
        case 0: return "Asked for that chunk again";
        case 1: return "Nobody to ask";
        case 2: return "That peer is offline";
        case 3: return "Receiving from that peer is off";
        case 4: return "The request was not accepted";
        default: return {};
    }
}

juce::String resendOutcomeHint (int32_t outcome)
{
    switch (outcome)
    {
        case 0: return "Their lane shows a dashed range until it arrives.";
        case 1: return "This take is your own, so there is no peer to re-send it.";
        case 2: return "Reconnect to them and try again; the cached take stays either way.";
        case 3: return "Turn Receive back on for them in their sync panel, then try again.";
        case 4: return "The link is busy. Try again in a moment.";
        default: return {};
    }
}

// Keys must come in order, because each is compared only with the last range of its lane. Ticks 0
// to 960 and 960 to 1920 become beats 0 to 1 and 1 to 2, joined as 0 to 2.
std::vector<ResendRange> resendRangesOf (const std::vector<Chunk::Key>& outstanding)
{
    std::vector<ResendRange> ranges;
    for (const auto& key : outstanding)
    {
        if (key.kind == filePartKind)
            continue;
        auto entry = std::find_if (ranges.begin(), ranges.end(),
                                   [&] (const ResendRange& r) { return r.stream == key.stream && r.kind == key.kind; });
        if (entry == ranges.end())
            entry = ranges.insert (ranges.end(), ResendRange { key.stream, key.kind, {} });

        const auto start = (float) key.tickStart / ticksPerRangeBeat;
        const auto end = (float) key.tickEnd / ticksPerRangeBeat;
        if (! entry->beats.empty() && std::abs (entry->beats.back().second - start) <= joinToleranceBeats)
        {
            auto& last = entry->beats.back();
            last.second = end;
            // Keeps start at or before end even if the key ends before the range began.
            last.first = std::min (last.first, end);
        }
        else
        {
            // A key that ends before it starts becomes an empty range at its start.
            entry->beats.emplace_back (start, std::max (end, start));
        }
    }
    return ranges;
}
} // namespace gantrook::rewrite::engine
