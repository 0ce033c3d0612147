/*
 * Merges the tempo maps of a session into one and finds the earliest place where two maps differ.
 * For the merge, the ticks where the answer may change are collected, sorted and stripped of
 * duplicates, and each is then given either the named holder's tempo or that of whoever captured
 * there. The comparison also samples chosen ticks only, within the ranges it is given.
 */
#include "EffectiveTempo.h"

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite
{
namespace
{
using engine::SessionTempo;
using engine::TempoMap;

// Ranges are half-open: 0 to 960 holds tick 959 but not 960, so of two adjoining ranges only the
// later one claims the shared edge.
bool contains (const std::vector<SessionTempo::TickRange>& ranges, int64_t tick) noexcept
{
    return std::any_of (ranges.begin(), ranges.end(), [tick] (const auto& range) { return range.start <= tick && tick < range.end; });
}

void addRangeEdges (std::vector<int64_t>& positions, const std::vector<SessionTempo::TickRange>& ranges)
{
    for (const auto& range : ranges)
    {
        if (range.end <= range.start)
            continue;
        positions.push_back (range.start);
        positions.push_back (range.end);
    }
}

void addMapPoints (std::vector<int64_t>& positions, const TempoMap& map)
{
    for (const auto& entry : map.entries())
        positions.push_back (entry.tick);
}

std::vector<int64_t> positionsOf (const SessionTempo::State& state)
{
    // Tick 0 is always present, so the merged map has a tempo from the start even when the state
    // has no points or ranges.
    std::vector<int64_t> positions { 0 };
    addMapPoints (positions, state.sessionTempoMap);
    addRangeEdges (positions, state.ownRanges);

    for (const auto& [slot, peer] : state.peers)
    {
        // capturersTempo passes over a peer without a map, so the edges of its ranges cannot
        // change the result.
        if (peer.map.isEmpty())
            continue;
        addMapPoints (positions, peer.map);
        addRangeEdges (positions, peer.ranges);
    }

    std::sort (positions.begin(), positions.end());
    positions.erase (std::unique (positions.begin(), positions.end()), positions.end());
    return positions;
}

/** The holder's map when the authority names one that has a map; none otherwise. */
const TempoMap* holdersMap (const SessionTempo::State& state)
{
    const auto& authority = state.authority;
    if (! authority.hasNamedHolder())
        return nullptr;

    // Peer 0 stands for this instance, whose map is the session's own and not among the peers.
    if (authority.peer == 0)
        return state.sessionTempoMap.isEmpty() ? nullptr : &state.sessionTempoMap;

    const auto peer = state.peers.find (authority.peer);
    return peer != state.peers.end() && ! peer->second.map.isEmpty() ? &peer->second.map : nullptr;
}

double capturersTempo (const SessionTempo::State& state, int64_t tick)
{
    // Own ranges are tested first, so where this instance and a peer both captured, the peers are
    // not even asked.
    if (! contains (state.ownRanges, tick))
        for (const auto& [slot, peer] : state.peers)
            if (! peer.map.isEmpty() && contains (peer.ranges, tick))
                return peer.map.bpmAt (tick);

    return state.sessionTempoMap.bpmAt (tick);
}
} // namespace

TempoMap snapshotTempoMaps (const SessionTempo::State& state)
{
    const auto* holder = holdersMap (state);
    TempoMap effective;

    for (const auto tick : positionsOf (state))
        effective.set (tick, holder != nullptr ? holder->bpmAt (tick) : capturersTempo (state, tick));

    return effective;
}

TempoComparison compareTempoMaps (const TempoMap& a, const TempoMap& b, const std::vector<SessionTempo::TickRange>& ranges)
{
    TempoComparison first;

    for (const auto& range : ranges)
    {
        if (range.end <= range.start)
            continue;

        std::vector<int64_t> samples { range.start };
        for (const auto* map : { &a, &b })
            for (const auto& entry : map->entries())
                if (range.start <= entry.tick && entry.tick < range.end)
                    samples.push_back (entry.tick);

        std::sort (samples.begin(), samples.end());
        for (const auto tick : samples)
        {
            // Ranges may come in any order, so a later one can still replace the result, but only
            // with an earlier tick. After a mismatch at 960, a range from 0 to 480 that differs at
            // 240 wins, while ticks from 960 on are not compared.
            if (first.mismatch && first.tick <= tick)
                break;
            if (std::abs (a.bpmAt (tick) - b.bpmAt (tick)) >= TempoMap::sameTempoTolerance)
            {
                first = { true, tick, b.bpmAt (tick) };
                break;
            }
        }
    }

    return first;
}
} // namespace gantrook::rewrite
