#include "LanPeerTable.h"

#include <algorithm>

namespace gantrook::rewrite::engine
{
namespace
{
int64_t wallClockMs() { return juce::Time::currentTimeMillis(); }
} // namespace

LanPeerTable::LanPeerTable (Clock clockToUse, int64_t ttlMs, size_t maximumPeers)
    : clock (clockToUse ? std::move (clockToUse) : Clock (wallClockMs)), timeToLiveMs (ttlMs), capacity (maximumPeers)
{
}

LanPeerTable::Heard LanPeerTable::noteBeacon (const LanBeacon& beacon, const juce::String& address)
{
    const std::lock_guard lock (mutex);
    const auto now = clock();

    if (auto known = peers.find (beacon.instanceId); known != peers.end())
    {
        auto& peer = known->second;
        peer.lastHeardMs = now;
        peer.port = beacon.port;
        peer.name = beacon.name;
        peer.address = address;
        peer.heardAgain = true;
        return Heard::known;
    }

    if (! admitNewPeerLocked (address, now))
        return Heard::refused;
    makeRoomLocked();
    peers.emplace (beacon.instanceId, DiscoveredPeer { beacon.instanceId, beacon.name, address, beacon.port, now, false });
    return Heard::added;
}

bool LanPeerTable::admitInWindow (Window& window, int limit, int64_t now)
{
    if (now - window.start >= rateWindowMs)
    {
        window.start = now;
        window.count = 0;
    }
    if (window.count >= limit)
        return false;
    ++window.count;
    return true;
}

bool LanPeerTable::admitNewPeerLocked (const juce::String& address, int64_t now)
{
    auto source = sources.find (address);
    if (source == sources.end())
    {
        if (sources.size() >= trackedSources)
            sources.erase (std::min_element (sources.begin(), sources.end(), [] (const auto& a, const auto& b) {
                return a.second.lastHeard < b.second.lastHeard;
            }));
        source = sources.emplace (address, Window { now, 0, now }).first;
    }
    source->second.lastHeard = now;

    return admitInWindow (source->second, newPeersPerSource, now) && admitInWindow (global, newPeersPerWindow, now);
}

void LanPeerTable::makeRoomLocked()
{
    if (peers.size() < capacity || peers.empty())
        return;
    // Peers heard only once go first: a flood of one-off ids must not push out real neighbours.
    auto oldest = [] (auto first, auto last, bool onlyOnce) {
        auto found = last;
        for (auto it = first; it != last; ++it)
            if ((! onlyOnce || ! it->second.heardAgain) && (found == last || it->second.lastHeardMs < found->second.lastHeardMs))
                found = it;
        return found;
    };
    auto victim = oldest (peers.begin(), peers.end(), true);
    if (victim == peers.end())
        victim = oldest (peers.begin(), peers.end(), false);
    peers.erase (victim);
}

void LanPeerTable::ageOut()
{
    const std::lock_guard lock (mutex);
    const auto oldestKept = clock() - timeToLiveMs;
    for (auto it = peers.begin(); it != peers.end();)
        it = it->second.lastHeardMs < oldestKept ? peers.erase (it) : std::next (it);
}

std::vector<DiscoveredPeer> LanPeerTable::snapshot() const
{
    const std::lock_guard lock (mutex);
    std::vector<DiscoveredPeer> all;
    all.reserve (peers.size());
    for (const auto& entry : peers)
        all.push_back (entry.second);
    return all;
}

std::optional<DiscoveredPeer> LanPeerTable::find (const LanInstanceId& id) const
{
    const std::lock_guard lock (mutex);
    if (const auto found = peers.find (id); found != peers.end())
        return found->second;
    return std::nullopt;
}
} // namespace gantrook::rewrite::engine
