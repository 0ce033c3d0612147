// The track-link thread that keeps this instance in step with its Hub, the session tempo's
// authority, and the session records this instance hands to peers.
#include "PluginProcessor.h"

#include <base/WorkerStop.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/connectivity/ConnectivityService.h>

namespace gantrook::rewrite
{
// The thread object is created once and kept, so a call after stopTrackLink() restarts the same
// one, and a call while it runs does nothing.
void PluginProcessor::startTrackLink()
{
    if (trackLink == nullptr)
        trackLink = std::make_unique<TrackLinkThread> ([this] { syncWithHub(); }, trackLinkIntervalMs);

    if (! trackLink->isThreadRunning())
        trackLink->startThread();
}

void PluginProcessor::stopTrackLink()
{
    if (trackLink != nullptr)
        stopWorkerThread (*trackLink, TrackLinkThread::stopTimeoutMs, "trackLink");

    // Runs even if no thread was ever created, and after the stop request, so that it picks up
    // what the thread's last pass left behind.
    keepPlayedNotes();
}

void PluginProcessor::keepPlayedNotes()
{
    // Whatever was played into a bucket since the last pass is kept, finished or not.
    const std::lock_guard lock (syncMutex);
    midiCapture.emitChunks (ownStore, false);
}

void PluginProcessor::nameOwnStream (uint16_t stream, uint8_t kind, const juce::String& name)
{
    streamLabels.nameOwnStream (stream, kind, name);
}

// Only a Hub may choose; any other role gets false and the tempo authority stays as it is.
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

// Slots without a name are left out, so an entry's position is not its slot number: with only
// slots 2 and 5 named, the list holds two entries carrying 2 and 5.
std::vector<engine::TempoAuthority::NamedPeer> PluginProcessor::namedPeers() const
{
    std::vector<engine::TempoAuthority::NamedPeer> peers;
    for (int32_t slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
        if (auto name = connectivity->peerName (slot); name.isNotEmpty())
            peers.emplace_back (slot, std::move (name));
    return peers;
}

//==============================================================================
juce::MemoryBlock PluginProcessor::encodeStreamLabels() const
{
    // Slot 0 holds this instance's own streams. Only labels marked explicit are sent, and with
    // none the result is an empty block.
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

// Takes the chunk length from a received session config; a Hub ignores it, since its own config is
// the one encodeSessionConfig() sends out.
void PluginProcessor::applyRemoteSessionConfig (double beats, uint32_t revision)
{
    if (instanceRole.load() == role::hub)
        return;

    auto applied = appliedConfigRevision.load();
    do
    {
        // An older revision is dropped, an equal one is applied again: with 5 applied, 4 returns
        // here while 5 and 6 go on. A failed exchange reloads applied, so the check is repeated
        // against the newer value.
        if ((int64_t) revision < applied)
            return;
    } while (! appliedConfigRevision.compare_exchange_weak (applied, (int64_t) revision));

    // The stored length and the encoder get the same clamped value, so an out-of-range length
    // reaches neither.
    const auto clamped = engine::WireProtocol::clampChunkBeats (beats);
    chunkBeats = clamped;
    encoder.setChunkBeats (clamped);
}
} // namespace gantrook::rewrite
