// The session's shared records: captured MIDI, the received MIDI stream, the session tempo and
// the stream labels, kept current by the track-link thread.
#include "PluginProcessor.h"

#include <base/WorkerStop.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/connectivity/ConnectivityService.h>

namespace gantrook::rewrite
{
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

void PluginProcessor::selectReceivedStream (int slot, uint16_t stream, int type)
{
    {
        const std::lock_guard lock (streamMutex);
        receivedPeerSlot = slot >= 1 && slot <= engine::PeerSlots::slotCount ? slot : -1;
        receivedStreamId = stream;
        receivedStreamType = type == streamType::midi ? streamType::midi : streamType::audio;
    }

    if (trackLink != nullptr)
        trackLink->notify();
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
    midiCapture.emitChunks (ownStore, transport.isPlaying());
    refreshReceiveTimeline();
}

void PluginProcessor::refreshReceiveTimeline()
{
    int slot = -1;
    uint16_t stream = 0;
    bool midiStream = false;
    {
        const std::lock_guard lock (streamMutex);
        slot = receivedPeerSlot;
        stream = receivedStreamId;
        midiStream = receivedStreamType == streamType::midi;
    }

    const bool plays = instanceRole.load() == role::playback && midiStream && slot > 0;
    receiveIsMidi = plays;
    if (! plays)
        return;

    const auto record = peerSlots.get (slot);
    if (record == nullptr)
        return;

    // Rebuilt when another stream was chosen or the slot's store changed since the last build.
    const auto sourceKey = slot * 65536 + stream;
    const auto generation = record->store.generation();
    if (sourceKey == receiveSourceKey && generation == receiveSourceGeneration)
        return;

    if (midiTimeline.publish (engine::MidiTimeline::collect (record->store, (uint32_t) slot, stream)))
    {
        receiveSourceKey = sourceKey;
        receiveSourceGeneration = generation;
    }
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
