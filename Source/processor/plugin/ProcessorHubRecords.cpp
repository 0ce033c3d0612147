// How the Hub tells its peers how the session is set up (chunk length, tempo map, tempo authority,
// stream names), how it keeps its stream registry in step with its stores, and how a peer's extra
// stream becomes a lane of its own.
#include "PluginProcessor.h"

#include <base/DiagnosticsLog.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/connectivity/ConnectivityService.h>

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite
{
namespace
{
constexpr float maxSurfacedCrossfadeMs = 20.0f;
constexpr double fallbackSampleRate = 48000.0;

// Slot 0 stands for this instance's own store, so peers count from 1 up to and including
// slotCount.
bool isPeerSlot (int slot) noexcept
{
    return slot >= 1 && slot <= engine::PeerSlots::slotCount;
}
} // namespace

//==============================================================================
void PluginProcessor::keepSessionRecords()
{
    // The holder is bound to where its peer sits now before the host's tempo is recorded.
    sessionTempo.rebindHolder (getDisplayName(), namedPeers());
    // The order matters: the host's tempo and the stores' coverage are brought up to date first,
    // so that a change of tempo map they cause can still go out at the end of the same pass.
    followHostTempo();
    refreshCoverage();
    sendTempoUpdates();
}

void PluginProcessor::keepHubRecords()
{
    // The registry comes first because both steps after it read the labels: a stream found in this
    // pass gets its waveform feeder and its place in the sent record without waiting for the next
    // one.
    refreshStreamRegistry();
    syncLanePeakFeeders();

    // Slot 0 holds this instance's own names, so a new label on a peer's stream sends nothing. The
    // exchange leaves the new count behind and returns the former one, so one change is sent once.
    const auto labelsCount = streamLabels.slotGeneration (0);
    if (labelsSentCount.exchange (labelsCount) != labelsCount)
        sendStreamLabels();

    sendSessionConfigWhenChanged();
}

bool PluginProcessor::mayTalkToPeers() const
{
    return ! tornDown.load() && ! connectivity->isShuttingDown();
}

void PluginProcessor::followHostTempo()
{
    // A stopped transport says nothing about the tempo at a place in the song, and rounding an
    // infinite or NaN position to ticks would give no meaningful number.
    const auto position = transport.read();
    if (position.playing && transport.tempoKnown.load() && std::isfinite (position.ppq))
        sessionTempo.observeHostTempo (std::llround (position.ppq * engine::ticksPerBeat), position.bpm);
}

void PluginProcessor::resetTempoMap()
{
    sessionTempo.clearCapturedTempo();
}

void PluginProcessor::sendTempoUpdates()
{
    // Checked before anything is taken, so a change that comes up while the peers cannot be
    // reached is not taken here.
    if (! mayTalkToPeers())
        return;

    engine::TempoMap map;
    if (sessionTempo.takeSessionMapChange (map))
        connectivity->sendToAllPeers (engine::WireProtocol::encodeTempoMap (map));

    // Only a Hub encodes an authority record: whoever else changed it keeps the change to itself.
    engine::TempoAuthority authority;
    if (sessionTempo.takeAuthorityChange (authority))
        if (const auto record = encodeTempoAuthority(); ! record.isEmpty())
            connectivity->sendToAllPeers (record);
}

//==============================================================================
void PluginProcessor::setChunkBeats (double beats)
{
    // Clamped before the comparison, so that a request beyond the limit counts as no change when
    // the limit is already in use.
    const auto value = engine::WireProtocol::clampChunkBeats (beats);
    if (chunkBeats.load() == value)
        return;

    // The length is stored before the revision moves, so whoever sees the new revision also reads
    // the new length.
    chunkBeats = value;
    configRevision.fetch_add (1);
    encoder.setChunkBeats (value);
    sendSessionConfig();
}

void PluginProcessor::sendSessionConfig()
{
    // Noted before the record is encoded: a change that arrives in between leaves the two
    // revisions different, and the next pass sends again.
    sentConfigRevision = configRevision.load();

    if (const auto record = encodeSessionConfig(); ! record.isEmpty() && mayTalkToPeers())
        connectivity->sendToAllPeers (record);
}

void PluginProcessor::sendSessionConfigWhenChanged()
{
    // A chunk length restored with the host's project reaches the peers with the next pass.
    if (sentConfigRevision.load() != configRevision.load())
        sendSessionConfig();
}

void PluginProcessor::sendStreamLabels()
{
    if (const auto record = encodeStreamLabels(); ! record.isEmpty() && mayTalkToPeers())
        connectivity->sendToAllPeers (record);
}

//==============================================================================
void PluginProcessor::refreshStreamRegistry()
{
    // Tells whether a store moved since the last pass and notes its generation in the same step.
    // The generation is read before the keys are listed, so a chunk that arrives during the
    // listing is picked up by the next pass.
    const auto changedSince = [this] (uint32_t slot, const engine::ChunkStore& store) {
        const auto generation = store.generation();
        return labelledGenerations[slot].exchange (generation) != generation;
    };

    // Parts of attached files lie in the same stores as the music. Left in, they would be given
    // stream names.
    const auto musicalKeys = [] (const engine::ChunkStore& store, uint32_t peer) {
        std::vector<engine::ChunkStore::KeyAndHash> keys;
        store.listKeys (peer, keys);
        keys.erase (std::remove_if (keys.begin(), keys.end(),
                                    [] (const auto& entry) { return entry.first.kind == (uint8_t) engine::ChunkKind::filePart; }),
                    keys.end());
        return keys;
    };

    if (changedSince (0, ownStore))
        for (const auto& [key, hash] : musicalKeys (ownStore, 0))
            streamLabels.addDefault (0, key.stream, key.kind);

    for (const auto& slot : occupiedSlots())
    {
        const auto number = slot->slot;
        if (! changedSince (number, slot->store))
            continue;

        // A set, because a stream has many chunks: forty audio chunks on stream 3 ask for its lane
        // once.
        std::set<uint16_t> extraAudio;
        for (const auto& [key, hash] : musicalKeys (slot->store, number))
        {
            streamLabels.addDefault (number, key.stream, key.kind);
            if (key.stream != 0 && key.kind == (uint8_t) engine::ChunkKind::audio)
                extraAudio.insert (key.stream);
        }

        for (const auto stream : extraAudio)
            surfacePeerStream ((int) number, stream, streamType::audio, true);
    }
}

// Gives an announced audio stream its lane without waiting for refreshStreamRegistry to find its
// chunks.
void PluginProcessor::onPeerStreamAnnounced (int slot, uint16_t streamId, uint8_t type)
{
    if (slot != 0 && streamId != 0 && type == streamType::audio)
        surfacePeerStream (slot, streamId, type, true);
}

// Returns whether the stream now is as asked. The id comes in wider than a stream id so that 65537
// is refused here instead of being cut down to stream 1.
bool PluginProcessor::surfacePeerStream (int slot, uint32_t streamId, uint8_t type, bool audible)
{
    if (! isPeerSlot (slot) || streamId > 0xFFFF || type > streamType::midi)
        return false;

    // A MIDI stream has no lane to play it: it can be silent, never audible.
    if (type == streamType::midi)
        return ! audible;

    const auto stream = (uint16_t) streamId;
    auto mixer = peerSlots.mixerFor (slot, stream, streamType::audio);

    // Silencing does not build a lane: a stream without a mixer is silent already, which counts as
    // success.
    if (! audible)
    {
        if (mixer != nullptr)
            mixer->enabled = false;
        return true;
    }

    if (mixer == nullptr)
    {
        mixer = peerSlots.surfaceLane (slot, stream);
        if (mixer != nullptr)
            setUpSurfacedLane (*mixer, slot, stream);
        else
            mixer = peerSlots.mixerFor (slot, stream, streamType::audio); // another pass surfaced it meanwhile
    }

    if (mixer == nullptr)
        return false;

    // Switched on last, so a lane built by this call has its rate, crossfade and thread before it
    // is heard.
    mixer->enabled = true;
    peerSlots.refreshSolo();
    return true;
}

void PluginProcessor::setUpSurfacedLane (engine::PlaybackMixer& mixer, int slot, uint16_t stream)
{
    mixer.setCrossfadeMs (juce::jlimit (0.0f, maxSurfacedCrossfadeMs, getSettings().crossfadeMs));

    // A lane can be surfaced before the host has prepared the processor, when both rates may still
    // be 0; the fixed rate then lets the mixer be set up.
    auto rate = preparedSampleRate.load();
    if (rate <= 0.0)
        rate = getSampleRate();
    if (rate <= 0.0)
        rate = fallbackSampleRate;

    reportLanePrepareFailure (mixer.setLane (rate, (uint32_t) slot, stream, streamType::audio),
                              "peer " + juce::String (slot) + " stream " + juce::String (stream) + " mixer");

    // Once teardown has begun no new thread may start, as nothing might be left to stop it.
    if (! tornDown.load() && ! mixer.isThreadRunning())
        mixer.startThread();

    juce::String line ("PROC[" + logTag() + "] auto-surfaced peer stream slot=" + juce::String (slot) + " streamId="
                       + juce::String (stream) + " type=0 -> now audible");
    if (stream != 0)
        line << " (non-master: resurfaced/adopted stream?)";
    logDiagnostic (line);
}
} // namespace gantrook::rewrite
