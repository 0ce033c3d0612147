/*
 * Keeps the session's tempo under one mutex and decides when a change has to go out. Host
 * observations build a captured map, which is copied into the shared map and flagged as unsent; a
 * local choice flags the authority in the same way and gives it a fresh epoch. Epochs order
 * competing authorities: a received one replaces the current one unless its epoch is lower.
 * Callers collect pending changes through the two take methods. A holder restored by name stays
 * unresolved until it is rebound or replaced.
 */
#include "SessionTempo.h"

#include "EffectiveTempo.h"

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
TempoMap SessionTempo::tempoMap() const
{
    const std::lock_guard lock (mutex);
    return state.sessionTempoMap;
}

SessionTempo::Authority SessionTempo::authority() const
{
    const std::lock_guard lock (mutex);
    return state.authority;
}

SessionTempo::State SessionTempo::currentState() const
{
    const std::lock_guard lock (mutex);
    return state;
}

TempoMap SessionTempo::comparisonRows() const
{
    const std::lock_guard lock (mutex);
    return snapshotTempoMaps (state);
}

bool SessionTempo::isEpochMine() const
{
    const std::lock_guard lock (mutex);
    return epochMine;
}

uint32_t SessionTempo::highestEpoch() const
{
    const std::lock_guard lock (mutex);
    return highestEpochSeen;
}

// The caller must already hold the mutex, which is not recursive and so is not taken again here.
void SessionTempo::renewSessionMap()
{
    state.sessionTempoMap = hostTempoMap;
    sessionMapDirty = true;
}

bool SessionTempo::observeHostTempo (int64_t tick, double bpm)
{
    const auto clamped = clampBpm (bpm);
    const std::lock_guard lock (mutex);
    bool changed = false;

    // The first reading is stored without comparison, because there is no earlier tempo to measure
    // it against.
    if (! hostTempoSeen)
    {
        hostTempoMap.set (tick, clamped);
        hostTempoSeen = true;
        changed = true;
    }
    else
    {
        // Both tests are needed. Comparing only with the last reading would miss slow drift: 120,
        // 120.0006, 120.0012 moves by 0.0006 each time, but the third is 0.0012 away from a map
        // that still says 120. Comparing with the map at this tick also catches a jump to a place
        // where another tempo was recorded.
        const auto previous = lastHostBpm;
        const bool steady = std::abs (clamped - previous) < sameTempoTolerance
                         && std::abs (clamped - hostTempoMap.bpmAt (tick)) < sameTempoTolerance;
        changed = ! steady && hostTempoMap.set (tick, clamped);
    }

    // Updated even when the map did not change, so the next call compares with the latest reading.
    lastHostBpm = clamped;
    if (changed)
        renewSessionMap();
    return changed;
}

void SessionTempo::clearCapturedTempo()
{
    const std::lock_guard lock (mutex);
    hostTempoMap = {};
    hostTempoSeen = false;
    lastHostBpm = defaultBpm;
    renewSessionMap();
}

void SessionTempo::setPeerTempoMap (int32_t slot, TempoMap map)
{
    const std::lock_guard lock (mutex);
    state.peers[slot].map = std::move (map);
}

void SessionTempo::setPeerTempoMaps (std::map<int32_t, TempoMap> maps)
{
    const std::lock_guard lock (mutex);
    for (auto& [slot, peer] : state.peers)
        peer.map = {};
    for (auto& [slot, map] : maps)
        state.peers[slot].map = std::move (map);
}

void SessionTempo::retainPeers (const std::vector<int32_t>& slots)
{
    const std::lock_guard lock (mutex);
    // Erasing returns the following iterator, so the loop never steps from a removed entry. A
    // dropped peer loses its map as well as its ranges, and an empty list drops every peer.
    for (auto peer = state.peers.begin(); peer != state.peers.end();)
        peer = std::find (slots.begin(), slots.end(), peer->first) == slots.end() ? state.peers.erase (peer) : std::next (peer);
}

void SessionTempo::setCoveredRanges (std::vector<TickRange> own, const std::map<int32_t, std::vector<TickRange>>& slotRanges)
{
    // The slots are collected under the lock, which the inner block releases before retainPeers
    // takes the same mutex.
    std::vector<int32_t> slots;
    {
        const std::lock_guard lock (mutex);
        state.ownRanges = std::move (own);
        for (const auto& [slot, ranges] : slotRanges)
        {
            state.peers[slot].ranges = ranges;
            slots.push_back (slot);
        }
    }
    retainPeers (slots);
}

bool SessionTempo::choose (int32_t choice, const juce::String& ownName, const std::vector<NamedPeer>& listedPeers)
{
    const std::lock_guard lock (mutex);
    // Works on a copy, so an invalid choice leaves the authority, the epoch and the flags
    // untouched.
    auto chosen = state.authority;

    if (choice <= chooseHostDefault)
    {
        chosen.kind = Authority::hostDefault;
        chosen.peer = 0;
        chosen.holderName.clear();
    }
    else if (choice == chooseThisInstance)
    {
        chosen.kind = Authority::namedHolder;
        chosen.peer = 0;
        chosen.holderName = ownName;
    }
    else
    {
        // Choice 2 is index 0 of the listed peers, choice 3 index 1, and so on.
        const auto index = (size_t) (choice - chooseFirstListedPeer);
        if (index >= listedPeers.size())
            return false;
        chosen.kind = Authority::namedHolder;
        chosen.peer = listedPeers[index].first;
        chosen.holderName = listedPeers[index].second;
    }

    // With a current epoch of 4 and a highest seen of 7, the choice gets 8 and so outranks both.
    chosen.epoch = std::max (state.authority.epoch, highestEpochSeen) + 1;
    highestEpochSeen = chosen.epoch;
    state.authority = chosen;
    authorityDirty = true;
    epochMine = true;
    return true;
}

bool SessionTempo::applyRemote (int32_t senderSlot, Authority received, const juce::String& ownName,
                                const std::vector<NamedPeer>& peers)
{
    // Resolves the holder from this instance's point of view, since the sender's slot numbers mean
    // nothing here. It touches only the local copy, so no lock is needed yet.
    received.rebindPeer (senderSlot, ownName, peers);

    const std::lock_guard lock (mutex);
    // An equal epoch is accepted, so of two records with the same epoch the later arrival wins.
    if (received.epoch < state.authority.epoch)
        return false;

    highestEpochSeen = std::max (highestEpochSeen, received.epoch);
    received.autoApply = state.authority.autoApply;
    state.authority = received;
    epochMine = false;
    return true;
}

void SessionTempo::rebindHolder (const juce::String& ownName, const std::vector<NamedPeer>& peers)
{
    const std::lock_guard lock (mutex);
    // The -1 stands in for a sender; rebindPeer reads it only when the holder name is empty, which
    // this condition rules out.
    if (state.authority.hasNamedHolder() && state.authority.holderName.isNotEmpty())
        state.authority.rebindPeer (-1, ownName, peers);
}

void SessionTempo::setAutoApply (bool apply)
{
    const std::lock_guard lock (mutex);
    state.authority.autoApply = apply;
}

void SessionTempo::resetSession()
{
    const std::lock_guard lock (mutex);
    state.peers.clear();
    state.ownRanges.clear();
    Authority fresh;
    fresh.autoApply = state.authority.autoApply;
    state.authority = fresh;
    authorityDirty = false;
    epochMine = false;
    // With the epochs back at 0, a record from any peer is accepted again and the next local
    // choice gets epoch 1.
    highestEpochSeen = 0;
}

SessionTempo::Saved SessionTempo::saved() const
{
    const std::lock_guard lock (mutex);
    Saved kept { state.sessionTempoMap, state.authority, epochMine, {} };
    for (const auto& [slot, peer] : state.peers)
        if (! peer.map.isEmpty())
            kept.peerMaps[slot] = peer.map;
    return kept;
}

void SessionTempo::restoreSessionMap (TempoMap map)
{
    const auto differs = [] (const TempoMap& a, const TempoMap& b) {
        if (a.entries().size() != b.entries().size())
            return true;
        for (size_t i = 0; i < a.entries().size(); ++i)
            if (a.entries()[i].tick != b.entries()[i].tick
                || std::abs (a.entries()[i].bpm - b.entries()[i].bpm) >= sameTempoTolerance)
                return true;
        return false;
    };

    const std::lock_guard lock (mutex);
    // Compared before the assignments below replace the held map and move the restored one away.
    const bool changed = differs (map, state.sessionTempoMap);
    hostTempoMap = map;
    hostTempoSeen = ! map.isEmpty();
    lastHostBpm = map.isEmpty() ? defaultBpm : map.entries().back().bpm;
    state.sessionTempoMap = std::move (map);
    // Combined with the old flag, so restoring an identical map does not cancel a change still
    // waiting to be sent.
    sessionMapDirty = sessionMapDirty || changed;
}

void SessionTempo::restoreAuthority (Authority authority, bool mine)
{
    const std::lock_guard lock (mutex);
    // Remembers the epoch about to be replaced, so that a later local choice still rises above it.
    highestEpochSeen = std::max (highestEpochSeen, state.authority.epoch);
    // Epoch 0 lets any peer's record replace the restored one.
    if (! mine)
        authority.epoch = 0;
    // A saved slot number may now belong to another peer, so the holder counts as not found until
    // rebindHolder matches the name.
    if (authority.hasNamedHolder() && authority.holderName.isNotEmpty())
        authority.peer = Authority::holderNotFound;
    state.authority = std::move (authority);
    epochMine = mine;
}

bool SessionTempo::takeSessionMapChange (TempoMap& map)
{
    const std::lock_guard lock (mutex);
    // Reads and clears the flag in one step under the lock; on false the caller's map is left as
    // it was.
    if (! std::exchange (sessionMapDirty, false))
        return false;
    map = state.sessionTempoMap;
    return true;
}

bool SessionTempo::takeAuthorityChange (Authority& authority)
{
    const std::lock_guard lock (mutex);
    if (! std::exchange (authorityDirty, false))
        return false;
    authority = state.authority;
    return true;
}
} // namespace gantrook::rewrite::engine
