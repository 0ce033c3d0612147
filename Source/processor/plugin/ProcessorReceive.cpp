// A Playback instance: the stream it chose, copied out of the Hub's stores into its receive store,
// and played from there as audio or as MIDI.
#include "ProcessorHubPort.h"

namespace gantrook::rewrite
{
using Registry = engine::SharedSessionRegistry;

namespace
{
/** Where a received chunk lives in the receive store: always lane (peer 0, stream 0) of its kind. */
engine::Chunk::Key receiveKey (const Registry::HubChunk& chunk)
{
    return { 0, 0, chunk.kind, chunk.tickStart, chunk.tickEnd };
}
} // namespace

//==============================================================================
bool PluginProcessor::HubPort::copyLane (int32_t slot, uint16_t stream, uint8_t kind,
                                         const std::function<bool (const HubChunk&)>& wants,
                                         const std::function<void (HubChunk)>& take)
{
    const auto walk = [&] (engine::ChunkStore& store) {
        std::vector<engine::ChunkStore::KeyAndHash> keys;
        store.listKeys ((uint32_t) slot, keys);

        for (const auto& [key, hash] : keys)
        {
            if (key.stream != stream || key.kind != kind)
                continue;

            HubChunk header;
            header.stream = key.stream;
            header.kind = key.kind;
            header.tickStart = key.tickStart;
            header.tickEnd = key.tickEnd;
            header.contentHash = hash;
            if (! wants (header))
                continue;

            // A chunk that cannot be read now (evicted to disk and unreadable) is asked for again next pass.
            engine::Chunk chunk;
            if (store.get (key, chunk))
                take (toHubChunk (chunk));
        }
    };

    if (slot == 0)
    {
        walk (processor.ownStore);
        return true;
    }
    return slot >= 1 && slot <= engine::PeerSlots::slotCount && processor.peerSlots.withStore (slot, walk);
}

//==============================================================================
bool PluginProcessor::ReceiveSelection::operator== (const ReceiveSelection& other) const noexcept
{
    return slot == other.slot && streamId == other.streamId && type == other.type;
}

PluginProcessor::ReceiveSelection PluginProcessor::receiveSelection() const
{
    const std::lock_guard lock (streamMutex);
    return { receivedPeerSlot, receivedStreamId, receivedStreamType };
}

void PluginProcessor::setReceiveSelection (int slot, int streamId, int type)
{
    const ReceiveSelection wanted { juce::jlimit (-1, engine::PeerSlots::slotCount, slot), juce::jlimit (0, 65535, streamId),
                                    juce::jlimit (0, 2, type) };
    if (receiveSelection() == wanted)
        return;

    const auto epoch = fadeOutReceivedOutput();

    // The worker bakes nothing while the store is emptied and refilled, so that the first lane it
    // publishes after the switch holds what the new selection brought.
    receiveMixer.frozen = true;
    {
        const std::lock_guard lock (streamMutex);
        receivedPeerSlot = wanted.slot;
        receivedStreamId = (uint16_t) wanted.streamId;
        receivedStreamType = wanted.type;
    }
    receiveStore.clear();
    syncWithHub();
    receiveSwitchPublication = receiveMixer.publicationCount();
    receiveSettledEpoch = epoch;
    receiveMixer.frozen = false;

    if (trackLink != nullptr)
        trackLink->notify();
}

uint64_t PluginProcessor::fadeOutReceivedOutput()
{
    const auto epoch = receiveSwitchEpoch.fetch_add (1) + 1;
    const bool sounding = instanceRole.load() == role::playback && receiveMixer.enabled.load() && preparedSampleRate.load() > 0.0;
    if (! sounding)
        return epoch;

    // A host that has stopped calling the audio thread leaves nothing to fade: the wait is bounded.
    const auto limit = juce::Time::getMillisecondCounterHiRes() + receiveMixer.getCrossfadeMs() + receiveFadeWaitMs;
    while (receiveFadedEpoch.load() != epoch && juce::Time::getMillisecondCounterHiRes() < limit)
        juce::Thread::sleep (1);
    return epoch;
}

void PluginProcessor::renderReceived (juce::AudioBuffer<float>& buffer, double ppq, bool playing) noexcept
{
    const auto channels = buffer.getNumChannels();
    const auto samples = buffer.getNumSamples();
    if (channels > receiveScratch.getNumChannels() || samples > receiveScratch.getNumSamples())
    {
        // A block beyond what the host announced: played as it comes rather than not at all.
        receiveMixer.renderBlock (buffer, ppq, playing);
        return;
    }

    const auto epoch = receiveSwitchEpoch.load();
    if (epoch != receiveSeenSwitchEpoch)
    {
        receiveSeenSwitchEpoch = epoch;
        receiveSwitching = true;
    }

    juce::AudioBuffer<float> mixed (receiveScratch.getArrayOfWritePointers(), channels, samples);
    mixed.clear();
    receiveMixer.renderBlock (mixed, ppq, playing);

    const auto rate = preparedSampleRate.load();
    const auto fadeSamples = rate > 0.0 ? receiveMixer.getCrossfadeMs() * 0.001 * rate : 0.0;
    const auto step = fadeSamples >= 1.0 ? (float) (1.0 / fadeSamples) : 1.0f;

    // Faded in again only once a lane baked after the switch holds something.
    const auto* lane = receiveMixer.publishedBuffer();
    const bool newLaneReady = receiveMixer.publicationCount() > receiveSwitchPublication.load() && receiveSettledEpoch.load() == epoch
                           && lane != nullptr && lane->length() > 0;
    for (int i = 0; i < samples; ++i)
    {
        if (receiveSwitching && receiveFade <= 0.0f && newLaneReady)
            receiveSwitching = false;

        receiveFade = receiveSwitching ? std::max (0.0f, receiveFade - step) : std::min (1.0f, receiveFade + step);
        for (int channel = 0; channel < channels; ++channel)
            buffer.addSample (channel, i, mixed.getSample (channel, i) * receiveFade);
    }

    if (receiveSwitching && receiveFade <= 0.0f)
        receiveFadedEpoch = epoch;
}

PluginProcessor::LaneCopy PluginProcessor::copyReceivedLane (Registry::HubEndpoint& source, const ReceiveSelection& selection)
{
    LaneCopy copy;
    copy.slotFound = source.copyLane (
        selection.slot, (uint16_t) selection.streamId, (uint8_t) selection.type,
        [this, &copy] (const Registry::HubChunk& header) {
            copy.laneHasChunks = true;
            return ! receiveStore.containsWithHash (receiveKey (header), header.contentHash);
        },
        [this] (Registry::HubChunk chunk) {
            auto received = HubPort::toOwnChunk (chunk);
            received.key = receiveKey (chunk);
            receiveStore.put (std::move (received));
        });
    return copy;
}

void PluginProcessor::receiveFromHub()
{
    const auto selection = receiveSelection();

    LaneCopy copy;
    const bool visited = visitHub ([&] (Registry::HubEndpoint& hub, uint64_t) {
        if (selection.slot >= 0)
            copy = copyReceivedLane (hub, selection);
    });

    // An instance paired with peers itself, with no Hub in its process, plays from its own links.
    if (! visited && selection.slot >= 1)
        copyReceivedLane (*hubPort, selection);

    if (! (receiveSelection() == selection))
    {
        // Chosen again while this pass copied: what it copied belongs to the old choice.
        receiveStore.clear();
        if (trackLink != nullptr)
            trackLink->notify();
        return;
    }

    if (! visited)
    {
        refreshReceiveOutput (selection.type);
        hubLinkStatusValue = hubLinkNoHub;
        return;
    }

    if (selection.slot < 0)
    {
        receiveMixer.enabled = false;
        receiveIsMidi = false;
        hubLinkStatusValue = hubLinkNothingSelected;
        return;
    }

    refreshReceiveOutput (selection.type);
    hubLinkStatusValue = copy.slotFound && copy.laneHasChunks ? hubLinkActive : hubLinkSelectionEmpty;
}

void PluginProcessor::refreshReceiveOutput (int type)
{
    const bool holdsSomething = receiveStore.chunkCount() > 0;

    if (type != streamType::midi)
    {
        receiveIsMidi = false;
        receiveMixer.enabled = holdsSomething;
        return;
    }

    receiveMixer.enabled = false;
    if (! holdsSomething)
    {
        receiveIsMidi = false;
        return;
    }

    const std::lock_guard lock (receiveTimelineMutex);
    const auto generation = receiveStore.generation();
    if (! receiveTimelineBuilt || generation != receiveTimelineGeneration)
    {
        // While the audio thread still holds eight older timelines the new one is refused; the
        // store's generation is then left unused, so that the next pass builds it again.
        if (midiTimeline.publish (engine::MidiTimeline::collect (receiveStore, 0, 0)))
        {
            receiveTimelineGeneration = generation;
            receiveTimelineBuilt = true;
        }
    }
    receiveIsMidi = true;
}
} // namespace gantrook::rewrite
