/*
 * Runs LAN discovery on one thread, which sends the encoded beacon by multicast and broadcast and
 * passes received datagrams through the decoder into the peer table. configure() must come before
 * the thread starts, since run() returns at once without a table and reads the configured members
 * without a lock. The table is borrowed and has to outlive the running thread. The callback for a
 * newly added peer runs on the discovery thread itself.
 */
#include "BeaconSocket.h"

#include <base/WorkerStop.h>

#include <memory>

namespace gantrook::rewrite::engine
{
namespace
{
bool isCarrierGradeNat (const juce::IPAddress& address)
{
    return address.address[0] == 100 && address.address[1] >= 64 && address.address[1] <= 127;
}

bool isUsable (const juce::IPAddress& address)
{
    return ! address.isIPv6 && ! address.isNull() && address.address[0] != 127;
}
} // namespace

std::vector<juce::IPAddress> chooseBeaconInterfaces (const juce::Array<juce::IPAddress>& addresses)
{
    std::vector<juce::IPAddress> chosen, last;
    for (const auto& address : addresses)
        if (isUsable (address))
            (isCarrierGradeNat (address) ? last : chosen).push_back (address);
    chosen.insert (chosen.end(), last.begin(), last.end());
    return chosen;
}

struct BeaconSocket::Sockets
{
    std::vector<std::unique_ptr<juce::DatagramSocket>> multicastSenders, broadcastSenders;
    juce::DatagramSocket receiver;
};

BeaconSocket::BeaconSocket() : juce::Thread ("LanDiscovery") {}

// The thread must end here, while the members run() uses still exist; they are destroyed before
// the juce::Thread base.
BeaconSocket::~BeaconSocket() { stop(); }

void BeaconSocket::configure (const LanBeacon& announce, LanPeerTable& peerTable, NewPeerCallback callback)
{
    jassert (! isThreadRunning());
    announced = announce;
    table = &peerTable;
    onNewPeer = std::move (callback);
}

void BeaconSocket::stop() { stopWorkerThread (*this, stopTimeoutMs, "LanDiscovery"); }

std::vector<DiscoveredPeer> BeaconSocket::discoveredPeers() const
{
    return table != nullptr ? table->snapshot() : std::vector<DiscoveredPeer> {};
}

void BeaconSocket::run()
{
    if (table == nullptr)
        return;

    const auto interfaces = chooseBeaconInterfaces (juce::IPAddress::getAllAddresses (false));
    // Local to run(), so each way out of it closes the sockets.
    Sockets sockets;
    for (const bool broadcast : { false, true })
        for (const auto& address : interfaces)
        {
            auto sender = std::make_unique<juce::DatagramSocket> (broadcast);
            sender->setEnablePortReuse (true);
            // Port 0 lets the system pick a free port; binding to the interface's address makes
            // that the source address of the beacons.
            if (sender->bindToPort (0, address.toString()))
                (broadcast ? sockets.broadcastSenders : sockets.multicastSenders).push_back (std::move (sender));
        }
    // With no interface socket bound, one socket on no particular address still lets multicast go
    // out.
    if (sockets.multicastSenders.empty())
    {
        auto sender = std::make_unique<juce::DatagramSocket> (false);
        sender->setEnablePortReuse (true);
        if (sender->bindToPort (0))
            sockets.multicastSenders.push_back (std::move (sender));
    }

    // Has to precede the bind, so that several instances on one machine can listen on the same
    // port.
    sockets.receiver.setEnablePortReuse (true);
    if (! sockets.receiver.bindToPort (lanBeacon::udpPort))
        return;
    sockets.receiver.joinMulticast (lanBeacon::multicastGroup);

    const auto beacon = encodeLanBeacon (announced);
    int64_t lastSent = 0;
    bool sentOnce = false;
    while (! threadShouldExit())
    {
        const auto now = juce::Time::currentTimeMillis();
        if (! sentOnce || now - lastSent >= sendIntervalMs)
        {
            sendBeacon (sockets, beacon, interfaces);
            lastSent = now;
            sentOnce = true;
        }
        // The bounded wait keeps the loop turning without traffic, so sending, ageing out and the
        // exit check still get their turn.
        if (sockets.receiver.waitUntilReady (true, receivePollMs) == 1)
            receiveOne (sockets.receiver);
        table->ageOut();
    }
}

void BeaconSocket::sendBeacon (Sockets& sockets, const juce::MemoryBlock& beacon, const std::vector<juce::IPAddress>& interfaces)
{
    const auto size = static_cast<int> (beacon.getSize());
    for (auto& sender : sockets.multicastSenders)
        sender->write (lanBeacon::multicastGroup, lanBeacon::udpPort, beacon.getData(), size);

    for (size_t i = 0; i < sockets.broadcastSenders.size() && i < interfaces.size(); ++i)
    {
        auto& sender = *sockets.broadcastSenders[i];
        const auto directed = juce::IPAddress::getInterfaceBroadcastAddress (interfaces[i]);
        if (! directed.isNull())
            sender.write (directed.toString(), lanBeacon::udpPort, beacon.getData(), size);
        sender.write ("255.255.255.255", lanBeacon::udpPort, beacon.getData(), size);
    }
}

void BeaconSocket::receiveOne (juce::DatagramSocket& receiver)
{
    // The spare byte makes an oversized datagram differ in length from a beacon instead of being
    // cut to exactly its size.
    uint8_t datagram[lanBeacon::size + 1];
    juce::String sender;
    int senderPort = 0;
    const auto length = receiver.read (datagram, (int) sizeof (datagram), false, sender, senderPort);
    if (length <= 0)
        return;

    const auto heard = decodeLanBeacon (datagram, (size_t) length, announced.nonce, announced.instanceId);
    // Repeated beacons from a known peer still reach the table through noteBeacon(), but stop here
    // before the callback.
    if (! heard || table->noteBeacon (*heard, sender) != LanPeerTable::Heard::added || ! onNewPeer)
        return;
    if (const auto peer = table->find (heard->instanceId))
        onNewPeer (*peer);
}
} // namespace gantrook::rewrite::engine
