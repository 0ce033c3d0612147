// Pairing with a peer on the local network: discovery, the consent the user gives or refuses
// to a peer that asks, and dialling a peer the user picked.
#include "PluginProcessor.h"

#include <base/DiagnosticsLog.h>
#include <base/EnvSettings.h>
#include <engine/connectivity/ConnectivityService.h>

namespace gantrook::rewrite
{
namespace
{
/** VANTROPE_LAN_DISCOVERY=off (or 0, false, no) keeps this process from announcing itself or
    listening, whatever the user's setting says. */
bool lanDiscoveryAllowedByEnvironment()
{
    const auto value = readEnvSetting ("VANTROPE_LAN_DISCOVERY", "GANTROOK_LAN_DISCOVERY").toLowerCase();
    return ! (value == "off" || value == "0" || value == "false" || value == "no");
}
} // namespace

void PluginProcessor::startLanDiscovery()
{
    if (! lanDiscoveryAllowedByEnvironment())
    {
        logDiagnostic ("LAN-DISCOVERY: off in this process (VANTROPE_LAN_DISCOVERY) - not advertising and not listening");
        return;
    }
    connectivity->setLanName (getDisplayName());
}

void PluginProcessor::followLanDiscoverySetting (bool enabled)
{
    if (! started)
        return;
    if (enabled)
        startLanDiscovery();
    else
        connectivity->stopLanDiscovery();
}

void PluginProcessor::setLanDisplayName (const juce::String& name)
{
    if (name == connectivity->lanName())
        return;
    if (connectivity->isLanDiscoveryRunning())
        connectivity->setLanName (name);
    else
        connectivity->storeLanName (name);
}

bool PluginProcessor::acceptLanInvite (uint64_t requestId, int laneHint)
{
    return connectivity->acceptLanInvite (requestId, laneHint);
}

bool PluginProcessor::declineLanInvite (uint64_t requestId)
{
    return connectivity->declineLanInvite (requestId);
}

std::vector<engine::LanPairRequest> PluginProcessor::openTransportPeers() const
{
    return connectivity->openLanPairRequests();
}

std::vector<engine::DiscoveredPeer> PluginProcessor::discoveredLanPeers() const
{
    return connectivity->discoveredLanPeers();
}

void PluginProcessor::dialLanPeer (const engine::DiscoveredPeer& peer)
{
    connectivity->dialLanPeer ({ peer.address, peer.port }, peer.instanceId, peer.name);
}

int PluginProcessor::reconnectKeptLanes()
{
    int started = 0;
    for (int32_t slot = 1; slot <= ConnectivityService::slotCount; ++slot)
        if (connectivity->laneStatus (slot) == 1 && connectivity->reconnectLane (slot))
            ++started;
    return started;
}
} // namespace gantrook::rewrite
