#pragma once

#include "LanPeerTable.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The addresses beacons go out on: IPv4 only, without the all-zero and loopback addresses,
    in the machine's order but with carrier-grade NAT addresses (100.64.0.0/10) last. */
std::vector<juce::IPAddress> chooseBeaconInterfaces (const juce::Array<juce::IPAddress>& addresses);

/** The thread "LanDiscovery": announces this instance with a beacon every 1500 ms on every
    usable interface and feeds the beacons it hears into the peer table, of which it is the
    only writer. What it announces is set only while it is stopped. */
class BeaconSocket : public juce::Thread
{
public:
    static constexpr int sendIntervalMs = 1500;
    static constexpr int receivePollMs = 100;
    static constexpr int stopTimeoutMs = 2000;

    using NewPeerCallback = std::function<void (const DiscoveredPeer&)>;

    BeaconSocket();
    ~BeaconSocket() override;

    /** Only while the thread is stopped. */
    void configure (const LanBeacon& announce, LanPeerTable& table, NewPeerCallback onNewPeer);

    /** Stops the thread (never killing it); its sockets go with it. Not from the thread itself. */
    void stop();

    std::vector<DiscoveredPeer> discoveredPeers() const;

private:
    struct Sockets;

    void run() override;
    static void sendBeacon (Sockets& sockets, const juce::MemoryBlock& beacon, const std::vector<juce::IPAddress>& interfaces);
    void receiveOne (juce::DatagramSocket& receiver);

    LanBeacon announced;
    LanPeerTable* table = nullptr;
    NewPeerCallback onNewPeer;
};
} // namespace gantrook::rewrite::engine
