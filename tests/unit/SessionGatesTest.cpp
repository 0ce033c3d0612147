/*
 * Checks two gates that decide when audio is captured and when sync data may be sent, together
 * with the signals they give to cloud sync. CloudSyncFlags stands in for the sync worker: it
 * stores what the gates tell it and counts the wakes, and the tests clear syncDue by hand where
 * the worker would have finished. The log text is part of what is checked.
 */
#include "CaptureRig.h"

#include <engine/state/CaptureGate.h>
#include <engine/state/SyncGate.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;
using namespace gantrook::rewrite::engine::testing;

namespace
{
/** Cloud sync's flags as the gates leave them, and how often it was woken. */
class CloudSyncFlags : public CloudSyncSignals
{
public:
    bool inSession = false;
    bool syncDue = false;
    int wakes = 0;

    // Returns the state from before the call. The gate needs it to tell a fresh entry, which makes
    // a sync due, from a session that was already running.
    bool enterSession() override
    {
        const bool was = inSession;
        inSession = true;
        return was;
    }

    void leaveSession() override { inSession = false; }
    void markSyncDue() override { syncDue = true; }
    void wake() override { ++wakes; }
};
} // namespace

TEST (CaptureGate, StartsClosedAndOpensWithItsReasonLogged)
{
    CloudSyncFlags cloudSync;
    LogCollector logs;
    CaptureGate gate (cloudSync, logs.sink());
    EXPECT_FALSE (gate.isOpen());

    EXPECT_TRUE (gate.open ("joining by code"));

    EXPECT_TRUE (gate.isOpen());
    EXPECT_TRUE (cloudSync.inSession);
    EXPECT_TRUE (cloudSync.syncDue);
    EXPECT_EQ (cloudSync.wakes, 1);
    EXPECT_EQ (logs.all(), std::vector<std::string> {
        "SESSION: capture gate OPEN - joining by code (in a session; the transport's audio is captured)" });
}

TEST (CaptureGate, OpeningAnOpenGateOrClosingAClosedOneDoesNothing)
{
    CloudSyncFlags cloudSync;
    LogCollector logs;
    CaptureGate gate (cloudSync, logs.sink());

    EXPECT_FALSE (gate.close ("End session"));
    EXPECT_TRUE (logs.all().empty());
    EXPECT_EQ (cloudSync.wakes, 0);

    gate.open ("a peer connected");
    // Clearing the flag makes a second marking visible; without this the flag would still be set
    // from the first opening and the check below would prove nothing.
    cloudSync.syncDue = false;
    EXPECT_FALSE (gate.open ("reconnecting a lane"));
    EXPECT_EQ (cloudSync.wakes, 1);
    EXPECT_FALSE (cloudSync.syncDue);
    EXPECT_EQ (logs.all().size(), 1u);
}

TEST (CaptureGate, ClosingLeavesTheSessionAndReopeningMakesSyncDueAgain)
{
    CloudSyncFlags cloudSync;
    LogCollector logs;
    CaptureGate gate (cloudSync, logs.sink());

    gate.open ("chose to work solo");
    cloudSync.syncDue = false; // the worker did its sync

    EXPECT_TRUE (gate.close ("the hub is not in a session"));
    EXPECT_FALSE (gate.isOpen());
    EXPECT_FALSE (cloudSync.inSession);
    // Closing wakes cloud sync too, so the count goes 1, 2, 3 over open, close and open.
    EXPECT_EQ (cloudSync.wakes, 2);

    EXPECT_TRUE (gate.open ("the hub is in a session"));
    EXPECT_TRUE (cloudSync.syncDue);
    EXPECT_EQ (cloudSync.wakes, 3);

    EXPECT_EQ (logs.all(), (std::vector<std::string> {
        "SESSION: capture gate OPEN - chose to work solo (in a session; the transport's audio is captured)",
        "SESSION: capture gate CLOSED - the hub is not in a session (no session; nothing the transport plays is captured)",
        "SESSION: capture gate OPEN - the hub is in a session (in a session; the transport's audio is captured)" }));
}

TEST (CaptureGate, OpeningWhileCloudSyncIsAlreadyInASessionDoesNotMakeSyncDue)
{
    CloudSyncFlags cloudSync;
    cloudSync.inSession = true;
    CaptureGate gate (cloudSync, [] (const juce::String&) {});

    gate.open ("hosting an invite");

    EXPECT_FALSE (cloudSync.syncDue);
    // Cloud sync is still woken although no sync became due: the wake follows the gate opening,
    // and the due mark follows the session entry.
    EXPECT_EQ (cloudSync.wakes, 1);
}

TEST (SyncGate, SendsOnlyWhileEnabledAndNotPaused)
{
    SyncGate gate;
    // A new gate is enabled and not paused, so sending works without any setup.
    EXPECT_TRUE (isSendGateOpen (gate));

    gate.syncPaused = true;
    EXPECT_FALSE (isSendGateOpen (gate));

    gate.syncPaused = false;
    gate.engineEnabled = false;
    EXPECT_FALSE (isSendGateOpen (gate));
}

TEST (SyncGate, ResumingAPausedSyncWakesCloudSyncOnce)
{
    SyncGate gate;
    CloudSyncFlags cloudSync;

    setSyncPaused (gate, false, cloudSync); // resuming what was not paused
    EXPECT_EQ (cloudSync.wakes, 0);
    EXPECT_FALSE (cloudSync.syncDue);

    // Pausing closes the send gate but wakes nobody, however often it is repeated.
    setSyncPaused (gate, true, cloudSync);
    setSyncPaused (gate, true, cloudSync);
    EXPECT_FALSE (isSendGateOpen (gate));
    EXPECT_EQ (cloudSync.wakes, 0);

    // The first call finds a paused gate and wakes cloud sync. The second finds nothing to resume,
    // so the count stays at 1.
    setSyncPaused (gate, false, cloudSync);
    setSyncPaused (gate, false, cloudSync);
    EXPECT_TRUE (isSendGateOpen (gate));
    EXPECT_TRUE (cloudSync.syncDue);
    EXPECT_EQ (cloudSync.wakes, 1);
}
