#pragma once

#include "CloudSyncWorker.h"

#include <engine/state/CloudSyncSignals.h>

namespace gantrook::rewrite::engine
{
/** What the capture and sync gates say, told to a cloud sync worker: entering a session opens
    its capture gate (which makes a scan due), leaving closes it, a due sync asks for a scan. */
class CloudSyncWorkerSignals final : public CloudSyncSignals
{
public:
    explicit CloudSyncWorkerSignals (CloudSyncWorker& workerToSignal) : worker (workerToSignal) {}

    bool enterSession() override
    {
        worker.setCaptureGateOpen (true);
        return true;
    }

    void leaveSession() override { worker.setCaptureGateOpen (false); }
    void markSyncDue() override { worker.requestScan(); }
    void wake() override {} // every worker operation above wakes it already

private:
    CloudSyncWorker& worker;
};
} // namespace gantrook::rewrite::engine
