// The processor's operations on its project's on-disk cache: which folders its stores are
// loaded from and written to, and when.
#include "PluginProcessor.h"

#include <base/DiagnosticsLog.h>
#include <engine/cache/CacheFolderScan.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/chunks/CacheRoot.h>
#include <base/FileHelpers.h>

namespace gantrook::rewrite
{
namespace
{
// Paths that differ only in case count as the same folder, so retyping a root in other letters
// does not restart the marker watch.
bool sameFolder (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}
} // namespace

// An empty File means that the project has no cache on disk. Callers test for that before they
// build paths from the result.
juce::File PluginProcessor::projectCacheDir() const
{
    return pickProjectCacheDir (cacheRootFolder(), legacyCacheRootIfDefault(), getProjectCacheId());
}

// These are pointers into transport, so the own store and all slot stores add to the same three
// totals.
engine::ChunkDiskStore::StatusCounters PluginProcessor::diskCounters() noexcept
{
    return { &transport.diskWritesFailed, &transport.diskWritesDropped, &transport.diskWritesDone };
}

// Slots count from 1 and the array from 0, so slot 1 uses element 0 and slot 0 must not be passed.
// The store is created on first use and given its counters at once.
engine::ChunkDiskStore& PluginProcessor::slotDiskStore (int slot)
{
    auto& disk = slotDiskStores[(size_t) (slot - 1)];

    if (disk == nullptr)
    {
        disk = std::make_shared<engine::ChunkDiskStore>();
        disk->setStatusCounters (diskCounters());
    }

    return *disk;
}

void PluginProcessor::attachSlotLanes (int slot)
{
    const auto current = getSettings();
    peerSlots.prepareForPlayback (slot, { current.cacheBudgetBytes, current.crossfadeMs, takeEditor.clipEditsSnapshot() });
}

// Locks cacheLoaderMutex itself, so it must be called before that mutex is taken, as scanCache
// does.
void PluginProcessor::joinCacheLoader()
{
    const std::lock_guard<std::mutex> lock (cacheLoaderMutex);
    cacheLoader.join();
}

// Claims a lane for each peer folder that holds chunk files, then starts one background load for
// the own store and the occupied slots. Until that load ends, cacheLoaderDone stays false.
void PluginProcessor::scanCache()
{
    if (putOffWhileOnLoan ([this] { scanCache(); }))
        return;

    joinCacheLoader();
    // Cleared only after the previous loader has ended, because that loader was given the same
    // flag.
    cacheLoaderDone = false;

    // A scan of another root than the last one starts the marker watch afresh.
    const auto root = cacheRootFolder();
    if (lastScannedRoot != juce::File() && root != juce::File() && ! sameFolder (lastScannedRoot, root))
        clearCacheRootLatch();
    lastScannedRoot = root;
    // The default root is this system's own folder: made before it is checked, so that a first
    // start does not warn of a cache that was simply never written. A folder the user chose is
    // never made here, since a missing one may be a drive that is not plugged in.
    if (root != juce::File() && sameFolder (root, defaultCacheRoot()))
        createDirectoryTree (root);
    // Forced past the throttle and with a probe, so each scan gets a fresh verdict on its root.
    checkCacheRootHealth (true, true);

    const auto projectDir = projectCacheDir();

    if (projectDir == juce::File())
    {
        // Without a cache root the stores keep their takes in memory only.
        logDiagnostic ("PROC[" + logTag() + "] scanCache: no cache root is known - captures stay in memory");
        // With nothing to load the loader counts as finished; otherwise the flag would stay false.
        cacheLoaderDone = true;
        return;
    }

    const auto sampleRate = preparedSampleRate.load() > 0.0 ? preparedSampleRate.load() : 48000.0;

    for (int n = 1; n <= engine::PeerSlots::slotCount; ++n)
    {
        if (! engine::CacheFolderScan::holdsChunkFiles (engine::peerCacheFolder (projectDir, n)))
            continue;

        // Must be read before claim, which fills the slot. Only a lane claimed by this scan has
        // its mixer set up; one already in use keeps its running mixer.
        const bool claimedNow = peerSlots.get (n) == nullptr;

        if (peerSlots.claim (n) != n)
            continue;

        attachSlotLanes (n);

        if (auto slot = peerSlots.get (n); slot != nullptr && claimedNow)
        {
            slot->mainMixer.setCrossfadeMs (getSettings().crossfadeMs);
            slot->mainMixer.setLane (sampleRate, (uint32_t) n, 0, 0);
            if (! slot->mainMixer.isThreadRunning())
                slot->mainMixer.startThread();
            slot->mainMixer.frozen = peerSlots.lanesFrozen();
        }
    }

    // Each job pairs a store with its disk folder and a callback that switches the lane's mixer on
    // only if takes are there.
    std::vector<engine::CacheLoadJob> jobs;
    jobs.push_back ({ &ownStore, &ownDiskStore, engine::ownCacheFolder (projectDir), -1,
                      [this] (engine::ChunkStore& store) {
                          // The own lane plays back what an earlier session of this project captured.
                          if (store.chunkCount() > 0)
                              selfMonitorMixer.enabled = true;
                      } });

    for (const auto& slot : occupiedSlots())
    {
        const auto n = (int) slot->slot;
        jobs.push_back ({ &slot->store, &slotDiskStore (n), engine::peerCacheFolder (projectDir, n), n,
                          [this, slot] (engine::ChunkStore& store) {
                              if (auto* entry = transport.slotEntry ((int) slot->slot))
                                  entry->cachedKeys = store.chunkCount();
                              if (store.chunkCount() > 0)
                                  slot->mainMixer.enabled = true;
                          } });
    }

    ownDiskStore.setStatusCounters (diskCounters());
    const std::lock_guard<std::mutex> lock (cacheLoaderMutex);
    cacheLoader.start (std::move (jobs), getSettings().silenceGateEnabled, cacheLoaderDone);
}

// Points the existing stores at the current project folder. The loader is joined first, since it
// works on the same stores, and each store gets its backend last, once the disk store has its root
// and is started.
void PluginProcessor::attachDiskStores()
{
    if (putOffWhileOnLoan ([this] { attachDiskStores(); }))
        return;

    joinCacheLoader();

    const auto projectDir = projectCacheDir();

    if (projectDir == juce::File())
        return;

    ownDiskStore.setStatusCounters (diskCounters());
    ownDiskStore.setRoot (engine::ownCacheFolder (projectDir));
    ownDiskStore.bindStore (&ownStore);
    ownDiskStore.start();
    ownStore.setBackend (&ownDiskStore);

    for (const auto& slot : occupiedSlots())
    {
        const auto n = (int) slot->slot;

        // A slot without a disk store has not been loaded from this project yet, so it goes
        // through loadPeerSlotStore, which creates one.
        if (slotDiskStores[(size_t) (n - 1)] == nullptr)
        {
            loadPeerSlotStore (n);
            continue;
        }

        auto& disk = *slotDiskStores[(size_t) (n - 1)];
        disk.setRoot (engine::peerCacheFolder (projectDir, n));
        disk.bindStore (&slot->store);
        disk.start();
        slot->store.setBackend (&disk);
    }
}

// Loads one peer's takes on the calling thread, unlike scanCache, and then updates the count of
// cached keys. An empty slot or a missing cache folder leaves everything as it is.
void PluginProcessor::loadPeerSlotStore (int slot)
{
    if (putOffWhileOnLoan ([this, slot] { loadPeerSlotStore (slot); }))
        return;

    const auto record = peerSlots.get (slot);
    const auto projectDir = projectCacheDir();

    if (record == nullptr || projectDir == juce::File())
        return;

    slotDiskStore (slot).loadInto (record->store, engine::peerCacheFolder (projectDir, slot), slot,
                                   getSettings().silenceGateEnabled);

    if (auto* entry = transport.slotEntry (slot))
        entry->cachedKeys = record->store.chunkCount();
}

void PluginProcessor::detachAndStopDiskStores()
{
    if (putOffWhileOnLoan ([this] { detachAndStopDiskStores(); }))
        return;

    // The store lets go of its backend before the disk store stops, so no new take is handed to a
    // stopped writer.
    ownStore.setBackend (nullptr);
    ownDiskStore.stop();

    for (const auto& slot : occupiedSlots())
        slot->store.setBackend (nullptr);

    // Runs over all disk stores rather than the occupied slots, because a slot may have been
    // vacated while its disk store still runs.
    for (auto& disk : slotDiskStores)
        if (disk != nullptr && disk->isRunning())
            disk->stop();
}
} // namespace gantrook::rewrite
