/*
 * Keeps a bounded map of peers keyed by instance id and updates it from each beacon. A known id is
 * refreshed, moved or ignored depending on its address; an unknown one has to pass two rate
 * windows, after which a full table gives up one entry for it. One mutex guards the whole state,
 * and the methods ending in Locked expect their caller to hold it. Silent peers leave only when
 * ageOut is called or room is needed.
 */
#include "LanPeerTable.h"

#include <algorithm>
#include <tuple>

namespace gantrook::rewrite::engine
{
namespace
{
int64_t wallClockMs() { return juce::Time::currentTimeMillis(); }
} // namespace

LanPeerTable::LanPeerTable (Clock clockToUse, int64_t ttlMs, size_t maximumPeers, LogSink sink)
    : clock (clockToUse ? std::move (clockToUse) : Clock (wallClockMs)), timeToLiveMs (ttlMs), capacity (maximumPeers),
      log (std::move (sink))
{
}

LanPeerTable::Heard LanPeerTable::noteBeacon (const LanBeacon& beacon, const juce::String& address)
{
    const std::lock_guard lock (mutex);
    const auto now = clock();

    if (auto known = peers.find (beacon.instanceId); known != peers.end())
    {
        auto& peer = known->second;
        auto heard = Heard::known;
        if (peer.address != address)
        {
            // The id travels in clear: anyone may send it. Only a peer gone quiet where it was may move.
            if (now - peer.lastHeardMs < addressHoldMs)
            {
                noteRefusalLocked ("a beacon for '" + peer.name + "' at " + peer.address + " came from " + address
                                       + " while that peer is still heard there - ignored",
                                   now);
                // Returning here leaves lastHeardMs untouched, so foreign beacons cannot prolong
                // the hold. A peer last heard 4999 ms ago keeps its address; at 5000 ms it may
                // move.
                return Heard::impostor;
            }
            if (log)
                log ("LAN-DISCOVERY: peer '" + peer.name + "' moved from " + peer.address + " to " + address);
            peer.address = address;
            // A move costs the peer its seniority: makeRoomLocked treats it as newly heard.
            peer.firstHeardMs = now;
            heard = Heard::moved;
        }
        peer.lastHeardMs = now;
        peer.port = beacon.port;
        peer.name = beacon.name;
        peer.heardAgain = true;
        return heard;
    }

    if (! admitNewPeerLocked (address, now))
    {
        noteRefusalLocked ("a new peer from " + address + " was refused by the rate limits", now);
        return Heard::refused;
    }
    // Room is made only after admission, so a refused beacon pushes nobody out.
    makeRoomLocked();
    peers.emplace (beacon.instanceId, DiscoveredPeer { beacon.instanceId, beacon.name, address, beacon.port, now, false, now, {} });
    return Heard::added;
}

// Logs one refusal, then only counts until rateWindowMs has passed. Refusals at 1000, 3000 and
// 12000 ms give a line, a silent count, and a line that mentions 1 more. A window start of 0 means
// nothing has been logged yet.
void LanPeerTable::noteRefusalLocked (const juce::String& what, int64_t now)
{
    // One line per window at most, however hard a neighbour tries.
    if (refusalLogWindowStart != 0 && now - refusalLogWindowStart < rateWindowMs)
    {
        ++refusalsNotLogged;
        return;
    }
    refusalLogWindowStart = now;
    if (! log)
        return;
    auto line = "LAN-DISCOVERY: " + what;
    if (const auto skipped = std::exchange (refusalsNotLogged, 0); skipped > 0)
        line << " (" << skipped << " more refusals since the last such line)";
    log (line);
}

void LanPeerTable::setPaired (std::set<LanInstanceId> ids)
{
    const std::lock_guard lock (mutex);
    paired = std::move (ids);
}

// Counts in a fixed window that restarts with the first call after it has run out. With a limit of
// 4, the fifth call within 10000 ms is refused, and a refusal neither adds to the count nor
// extends the window.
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
        // Keeps the map of sources bounded: the address whose last unknown id came longest ago
        // makes way.
        if (sources.size() >= trackedSources)
            sources.erase (std::min_element (sources.begin(), sources.end(), [] (const auto& a, const auto& b) {
                return a.second.lastHeard < b.second.lastHeard;
            }));
        source = sources.emplace (address, Window { now, 0, now }).first;
    }
    source->second.lastHeard = now;

    // The order matters: a source over its own limit stops at the first test and uses up none of
    // the allowance shared by all sources.
    return admitInWindow (source->second, newPeersPerSource, now) && admitInWindow (global, newPeersPerWindow, now);
}

void LanPeerTable::makeRoomLocked()
{
    // The empty test covers a capacity of 0, where there would be no entry to erase.
    if (peers.size() < capacity || peers.empty())
        return;

    std::map<juce::String, int> listedPerSource;
    for (const auto& [id, peer] : peers)
        ++listedPerSource[peer.address];

    // One-off ids go first, the stalest of them first; then a flood's own sources; then whoever
    // was heard for the shortest time. A neighbour heard for long, from an address of its own,
    // is the last to go.
    const auto expendability = [&] (const DiscoveredPeer& peer) {
        const bool once = ! peer.heardAgain;
        // The greatest tuple goes first. Two one-off peers last heard at 1000 and 5000 ms yield
        // -1000 and -5000, so the one from 1000 goes. Peers heard again all have 0 there and are
        // decided by their source's count, then by the latest firstHeardMs.
        return std::make_tuple (once, once ? -peer.lastHeardMs : int64_t { 0 }, listedPerSource[peer.address], peer.firstHeardMs);
    };
    auto victim = peers.end();
    for (auto it = peers.begin(); it != peers.end(); ++it)
        if (paired.count (it->first) == 0 && (victim == peers.end() || expendability (it->second) > expendability (victim->second)))
            victim = it;
    // No victim means every listed peer is paired. The one silent longest then goes, so that the
    // capacity still holds.
    if (victim == peers.end())
        victim = std::min_element (peers.begin(), peers.end(), [] (const auto& a, const auto& b) {
            return a.second.lastHeardMs < b.second.lastHeardMs;
        });
    peers.erase (victim);
}

void LanPeerTable::ageOut()
{
    const std::lock_guard lock (mutex);
    // The comparison is strict: at 50000 ms with a 10000 ms time-to-live, a peer last heard at
    // 39999 goes and one at 40000 stays.
    const auto oldestKept = clock() - timeToLiveMs;
    for (auto it = peers.begin(); it != peers.end();)
        it = it->second.lastHeardMs < oldestKept ? peers.erase (it) : std::next (it);
}

std::vector<DiscoveredPeer> LanPeerTable::snapshot() const
{
    std::vector<DiscoveredPeer> all;
    {
        const std::lock_guard lock (mutex);
        all.reserve (peers.size());
        for (const auto& entry : peers)
            all.push_back (entry.second);
    }
    // Works on the copy, after the lock is released. The table's own entries keep an empty
    // shownName, which is also what find returns.
    distinguishSameNames (all);
    return all;
}

std::optional<DiscoveredPeer> LanPeerTable::find (const LanInstanceId& id) const
{
    const std::lock_guard lock (mutex);
    if (const auto found = peers.find (id); found != peers.end())
        return found->second;
    return std::nullopt;
}

void distinguishSameNames (std::vector<DiscoveredPeer>& peers)
{
    // Counts names in lower case, so "Studio" and "STUDIO" are a pair and both get their address.
    std::map<juce::String, int> named;
    for (const auto& peer : peers)
        ++named[peer.name.toLowerCase()];
    for (auto& peer : peers)
        peer.shownName = named[peer.name.toLowerCase()] > 1 ? peer.name + " (" + peer.address + ")" : peer.name;
}
} // namespace gantrook::rewrite::engine
