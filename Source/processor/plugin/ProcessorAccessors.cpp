// What the editor reads of the engine: each accessor copies one value or list under the lock
// that guards it and never waits on a worker.
#include "PluginProcessor.h"

#include <engine/chunks/ContentHash.h>
#include <engine/connectivity/ConnectivityService.h>

namespace gantrook::rewrite
{
namespace
{
constexpr float freeLaneGain = 0.8f;

/** The main mixer of the lane of slot index + 1; none for a free slot or an index outside 0..4. */
std::shared_ptr<engine::PlaybackMixer> mainMixerOfLane (const engine::PeerSlots& slots, int laneIndex)
{
    if (laneIndex < 0 || laneIndex >= engine::PeerSlots::slotCount)
        return nullptr;
    return slots.mixerFor (laneIndex + 1, 0, 0);
}
} // namespace

bool PluginProcessor::canAdoptSavedRole() const noexcept
{
    return instanceRole.load() != role::hub || transport.livePeers() == 0;
}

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

bool PluginProcessor::hasSessionContent() const
{
    if (ownStore.chunkCount() > 0)
        return true;

    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
        if (peerSlotDisplayName (slot).isNotEmpty())
            return true;

    return false;
}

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

uint64_t PluginProcessor::appendChat (ChatRecord record)
{
    const std::lock_guard<std::mutex> lock (chatLogMutex);
    return chatLog.push (std::move (record));
}

std::vector<ChatRecord> PluginProcessor::chatRecords() const
{
    const std::lock_guard<std::mutex> lock (chatLogMutex);
    return { chatLog.records().begin(), chatLog.records().end() };
}
} // namespace gantrook::rewrite
