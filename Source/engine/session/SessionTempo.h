#pragma once

#include "TempoAuthority.h"

#include <engine/capture/TempoMap.h>
#include <engine/chunks/ChunkStore.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The session's one record of tempo: what this instance's host reported while it played, the
    maps its peers sent, which tick ranges each side has captured, and the tempo authority that
    says whose captured tempo is the session's truth.

    One mutex guards all of it; every operation holds it for its whole run and calls nothing
    outside, so any thread may call any operation. Changes to send are handed out as one-shot
    flags, read and cleared in one step, so the caller sends after the lock is released. */
class SessionTempo
{
public:
    using Authority = TempoAuthority;
    using TickRange = ChunkStore::TickRange;
    using NamedPeer = TempoAuthority::NamedPeer;

    static constexpr double sameTempoTolerance = 0.001;

    struct PeerTempo
    {
        TempoMap map;                 // the last map the peer sent; empty until then
        std::vector<TickRange> ranges; // what the slot's store covers
    };

    /** What the effective session tempo is built from. */
    struct State
    {
        TempoMap sessionTempoMap;
        std::map<int32_t, PeerTempo> peers;
        std::vector<TickRange> ownRanges;
        Authority authority;
    };

    /** A choice of the tempo-authority selector: host default, this instance, or a listed peer. */
    enum Choice : int32_t
    {
        chooseHostDefault = 0,
        chooseThisInstance = 1,
        chooseFirstListedPeer = 2,
    };

    SessionTempo() = default;
    SessionTempo (const SessionTempo&) = delete;
    SessionTempo& operator= (const SessionTempo&) = delete;

    /** The map this instance shares and saves. */
    TempoMap tempoMap() const;
    Authority authority() const;
    /** Everything the effective tempo and the mismatch checks are built from, in one lock. */
    State currentState() const;
    /** The effective session tempo (snapshotTempoMaps of the current state). */
    TempoMap comparisonRows() const;
    bool isEpochMine() const;
    uint32_t highestEpoch() const;

    /** The host played at bpm (made finite and clamped) at the tick. Returns whether the
        shared map changed, in which case it is to be sent again. */
    bool observeHostTempo (int64_t tick, double bpm);
    /** Forgets the captured tempo; every peer is to receive the empty map. */
    void clearCapturedTempo();

    void setPeerTempoMap (int32_t slot, TempoMap map);
    /** Empties every peer's map (their ranges stay), then stores these. */
    void setPeerTempoMaps (std::map<int32_t, TempoMap> maps);
    void retainPeers (const std::vector<int32_t>& slots);
    /** Replaces the own ranges and those of the given slots, and forgets every other slot. */
    void setCoveredRanges (std::vector<TickRange> own, const std::map<int32_t, std::vector<TickRange>>& slotRanges);

    /** The local selector's choice (Hub only): a new epoch above every one seen; autoApply and
        the warning stay. False for a listed peer that does not exist. */
    bool choose (int32_t choice, const juce::String& ownName, const std::vector<NamedPeer>& listedPeers);
    /** A peer's authority record: taken (but autoApply) unless its epoch is lower than the
        current one. Returns whether it was taken. */
    bool applyRemote (int32_t senderSlot, Authority received, const juce::String& ownName,
                      const std::vector<NamedPeer>& peers);
    /** Follows a named holder to wherever its peer is now seated. */
    void rebindHolder (const juce::String& ownName, const std::vector<NamedPeer>& peers);
    void setAutoApply (bool apply);

    /** Ending a session: peers, ranges and the authority go (autoApply stays); the maps stay. */
    void resetSession();

    /** What the host's saved state keeps: the shared map, the authority and whether this
        instance issued its epoch, and the peers' maps that are not empty. */
    struct Saved
    {
        TempoMap sessionTempoMap;
        Authority authority;
        bool epochMine = false;
        std::map<int32_t, TempoMap> peerMaps;
    };

    Saved saved() const;
    /** A restored shared map: followed from here on and sent again when it differs (by entry
        count, tick or 0.001 BPM) from the one held. */
    void restoreSessionMap (TempoMap map);
    /** A restored authority: an epoch this instance did not issue is forgotten, and a peer named
        as holder is found again by name. */
    void restoreAuthority (Authority authority, bool mine);

    /** True once, with the map, after the shared map changed. */
    bool takeSessionMapChange (TempoMap& map);
    /** True once, with the authority, after a local choice. */
    bool takeAuthorityChange (Authority& authority);

private:
    void renewSessionMap();

    mutable std::mutex mutex;
    TempoMap hostTempoMap;
    double lastHostBpm = defaultBpm;
    bool hostTempoSeen = false;
    State state;
    bool sessionMapDirty = false;
    bool authorityDirty = false;
    bool epochMine = false;
    uint32_t highestEpochSeen = 0;
};
} // namespace gantrook::rewrite::engine
