/*
 * Runs the signalling listener and the beacon socket as one service that is switched on and off.
 * The listener has to start first, because the beacon copies its instance id and bound port. A
 * changed name rebuilds the beacon and restarts the beacons alone, leaving the listener and its
 * port as they are.
 */
#include "LanDiscovery.h"

#include <base/DiagnosticsLog.h>

#include <cstring>

namespace gantrook::rewrite::engine
{
namespace
{
uint32_t randomNonce()
{
    juce::Random random;
    random.setSeedRandomly();
    return static_cast<uint32_t> (random.nextInt64());
}
} // namespace

// Members are built in declaration order, so log is already set when table and listener receive
// it. An empty sink falls back to the diagnostics log.
LanDiscovery::LanDiscovery (LogSink sink, LanPeerTable::Clock clock)
    : log (sink ? std::move (sink) : LogSink ([] (const juce::String& line) { logDiagnostic (line); })),
      beaconNonce (randomNonce()),
      table (std::move (clock), LanPeerTable::defaultTimeToLiveMs, LanPeerTable::defaultCapacity, log),
      listener (log)
{
}

LanDiscovery::~LanDiscovery() { stop(); }

void LanDiscovery::setSessionHandler (SessionHandler handler)
{
    jassert (! enabled);
    listener.setSessionCallback (std::move (handler));
}

void LanDiscovery::setName (const juce::String& newName)
{
    if (newName == name)
        return;
    name = newName;
    if (enabled)
        restartBeacons();
}

void LanDiscovery::setEnabled (bool on)
{
    enabled = on;
    if (! on)
    {
        stop();
        return;
    }
    // The result is not needed here: after a failed start boundPort is 0, and the beacon announces
    // just that.
    listener.start();
    restartBeacons();
}

void LanDiscovery::listenOnly()
{
    beacons.stop();
    listener.start();
}

void LanDiscovery::stop()
{
    enabled = false;
    beacons.stop();
    listener.stop();
}

void LanDiscovery::restartBeacons()
{
    LanBeacon announce;
    announce.instanceId = listener.instanceId();
    if (isAllZero (announce.instanceId))
    {
        // The listener never started: announce an id of our own, kept for this service's life.
        if (isAllZero (fallbackId))
            std::memcpy (fallbackId.data(), juce::Uuid().getRawData(), fallbackId.size());
        announce.instanceId = fallbackId;
    }
    announce.nonce = beaconNonce;
    announce.port = static_cast<uint16_t> (listener.boundPort());
    announce.name = name.isEmpty() ? juce::String (lanBeacon::defaultName) : name;

    beacons.stop();
    // The settings are replaced between stop and startThread. The callback holds its own copy of
    // the sink, not a pointer to this object.
    beacons.configure (announce, table, [sink = log] (const DiscoveredPeer& peer) {
        sink ("LAN-DISCOVERY: new peer '" + peer.name + "' " + peer.address + ":" + juce::String (peer.port));
    });
    beacons.startThread();
}
} // namespace gantrook::rewrite::engine
