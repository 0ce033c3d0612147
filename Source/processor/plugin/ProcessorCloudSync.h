#pragma once

#include "PluginProcessor.h"

#include <engine/cloud/CloudChunkRouter.h>
#include <engine/cloud/CloudSyncWorker.h>
#include <engine/cloud/CloudSyncWorkerSignals.h>

#include <memory>
#include <mutex>

namespace gantrook::rewrite
{
/** The processor's cloud backup: the worker, what the gates tell it, and where fetched chunks go. */
struct PluginProcessor::CloudSync
{
    CloudSync (engine::ChunkStore& ownStore, const engine::SyncGate& syncGate, engine::CloudSyncFlags& gateFlags,
               engine::CloudSyncWorker::Clock clock)
        : worker (ownStore, &syncGate, std::move (clock)), flags (gateFlags)
    {
        flags.forwardTo (&signals);
    }

    // Detached before the worker goes; the worker's own destructor then stops its thread.
    ~CloudSync() { flags.forwardTo (nullptr); }

    engine::CloudSyncWorker worker;
    engine::CloudSyncWorkerSignals signals { worker };
    engine::CloudSyncFlags& flags;
    engine::HttpClientOptions clientOptions; // message thread

    // Rebuilt only when the own slot or the uploader id changes, so that the uploaders it has
    // placed keep their slots across reconfigurations.
    std::mutex routerMutex;
    std::shared_ptr<engine::CloudChunkRouter> router; // under routerMutex
    int32_t routerOwnSlot = 0;                        // under routerMutex
    juce::String routerOwnUploader;                   // under routerMutex
};
} // namespace gantrook::rewrite
