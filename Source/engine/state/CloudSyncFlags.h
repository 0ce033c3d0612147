#pragma once

#include "CloudSyncSignals.h"

#include <atomic>

namespace gantrook::rewrite::engine
{
/** The in-session and sync-due flags that the capture and sync gates set for cloud sync, kept
    by the processor so that the cloud sync worker finds them when it takes over its state.
    Once a worker's signals are attached, every signal is passed on to them as well. */
class CloudSyncFlags final : public CloudSyncSignals
{
public:
    bool enterSession() override
    {
        const bool wasInSession = inSession.exchange (true);
        if (auto* target = forward.load())
            target->enterSession();
        return wasInSession;
    }

    void leaveSession() override
    {
        inSession = false;
        if (auto* target = forward.load())
            target->leaveSession();
    }

    void markSyncDue() override
    {
        syncDue = true;
        if (auto* target = forward.load())
            target->markSyncDue();
    }

    void wake() override
    {
        if (auto* target = forward.load())
            target->wake();
    }

    /** Null detaches; the target must outlive its attachment. */
    void forwardTo (CloudSyncSignals* target) noexcept { forward = target; }

    bool isInSession() const noexcept { return inSession.load(); }
    bool isSyncDue() const noexcept { return syncDue.load(); }

private:
    std::atomic<bool> inSession { false };
    std::atomic<bool> syncDue { false };
    std::atomic<CloudSyncSignals*> forward { nullptr };
};
} // namespace gantrook::rewrite::engine
