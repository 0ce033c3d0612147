// What the host keeps of an instance in its project, and how a restore is taken over.
#include "PluginProcessor.h"

#include <base/FileHelpers.h>
#include <processor/HostState.h>

namespace gantrook::rewrite
{
void PluginProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    SavedInstanceState state;

    {
        const std::lock_guard<std::recursive_mutex> lock (identityMutex);
        state.displayName = displayName;
        state.projectCacheId = projectCacheId;
        state.sessionLabel = sessionLabel;
    }

    state.instanceRole = instanceRole.load();
    state.hubCaptureMaster = hubCaptureMaster.load();
    state.chunkBeats = chunkBeats.load();
    state.sendStreamType = sendStreamType.load();
    state.sendContributeEnabled = sendContributeEnabled.load();
    state.selfDryGain = selfDryGain.load();

    destination = encodeStateBlob (*writeHostState (state, variant));
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes < 0)
        return;

    const auto document = decodeStateBlob (data, (size_t) sizeInBytes);
    if (document == nullptr)
        return;

    const auto state = readHostState (*document, variant);
    if (! state)
        return;

    bool projectChanged = false;

    {
        const std::lock_guard<std::recursive_mutex> lock (identityMutex);

        if (state->displayName.isNotEmpty())
            displayName = state->displayName;

        // Taken at once, so that a save straight after this restore already carries it.
        if (isUuidString (state->projectCacheId) && state->projectCacheId != projectCacheId)
        {
            projectCacheId = state->projectCacheId;
            projectChanged = true;
        }

        sessionLabel = state->sessionLabel;
    }

    sendStreamType = state->sendStreamType;
    sendContributeEnabled = state->sendContributeEnabled;
    instanceRole = state->instanceRole;
    hubCaptureMaster = state->hubCaptureMaster;
    chunkBeats = state->chunkBeats;
    encoder.setChunkBeats (state->chunkBeats);
    selfDryGain = state->selfDryGain;
    hostStateRestored = true;

    // The host may restore on any thread; the stores and the worker threads are switched on the
    // message thread only.
    runOnMessageThread ([this, projectChanged] {
        updateReceiveMixer();

        if (projectChanged)
            switchToProjectCache();
    });
}
} // namespace gantrook::rewrite
