// What the editor shows of the Hub's streams and of the peer lanes: listings, coverage, link
// statistics, lane mixers, the contribution switches and the waveform feeders of extra lanes.
// None of it sends anything.
#include "ProcessorHubPort.h"

#include <engine/MusicalTime.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/hub/HubStreamTally.h>
#include <processor/LaneId.h>

#include <cmath>

namespace gantrook::rewrite
{
using Registry = engine::SharedSessionRegistry;

namespace
{
bool isPeerSlot (int slot) noexcept
{
    return slot >= 1 && slot <= engine::PeerSlots::slotCount;
}

void appendMusicalKeys (const engine::ChunkStore& store, uint32_t peer, std::vector<Registry::HubKey>& out)
{
    std::vector<engine::ChunkStore::KeyAndHash> keys;
    store.listKeys (peer, keys);
    for (const auto& [key, hash] : keys)
        if (key.kind != (uint8_t) engine::ChunkKind::filePart)
            out.push_back ({ key.stream, key.kind, key.tickStart, key.tickEnd });
}

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

//==============================================================================
// What the Hub answers.

bool PluginProcessor::HubPort::listStoreKeys (int slot, std::vector<Registry::HubKey>& out) const
{
    if (slot == 0)
    {
        appendMusicalKeys (processor.ownStore, 0, out);
        return true;
    }

    return isPeerSlot (slot)
        && processor.peerSlots.withStore (slot, [&] (engine::ChunkStore& store) { appendMusicalKeys (store, (uint32_t) slot, out); });
}

std::string PluginProcessor::HubPort::slotName (int slot) const
{
    return isPeerSlot (slot) ? processor.connectivity->peerName (slot).toStdString() : std::string();
}

std::string PluginProcessor::HubPort::streamLabel (int slot, uint16_t streamId, uint8_t streamType) const
{
    return processor.streamLabels.label (slot, streamId, streamType).toStdString();
}

//==============================================================================
std::vector<PluginProcessor::HubStreamRow> PluginProcessor::hubStreamsWithCoverage()
{
    engine::HubStreamTally tally;
    std::vector<HubStreamRow> rows;

    visitHub ([&] (Registry::HubEndpoint& hub, uint64_t) {
        for (int slot = 0; slot <= engine::PeerSlots::slotCount; ++slot)
        {
            std::vector<Registry::HubKey> keys;
            if (hub.listStoreKeys (slot, keys))
                for (const auto& key : keys)
                    tally.add (slot, key);
        }

        for (const auto& tallied : tally.rows())
        {
            HubStreamRow row;
            row.slot = tallied.slot;
            row.streamId = tallied.stream;
            row.streamType = tallied.kind;
            row.chunks = tallied.chunks;
            row.label = fromUtf8 (hub.streamLabel (tallied.slot, tallied.stream, tallied.kind));
            row.slotName = fromUtf8 (hub.slotName (tallied.slot));
            rows.push_back (row);
        }
    });

    // Merged after the visit, so the registry is held no longer than the listing takes.
    for (size_t i = 0; i < rows.size(); ++i)
    {
        rows[i].coveredTicks = engine::coveredTickLength (tally.rows()[i].ranges);
        rows[i].hasCoverage = rows[i].coveredTicks > 0;
    }
    return rows;
}

juce::String PluginProcessor::hubInstanceLabel()
{
    juce::String label;
    visitHub ([&] (Registry::HubEndpoint& hub, uint64_t) { label = fromUtf8 (hub.instanceLabel()); });
    return label;
}

//==============================================================================
int PluginProcessor::peerStreamState (int slot, uint16_t streamId, uint8_t streamType) const
{
    if (! isPeerSlot (slot))
        return 0;

    const auto store = peerSlots.storeFor (slot);
    return store != nullptr && store->laneHasSound ((uint32_t) slot, streamId, streamType) ? 1 : 0;
}

void PluginProcessor::peerLaneCoverage (int slot, std::vector<std::pair<float, float>>& out) const
{
    out.clear();

    std::shared_ptr<engine::ChunkStore> peerStore;
    const engine::ChunkStore* store = &ownStore;
    double offsetBeats = 0.0;

    if (slot != 0)
    {
        peerStore = isPeerSlot (slot) ? peerSlots.storeFor (slot) : nullptr;
        if (peerStore == nullptr)
            return;
        store = peerStore.get();
        offsetBeats = peerSlots.laneOffset (slot - 1);
    }

    std::vector<Registry::HubKey> keys;
    appendMusicalKeys (*store, (uint32_t) slot, keys);
    for (const auto& key : keys)
    {
        const auto start = (float) (key.tickStart / (double) engine::ticksPerBeat + offsetBeats);
        const auto end = (float) (key.tickEnd / (double) engine::ticksPerBeat + offsetBeats);
        out.emplace_back (start, std::max (start, end));
    }
}

PluginProcessor::PeerLinkSummary PluginProcessor::firstPeerSlotSummary() const
{
    static_assert (sizeof (PeerLinkSummary) == 72, "the editor reads the summary as 72 bytes");

    PeerLinkSummary summary;
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
    {
        if (peerSlots.get (slot) == nullptr)
            continue;

        const auto stats = connectivity->receiveStats (slot);
        summary.chunksReceived = stats.count;
        summary.bytesReceived = stats.bytes;
        summary.lastChunkMs = stats.lastArrivalMs;
        summary.jitterMs = stats.jitterMs;
        summary.roundTripMs = stats.smoothedRttMs;
        break;
    }
    return summary;
}

//==============================================================================
bool PluginProcessor::isPeerStreamMuted (int slot, uint16_t streamId, uint8_t streamType) const
{
    const auto mixer = peerSlots.mixerFor (slot, streamId, streamType);
    return mixer != nullptr && mixer->muted.load();
}

float PluginProcessor::peerStreamGain (int slot, uint16_t streamId, uint8_t streamType) const
{
    const auto mixer = peerSlots.mixerFor (slot, streamId, streamType);
    return mixer != nullptr ? mixer->gain.load() : 0.0f;
}

void PluginProcessor::setPeerStreamGain (int slot, uint16_t streamId, uint8_t streamType, float gain)
{
    if (const auto mixer = peerSlots.mixerFor (slot, streamId, streamType))
        mixer->gain = std::isfinite (gain) ? juce::jlimit (0.0f, 1.0f, gain) : 0.0f;
}

bool PluginProcessor::isPeerStreamAudible (int slot, uint16_t streamId, uint8_t streamType) const
{
    const auto mixer = peerSlots.mixerFor (slot, streamId, streamType);
    return mixer != nullptr && mixer->enabled.load();
}

//==============================================================================
int PluginProcessor::pausedSpokeStreamCount() const
{
    const std::lock_guard<std::mutex> lock (pausedSpokeStreamsMutex);
    return (int) pausedSpokeStreams.size();
}

bool PluginProcessor::isSpokeStreamCaptureEnabled (uint16_t streamId) const
{
    const std::lock_guard<std::mutex> lock (pausedSpokeStreamsMutex);
    return pausedSpokeStreams.count (streamId) == 0;
}

void PluginProcessor::clearPausedSpokeStreams()
{
    const std::lock_guard<std::mutex> lock (pausedSpokeStreamsMutex);
    pausedSpokeStreams.clear();
}

//==============================================================================
void PluginProcessor::refreshCoverage()
{
    std::map<int32_t, std::vector<engine::ChunkStore::TickRange>> slotRanges;
    for (const auto& slot : occupiedSlots())
        slotRanges[(int32_t) slot->slot] = slot->store.coveredTickRanges();

    // Slots without a record are forgotten, and with them the tempo maps their peers sent.
    sessionTempo.setCoveredRanges (ownStore.coveredTickRanges(), slotRanges);
}

engine::WaveformPeakCache::LaneSource PluginProcessor::laneSource (int slot, uint16_t streamId, uint8_t streamType)
{
    if (slot == 0)
        return [this, streamId, streamType] (std::vector<engine::Chunk>& chunks, uint64_t& generation) {
            generation = ownStore.generation();
            ownStore.chunksForLane (0, chunks, streamId, streamType);
            return true;
        };

    return [this, slot, streamId, streamType] (std::vector<engine::Chunk>& chunks, uint64_t& generation) {
        const auto store = peerSlots.storeFor (slot);
        if (store == nullptr)
            return false;

        generation = store->generation() + takeEditor.editsGeneration();
        store->chunksForLane ((uint32_t) slot, chunks, streamId, streamType);
        takeEditor.filterHiddenRanges (chunks);
        return true;
    };
}

void PluginProcessor::syncLanePeakFeeders()
{
    struct Listed
    {
        int slot;
        uint16_t stream;
        uint8_t kind;
    };

    std::map<int, Listed> listed;
    for (const auto& entry : streamLabels.allLabels())
        if (entry.stream != 0 && entry.kind <= streamType::midi)
            listed.emplace (laneId (entry.slot, entry.stream, entry.kind), Listed { entry.slot, entry.stream, entry.kind });

    const std::lock_guard<std::mutex> lock (peakFeederMutex);

    for (const auto& [id, lane] : listed)
        if (extraPeakLanes.insert (id).second)
            peakCache.setListener (id, laneSource (lane.slot, lane.stream, lane.kind),
                                   lane.slot > 0 ? peerSlots.chunkReader (lane.slot) : nullptr);

    for (auto it = extraPeakLanes.begin(); it != extraPeakLanes.end();)
    {
        if (listed.count (*it) != 0)
        {
            ++it;
            continue;
        }
        peakCache.removeLane (*it);
        it = extraPeakLanes.erase (it);
    }
}
} // namespace gantrook::rewrite
