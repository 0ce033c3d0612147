#pragma once

#include "LanBeacon.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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
};

/** The peers discovery has heard, bounded against hostile traffic: at most `capacity` peers,
    and new peers limited per source address and in all per window. The beacon thread is its
    only writer; any thread may read a snapshot. */
class LanPeerTable
{
public:
    using Clock = std::function<int64_t()>; // wall-clock milliseconds

    static constexpr int64_t defaultTimeToLiveMs = 10000;
    static constexpr size_t defaultCapacity = 256;
    static constexpr int64_t rateWindowMs = 10000;
    static constexpr int newPeersPerSource = 4;
    static constexpr int newPeersPerWindow = 64;
    static constexpr size_t trackedSources = 64;

    explicit LanPeerTable (Clock clock = {}, int64_t timeToLiveMs = defaultTimeToLiveMs, size_t capacity = defaultCapacity);

    enum class Heard
    {
        known,   // updated in place
        added,   // a new peer
        refused, // a new peer over a rate limit
    };

    Heard noteBeacon (const LanBeacon& beacon, const juce::String& address);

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

    const Clock clock;
    const int64_t timeToLiveMs;
    const size_t capacity;

    mutable std::mutex mutex;
    std::map<LanInstanceId, DiscoveredPeer> peers;
    std::map<juce::String, Window> sources;
    Window global;
};
} // namespace gantrook::rewrite::engine
