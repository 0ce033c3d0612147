// What the editor reads of the engine: each accessor copies one value or list under the lock
// that guards it and never waits on a worker.
#include "PluginProcessor.h"

#include <engine/chunks/ContentHash.h>
#include <engine/connectivity/ConnectivityService.h>

#include <algorithm>
#include <limits>

namespace gantrook::rewrite
{
namespace
{
// Reported by peerLaneGain for a lane without a mixer, so that such a lane does not read as gain
// 0.
constexpr float freeLaneGain = 0.8f;

/** The main mixer of the lane of slot index + 1; none for a free slot or an index outside 0..4. */
std::shared_ptr<engine::PlaybackMixer> mainMixerOfLane (const engine::PeerSlots& slots, int laneIndex)
{
    // Lanes count from 0 and slots from 1: lane 0 reads slot 1, and lane slotCount - 1 reads slot
    // slotCount. The range check has to come before the + 1.
    if (laneIndex < 0 || laneIndex >= engine::PeerSlots::slotCount)
        return nullptr;
    return slots.mixerFor (laneIndex + 1, 0, 0);
}
} // namespace

// Refuses only a hub that has live peers; in any other role the peer count is not even looked at.
bool PluginProcessor::canAdoptSavedRole() const noexcept
{
    return instanceRole.load() != role::hub || transport.livePeers() == 0;
}

// Each role has its own switch, and the other role's switch is ignored: a hub with
// hubCaptureMaster off contributes nothing even if sendContributeEnabled is on.
bool PluginProcessor::contributesOwnAudio() const noexcept
{
    switch (instanceRole.load())
    {
        case role::hub: return hubCaptureMaster.load();
        case role::contribute: return sendContributeEnabled.load();
        default: return false;
    }
}

juce::String PluginProcessor::peerSlotDisplayName (int slot) const
{
    return connectivity->peerDisplayName (slot);
}

// One stored chunk, one stream label or one named peer slot is enough on its own.
bool PluginProcessor::hasSessionContent() const
{
    if (ownStore.chunkCount() > 0 || ! streamLabels.allLabels().empty())
        return true;

    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
        if (peerSlotDisplayName (slot).isNotEmpty())
            return true;

    return false;
}

// The local shared_ptr keeps the mixer alive while its flag is read, even if the slot lets go of
// it meanwhile. A lane without a mixer reads as not soloed.
bool PluginProcessor::isPeerLaneSoloed (int laneIndex) const
{
    const auto mixer = mainMixerOfLane (peerSlots, laneIndex);
    return mixer != nullptr && mixer->soloed.load();
}

bool PluginProcessor::isPeerLaneMuted (int laneIndex) const
{
    const auto mixer = mainMixerOfLane (peerSlots, laneIndex);
    return mixer != nullptr && mixer->muted.load();
}

float PluginProcessor::peerLaneGain (int laneIndex) const
{
    const auto mixer = mainMixerOfLane (peerSlots, laneIndex);
    return mixer != nullptr ? mixer->gain.load() : freeLaneGain;
}

// The counters are loaded one after another while the engine may go on counting, so they are not
// one consistent snapshot and sums across them need not agree exactly.
DiagnosticsCounters PluginProcessor::diagnosticsCounters() const
{
    DiagnosticsCounters counters;
    counters.capturedSamples = (int64_t) transport.framesCaptured.load();
    counters.droppedSamples = (int64_t) transport.framesDropped.load();
    counters.nanScrubbed = (int64_t) transport.nonFiniteSamples.load();

    // Tempo, position and play state come from a single read, not from three separate ones.
    const auto position = transport.read();
    counters.bpm = position.bpm;
    counters.positionPpq = position.ppq;
    counters.playing = position.playing;

    counters.encodedChunks = transport.storedAudioChunks.load();
    counters.skippedChunks = transport.skippedIdenticalChunks.load();
    counters.silentGated = transport.storedSilenceChunks.load();
    counters.cacheBytes = transport.storeBytes.load();
    counters.cacheChunks = transport.storeChunkCount.load();
    counters.codecAvailable = transport.codecReady.load();
    counters.prepareFailures = transport.prepareFailures.load();
    counters.notPersistedA = (int64_t) transport.diskWritesFailed.load();
    counters.notPersistedB = (int64_t) transport.diskWritesDropped.load();

    // Sums the self-monitor mixer, the receive mixer and every mixer of every slot, in 64 bits so
    // that adding them up cannot overflow before the clamp below.
    uint64_t decoded = selfMonitorMixer.chunkDecodes() + receiveMixer.chunkDecodes();
    uint64_t decodeErrors = selfMonitorMixer.chunkDecodeErrors() + receiveMixer.chunkDecodeErrors();
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
    {
        for (const auto& mixer : peerSlots.mixersOf (slot))
        {
            decoded += mixer->chunkDecodes();
            decodeErrors += mixer->chunkDecodeErrors();
        }

        const auto* entry = transport.slotEntry (slot);
        // Slots count from 1 and the array from 0: slot 1 fills peerLinks[0].
        counters.peerLinks[(size_t) slot - 1] = { entry->isLive(), entry->pathKind.load() };
    }
    // A total of 3,000,000,000 is reported as 2,147,483,647 instead of wrapping to a negative
    // number.
    counters.decoded = (int32_t) std::min<uint64_t> (decoded, (uint64_t) std::numeric_limits<int32_t>::max());
    counters.decodeErrors = (int32_t) std::min<uint64_t> (decodeErrors, (uint64_t) std::numeric_limits<int32_t>::max());
    return counters;
}

uint64_t PluginProcessor::appendChat (ChatRecord record)
{
    const std::lock_guard<std::mutex> lock (chatLogMutex);
    return chatLog.push (std::move (record));
}

// Returns a copy, so the caller can walk the records without the lock while appendChat adds more.
std::vector<ChatRecord> PluginProcessor::chatRecords() const
{
    const std::lock_guard<std::mutex> lock (chatLogMutex);
    return { chatLog.records().begin(), chatLog.records().end() };
}
} // namespace gantrook::rewrite
