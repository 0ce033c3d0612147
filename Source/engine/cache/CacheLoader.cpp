/*
 * Runs a list of folder loads in order on one background thread, and joins a running load before
 * starting another or being destroyed.
 */
#include "CacheLoader.h"

namespace gantrook::rewrite::engine
{
CacheLoader::~CacheLoader()
{
    join();
}

void CacheLoader::start (std::vector<CacheLoadJob> jobs, bool recheckSilence, std::atomic<bool>& done)
{
    join();
    // Cleared before the thread exists, so this cannot overwrite its final true.
    done = false;
    loader = std::thread ([jobs = std::move (jobs), recheckSilence, &done] {
        for (const auto& job : jobs)
        {
            job.disk->loadInto (*job.store, job.folder, job.peerOverride, recheckSilence);
            if (job.afterLoad)
                job.afterLoad (*job.store);
        }
        done = true;
    });
}

void CacheLoader::join()
{
    if (loader.joinable())
        loader.join();
}
} // namespace gantrook::rewrite::engine
