#pragma once

#include "CloudSyncSignals.h"

#include <atomic>

namespace gantrook::rewrite::engine
{
/** The in-session and sync-due flags that the capture and sync gates set for cloud sync, kept
    by the processor so that the cloud sync worker finds them when it takes over its state. */
class CloudSyncFlags final : public CloudSyncSignals
{
public:
    bool enterSession() override { return inSession.exchange (true); }
    void leaveSession() override { inSession = false; }
    void markSyncDue() override { syncDue = true; }
    void wake() override {}

    bool isInSession() const noexcept { return inSession.load(); }
    bool isSyncDue() const noexcept { return syncDue.load(); }

private:
    std::atomic<bool> inSession { false };
    std::atomic<bool> syncDue { false };
};
} // namespace gantrook::rewrite::engine
