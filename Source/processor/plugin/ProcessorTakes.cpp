// What the editor reads of takes, waveforms and exports, and how the processor feeds the
// waveform peaks and the export's own lane.
#include "PluginProcessor.h"

#include <processor/LaneId.h>

#include <algorithm>

namespace gantrook::rewrite
{
float PluginProcessor::ownLaneExportGain() const noexcept
{
    // The export hears the own lane as the monitor does: silent while muted or while another
    // lane is soloed alone.
    if (selfMute.load() || (anySolo.load() && ! selfSolo.load()))
        return 0.0f;
    return selfDryGain.load();
}

void PluginProcessor::registerPeakLanes()
{
    // Edits change what a lane draws without changing its store, so both counters make up its generation.
    peakCache.setListener (laneId (0, 0, 0), [this] (std::vector<engine::Chunk>& chunks, uint64_t& generation) {
        generation = ownStore.generation() + takeEditor.editsGeneration();
        ownStore.chunksForLane (0, chunks, 0, (uint8_t) engine::ChunkKind::audio);
        return true;
    });

    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
    {
        peakCache.setListener (laneId (slot, 0, 0), [this, slot] (std::vector<engine::Chunk>& chunks, uint64_t& generation) {
            const auto store = peerSlots.storeFor (slot);
            if (store == nullptr)
                return false;

            generation = store->generation() + takeEditor.editsGeneration();
            store->chunksForLane ((uint32_t) slot, chunks, 0, (uint8_t) engine::ChunkKind::audio);
            takeEditor.filterHiddenRanges (chunks);
            return true;
        });
    }
}

int PluginProcessor::hiddenRangeCount (int slot, uint16_t stream, uint8_t type) const
{
    return slot < 0 ? 0 : takeEditor.countHiddenInLane ((uint32_t) slot, stream, type);
}

int PluginProcessor::restorableOwnRangeCount (uint16_t stream, uint8_t type) const
{
    return takeEditor.countRestorableSilences (stream, type);
}

engine::ChunkDescription PluginProcessor::describeChunkAt (int slot, float beatA, float beatB) const
{
    return takeEditor.describeLaneAt (slot, beatA, beatB);
}

bool PluginProcessor::restorePreviousTake (int slot, const engine::Chunk::Key& key)
{
    if (! takeEditor.restorePreviousTake (slot, key))
        return false;

    // The user brought this take back: it is no news from the peer.
    if (slot >= 1 && slot <= engine::PeerSlots::slotCount)
        markKeysSeen (slot, { key });
    return true;
}

double PluginProcessor::sessionCoverage() const
{
    const auto span = exportService.measureSources();
    if (! (span.latestEndBeats > 0.0))
        return 0.0;
    return std::clamp (span.sumBeats / span.latestEndBeats, 0.0, 1.0);
}

int PluginProcessor::exportReadiness() const
{
    if (! exportService.hasExportableAudio())
        return 0;

    if (peakCache.hasDrawnAudio())
        return 3;

    return peakCache.hasUnfinishedLanes() ? 1 : 2;
}
} // namespace gantrook::rewrite
