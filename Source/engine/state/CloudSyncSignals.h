#pragma once

namespace gantrook::rewrite::engine
{
/** What the capture and sync gates tell the cloud sync worker: whether the
    instance is in a session, that a sync is due, and to look at its work now. */
class CloudSyncSignals
{
public:
    virtual ~CloudSyncSignals() = default;

    /** Sets the in-session flag; returns whether it was set already. */
    virtual bool enterSession() = 0;

    virtual void leaveSession() = 0;
    virtual void markSyncDue() = 0;
    virtual void wake() = 0;
};
} // namespace gantrook::rewrite::engine
