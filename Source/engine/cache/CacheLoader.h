#pragma once

#include "ChunkDiskStore.h"

#include <engine/chunks/ChunkStore.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace gantrook::rewrite::engine
{
/** One folder to load into one chunk store through its disk store. */
struct CacheLoadJob
{
    ChunkStore* store = nullptr;       // not owned
    ChunkDiskStore* disk = nullptr;    // not owned
    juce::File folder;
    int32_t peerOverride = -1;         // -1 keeps each key's peer
    std::function<void (ChunkStore&)> afterLoad; // optional, on the loader thread
};

/** Loads project cache folders in the background, one after another, on a thread of its own.
    At most one load runs: a new start joins the previous one first. The stores, disk stores and
    the done flag must outlive the load (join it before destroying them). */
class CacheLoader
{
public:
    CacheLoader() = default;
    ~CacheLoader();

    CacheLoader (const CacheLoader&) = delete;
    CacheLoader& operator= (const CacheLoader&) = delete;

    /** Clears done, loads the jobs' folders in order and sets done after the last one. */
    void start (std::vector<CacheLoadJob> jobs, bool recheckSilence, std::atomic<bool>& done);

    /** Waits for a started load to end; never called from an afterLoad. */
    void join();

private:
    std::thread loader;
};
} // namespace gantrook::rewrite::engine
