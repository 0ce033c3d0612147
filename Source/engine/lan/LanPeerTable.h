#pragma once

#include "LanBeacon.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace gantrook::rewrite::engine
{
/** One peer heard on the local network. */
struct DiscoveredPeer
{
    LanInstanceId instanceId {};
    juce::String name;
    juce::String address; // dotted IPv4 the beacon came from
    uint16_t port = 0;    // the peer's signalling port, not the beacon's source port
    int64_t lastHeardMs = 0;
    bool heardAgain = false;
    int64_t firstHeardMs = 0;
    juce::String shownName; // the name, with the address when another peer listed shows the same name
};

/** The peers discovery has heard, bounded against hostile traffic: at most `capacity` peers,
    and new peers limited per source address and in all per window. A known peer's address does
    not change while that address is still heard: a beacon carrying its id from elsewhere is an
    impostor's until the peer has been silent at its address for addressHoldMs. When full, peers
    the user has paired with stay; the others make room in this order: heard only once (the
    stalest first), from the source with the most peers listed, the one heard for the shortest time. The beacon thread is
    its only writer; any thread may read a snapshot. */
class LanPeerTable
{
public:
    using Clock = std::function<int64_t()>; // wall-clock milliseconds
    using LogSink = std::function<void (const juce::String&)>;

    static constexpr int64_t defaultTimeToLiveMs = 10000;
    static constexpr size_t defaultCapacity = 256;
    static constexpr int64_t rateWindowMs = 10000;
    static constexpr int newPeersPerSource = 4;
    static constexpr int newPeersPerWindow = 64;
    static constexpr size_t trackedSources = 1024;
    static constexpr int64_t addressHoldMs = 5000; // a little over three beacon intervals

    explicit LanPeerTable (Clock clock = {}, int64_t timeToLiveMs = defaultTimeToLiveMs, size_t capacity = defaultCapacity,
                           LogSink log = {});

    enum class Heard
    {
        known,    // updated in place
        added,    // a new peer
        refused,  // a new peer over a rate limit
        moved,    // a known peer, silent at its old address for addressHoldMs, heard at a new one
        impostor, // a known peer's id from another address while its own is still heard: ignored
    };

    Heard noteBeacon (const LanBeacon& beacon, const juce::String& address);

    /** The peers the user has paired with: never pushed out to make room. */
    void setPaired (std::set<LanInstanceId> ids);

    /** Forgets every peer not heard for the time-to-live. */
    void ageOut();

    std::vector<DiscoveredPeer> snapshot() const;
    std::optional<DiscoveredPeer> find (const LanInstanceId& id) const;

private:
    struct Window
    {
        int64_t start = 0;
        int count = 0;
        int64_t lastHeard = 0;
    };

    bool admitNewPeerLocked (const juce::String& address, int64_t now);
    static bool admitInWindow (Window& window, int limit, int64_t now);
    void makeRoomLocked();
    void noteRefusalLocked (const juce::String& what, int64_t now);

    const Clock clock;
    const int64_t timeToLiveMs;
    const size_t capacity;
    const LogSink log;

    mutable std::mutex mutex;
    std::map<LanInstanceId, DiscoveredPeer> peers;
    std::set<LanInstanceId> paired;
    std::map<juce::String, Window> sources;
    Window global;
    int64_t refusalLogWindowStart = 0;
    int refusalsNotLogged = 0;
};

/** The names as a list shows them: a name that two or more peers give (compared without regard
    to case) is followed by the peer's address, so that an impostor cannot pass for a neighbour. */
void distinguishSameNames (std::vector<DiscoveredPeer>& peers);
} // namespace gantrook::rewrite::engine
