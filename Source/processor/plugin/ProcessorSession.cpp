// The session's shared records: captured MIDI, the received MIDI stream, the session tempo and
// the stream labels, kept current by the track-link thread.
#include "PluginProcessor.h"

#include <base/WorkerStop.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/connectivity/ConnectivityService.h>

#include <cmath>
#include <set>

namespace gantrook::rewrite
{
namespace
{
/** The lanes (stream, kind) of audio and MIDI that a store holds. */
std::set<std::pair<uint16_t, uint8_t>> lanesOf (const engine::ChunkStore& store)
{
    std::set<std::pair<uint16_t, uint8_t>> lanes;
    for (const auto& key : store.keys())
        if (key.kind <= 1)
            lanes.emplace (key.stream, key.kind);
    return lanes;
}
} // namespace

void PluginProcessor::startTrackLink()
{
    if (trackLink == nullptr)
        trackLink = std::make_unique<TrackLinkThread> ([this] {
            syncWithHub();
            syncSession();
        }, trackLinkIntervalMs);

    if (! trackLink->isThreadRunning())
        trackLink->startThread();
}

void PluginProcessor::stopTrackLink()
{
    if (trackLink != nullptr)
        stopWorkerThread (*trackLink, TrackLinkThread::stopTimeoutMs, "trackLink");

    // Whatever was played into a bucket since the last pass is kept, finished or not.
    midiCapture.emitChunks (ownStore, false);
}

void PluginProcessor::nameOwnStream (uint16_t stream, uint8_t kind, const juce::String& name)
{
    streamLabels.nameOwnStream (stream, kind, name);
}

bool PluginProcessor::chooseTempoAuthority (int choice)
{
    if (instanceRole.load() != role::hub)
        return false;

    return sessionTempo.choose (choice, getDisplayName(), namedPeers());
}

bool PluginProcessor::tempoAutoApply() const
{
    return sessionTempo.authority().autoApply;
}

std::vector<engine::TempoAuthority::NamedPeer> PluginProcessor::namedPeers() const
{
    std::vector<engine::TempoAuthority::NamedPeer> peers;
    for (int32_t slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
        if (auto name = connectivity->peerName (slot); name.isNotEmpty())
            peers.emplace_back (slot, std::move (name));
    return peers;
}

//==============================================================================
void PluginProcessor::syncSession()
{
    const std::lock_guard lock (syncMutex);
    followHostTempo();
    refreshStreamRegistry();
    sendSessionChanges();
}

void PluginProcessor::followHostTempo()
{
    if (instanceRole.load() == role::playback)
        return;

    const auto position = transport.read();
    if (position.playing && transport.tempoKnown.load() && std::isfinite (position.ppq))
        sessionTempo.observeHostTempo (std::llround (position.ppq * engine::ticksPerBeat), position.bpm);

    std::map<int32_t, std::vector<engine::ChunkStore::TickRange>> slotRanges;
    for (const auto& slot : occupiedSlots())
        slotRanges[(int32_t) slot->slot] = slot->store.coveredTickRanges();
    sessionTempo.setCoveredRanges (ownStore.coveredTickRanges(), slotRanges);
    sessionTempo.rebindHolder (getDisplayName(), namedPeers());
}

void PluginProcessor::refreshStreamRegistry()
{
    const auto label = [this] (uint32_t slot, const engine::ChunkStore& store) {
        const auto generation = store.generation();
        if (std::exchange (labelledGenerations[slot], generation) == generation)
            return;
        for (const auto& [stream, kind] : lanesOf (store))
            streamLabels.addDefault (slot, stream, kind);
    };

    label (0, ownStore);
    for (const auto& slot : occupiedSlots())
        label ((uint32_t) slot->slot, slot->store);
}

void PluginProcessor::sendSessionChanges()
{
    if (instanceRole.load() != role::hub || tornDown.load() || connectivity->isShuttingDown())
        return;

    engine::TempoMap map;
    if (sessionTempo.takeSessionMapChange (map))
        connectivity->sendToAllPeers (engine::WireProtocol::encodeTempoMap (map));

    engine::TempoAuthority authority;
    if (sessionTempo.takeAuthorityChange (authority))
        connectivity->sendToAllPeers (engine::WireProtocol::encodeTempoAuthority (authority));

    if (const auto revision = configRevision.load(); std::exchange (sentConfigRevision, revision) != revision)
        connectivity->sendToAllPeers (encodeSessionConfig());
}

//==============================================================================
juce::MemoryBlock PluginProcessor::encodeStreamLabels() const
{
    std::vector<engine::WireProtocol::StreamLabel> named;
    for (const auto& entry : streamLabels.labelsOfSlot (0))
        if (entry.isExplicit)
            named.push_back ({ entry.stream, entry.kind, entry.label });

    return named.empty() ? juce::MemoryBlock() : engine::WireProtocol::encodeStreamLabels (named);
}

juce::MemoryBlock PluginProcessor::encodeTempoAuthority() const
{
    if (instanceRole.load() != role::hub)
        return {};
    return engine::WireProtocol::encodeTempoAuthority (sessionTempo.authority());
}

juce::MemoryBlock PluginProcessor::encodeSessionConfig() const
{
    if (instanceRole.load() != role::hub)
        return {};
    return engine::WireProtocol::encodeSessionConfig (chunkBeats.load(), configRevision.load());
}

void PluginProcessor::applyRemoteSessionConfig (double beats, uint32_t revision)
{
    if (instanceRole.load() == role::hub)
        return;

    auto applied = appliedConfigRevision.load();
    do
    {
        if ((int64_t) revision < applied)
            return;
    } while (! appliedConfigRevision.compare_exchange_weak (applied, (int64_t) revision));

    const auto clamped = engine::WireProtocol::clampChunkBeats (beats);
    chunkBeats = clamped;
    encoder.setChunkBeats (clamped);
}
} // namespace gantrook::rewrite
