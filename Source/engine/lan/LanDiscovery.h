#pragma once

#include "BeaconSocket.h"
#include "LanPeerTable.h"
#include "SignalListener.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace gantrook::rewrite::engine
{
/** What this instance shows of itself on the local network: the signalling listener and the
    discovery beacons, with the table of peers heard. Both run only while LAN discovery is on,
    so an instance whose user switched it off has no port open. Message thread. */
class LanDiscovery
{
public:
    using LogSink = std::function<void (const juce::String&)>;
    using SessionHandler = SignalListener::SessionCallback;

    explicit LanDiscovery (LogSink log = {}, LanPeerTable::Clock clock = {});
    ~LanDiscovery();

    /** Receives every accepted signalling session on the listener's thread. Only while off. */
    void setSessionHandler (SessionHandler handler);

    /** Stores the name to announce; while on, a changed name restarts the beacons. */
    void setName (const juce::String& name);

    /** On starts the listener, then the beacons (so the first beacon carries the port); off
        stops both. Turning it on again keeps the instance id. */
    void setEnabled (bool on);
    bool isEnabled() const noexcept { return enabled; }

    /** Starts the listener alone: the instance takes dials without announcing itself. */
    void listenOnly();
    juce::String announcedName() const { return name; }

    /** Stops everything (teardown). */
    void stop();

    std::vector<DiscoveredPeer> discoveredPeers() const { return table.snapshot(); }
    /** The peers the user has paired with, which a flood of others never pushes off the list. */
    void setPairedPeers (std::set<LanInstanceId> ids) { table.setPaired (std::move (ids)); }
    int listenerPort() const noexcept { return listener.boundPort(); }
    LanInstanceId instanceId() const noexcept { return listener.instanceId(); }
    uint32_t nonce() const noexcept { return beaconNonce; }

private:
    void restartBeacons();

    const LogSink log;
    const uint32_t beaconNonce;
    juce::String name;
    bool enabled = false;
    LanInstanceId fallbackId {};

    LanPeerTable table;
    SignalListener listener;
    BeaconSocket beacons;
};
} // namespace gantrook::rewrite::engine
