// Cloud backup of the session: the processor's side of the cloud sync worker. The worker runs
// its own passes; the processor hands it the endpoint, the session, the account credential and
// its own uploader id, and puts what it fetches into peer slots, one slot per uploader.
#include "ProcessorCloudSync.h"

#include <base/DiagnosticsLog.h>
#include <base/SettingsStore.h>
#include <base/WorkerStop.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/web/HttpTransport.h>
#include <engine/web/ServiceEndpoints.h>

#include <juce_cryptography/juce_cryptography.h>

namespace gantrook::rewrite
{
namespace
{
constexpr int cloudSyncStopTimeoutMs = 2000;
} // namespace

// The clock callback captures this processor, so the returned object must not outlive it.
std::unique_ptr<PluginProcessor::CloudSync> PluginProcessor::makeCloudSync()
{
    return std::make_unique<CloudSync> (ownStore, syncGate, cloudSyncFlags, [this] { return wallClock(); });
}

juce::String PluginProcessor::cloudUploaderId() const
{
    // The project id names a folder on this machine; only a digest of it leaves.
    const auto digest = juce::SHA256 (("vantrope uploader " + getProjectCacheId()).toUTF8()).toHexString();
    // SHA-256 gives 64 hex digits, of which the first 32 (128 bits) are kept. The same project id
    // gives the same uploader id each time; changing the prefix text or the length would give
    // every project a new one.
    return digest.removeCharacters (" ").toLowerCase().substring (0, 32);
}

// Before the start the options are only stored; configureCloudSync picks them up when it runs.
void PluginProcessor::setCloudClientOptions (engine::HttpClientOptions options)
{
    cloudSync->clientOptions = std::move (options);
    if (started)
        configureCloudSync();
}

// Can be called again while the worker runs: each setting is handed over anew and the thread is
// left going. On a first call everything is in place before the thread starts, so no pass runs
// without transports or callbacks.
void PluginProcessor::configureCloudSync()
{
    auto& worker = cloudSync->worker;
    const auto base = cloudApiBaseUrl (appSettings());
    worker.configure (base, getSessionId(), accountCredential);
    worker.setUploaderId (cloudUploaderId());

    // Lets a transfer in progress notice that the worker has been asked to exit. It refers to the
    // worker itself, so the transports must not be used after the worker is gone.
    const auto stopping = [&worker] { return worker.threadShouldExit(); };
    const auto& options = cloudSync->clientOptions;
    worker.setTransports (engine::makeCloudJsonTransport (stopping, options), engine::makeCloudPutTransport (stopping, options),
                          engine::makeCloudGetTransport (stopping, options));

    updateCloudSyncRunning();
    worker.setCaptureGateOpen (captureGate.isOpen());
    // Comes before the callbacks are set, because they look the router up on each call: without
    // one, a fetched chunk is dropped and hasCloudChunk answers false.
    renewCloudChunkRouter();
    worker.setCallbacks ([this] (engine::Chunk&& chunk, const juce::String& uploader) { storeCloudChunk (std::move (chunk), uploader); },
                         [this] (const engine::Chunk::Key& key, uint64_t hash, const juce::String& uploader) {
                             return hasCloudChunk (key, hash, uploader);
                         });

    // The teardown check keeps a late change of settings from starting the thread again.
    if (! worker.isThreadRunning() && ! tornDown.load())
        worker.startThread();

    if (getSettings().cloudSyncEnabled)
        worker.requestFetch();
}

// Switching the setting off only disables the worker; its thread keeps running until
// stopCloudSync.
void PluginProcessor::updateCloudSyncRunning()
{
    cloudSync->worker.setEnabled (getSettings().cloudSyncEnabled);
}

void PluginProcessor::requestCloudFetch() { cloudSync->worker.requestFetch(); }

void PluginProcessor::retryCloudSync() { cloudSync->worker.requestScan(); }

engine::CloudSyncWorker::Status PluginProcessor::cloudSyncStatus() const { return cloudSync->worker.statusSnapshot(); }

void PluginProcessor::startCloudSync()
{
    if (! cloudSync->worker.isThreadRunning())
        cloudSync->worker.startThread();
}

void PluginProcessor::stopCloudSync()
{
    stopWorkerThread (cloudSync->worker, cloudSyncStopTimeoutMs, "CloudSyncWorker");
}

// The router is given the own slot and uploader id when it is built, so a change of either needs a
// new one. If both are unchanged the present router stays.
void PluginProcessor::renewCloudChunkRouter()
{
    const auto ownSlot = primaryPeerSlot.load();
    const auto uploader = cloudUploaderId();
    const std::lock_guard<std::mutex> lock (cloudSync->routerMutex);
    if (cloudSync->router != nullptr && cloudSync->routerOwnSlot == ownSlot && cloudSync->routerOwnUploader == uploader)
        return;

    cloudSync->routerOwnSlot = ownSlot;
    cloudSync->routerOwnUploader = uploader;
    // Chunks are stored from the worker's callback, while adopting a slot attaches lanes and disk
    // stores, so that part is passed to the message thread.
    cloudSync->router = std::make_shared<engine::CloudChunkRouter> (peerSlots, ownSlot, uploader, [this] (int32_t slot) {
        postToMessageThread ([this, slot] { adoptCloudUploaderSlot ((int) slot); });
    });
}

// Hands out a shared copy, so a router replaced meanwhile lives on until the caller is done with
// it, and the lock is not held while a chunk is stored.
std::shared_ptr<engine::CloudChunkRouter> PluginProcessor::cloudChunkRouter() const
{
    const std::lock_guard<std::mutex> lock (cloudSync->routerMutex);
    return cloudSync->router;
}

void PluginProcessor::storeCloudChunk (engine::Chunk&& chunk, const juce::String& uploaderId)
{
    if (const auto router = cloudChunkRouter())
        router->store (std::move (chunk), uploaderId);
}

bool PluginProcessor::hasCloudChunk (const engine::Chunk::Key& key, uint64_t hash, const juce::String& uploaderId)
{
    const auto router = cloudChunkRouter();
    return router != nullptr && router->has (key, hash, uploaderId);
}

void PluginProcessor::adoptCloudUploaderSlot (int slot)
{
    // The slot may have been emptied between the router's call and this one, which runs later on
    // the message thread.
    const auto record = peerSlots.get (slot);
    if (record == nullptr)
        return;

    logDiagnostic ("PROC[" + logTag() + "] cloud sync: peer slot " + juce::String (slot) + " holds a collaborator's backed-up chunks");
    attachSlotLanes (slot);

    const auto projectDir = projectCacheDir();
    // A running own disk store shows that disk caching is attached. Once a cache job has stopped
    // it, this block is skipped and no slot folder is opened while folders are being moved.
    if (projectDir != juce::File() && ownDiskStore.isRunning())
    {
        auto& disk = slotDiskStore (slot);
        disk.setRoot (engine::peerCacheFolder (projectDir, slot));
        disk.bindStore (&record->store);
        disk.start();
        // Attached last, so the store is not given a backend that has no root or is not yet
        // started.
        record->store.setBackend (&disk);
    }

    const auto sampleRate = preparedSampleRate.load();
    // Without a prepared sample rate the mixer cannot be set up, but the lanes and the disk store
    // above are attached already.
    if (sampleRate <= 0.0 || tornDown.load())
        return;

    record->mainMixer.setCrossfadeMs (getSettings().crossfadeMs);
    reportLanePrepareFailure (record->mainMixer.setLane (sampleRate, (uint32_t) slot, 0, 0), "peer " + juce::String (slot) + " mixer");
    if (! record->mainMixer.isThreadRunning())
        record->mainMixer.startThread();
    record->mainMixer.enabled = true;
}
} // namespace gantrook::rewrite
