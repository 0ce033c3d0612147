/*
 * Each real flip of the gate's flag tells cloud sync that a session began or ended, wakes it and
 * writes one log line.
 */
#include "CaptureGate.h"

#include <base/DiagnosticsLog.h>

namespace gantrook::rewrite::engine
{
CaptureGate::CaptureGate (CloudSyncSignals& cloudSyncToSignal, LogSink log)
    : cloudSync (cloudSyncToSignal),
      logSink (log ? std::move (log) : LogSink ([] (const juce::String& line) { logDiagnostic (line); }))
{
}

bool CaptureGate::open (const juce::String& reason)
{
    const std::lock_guard<std::mutex> oneTransitionAtATime (transitionLock);

    // exchange returns the previous value, so opening an open gate stops here with no signal and
    // no log line.
    if (captureGateOpen.exchange (true, std::memory_order_acq_rel))
        return false;

    // A sync falls due only if cloud sync was not already in a session; wake follows so the worker
    // finds both marks.
    if (! cloudSync.enterSession())
        cloudSync.markSyncDue();

    cloudSync.wake();
    logSink ("SESSION: capture gate OPEN - " + reason + " (in a session; the transport's audio is captured)");
    return true;
}

bool CaptureGate::close (const juce::String& reason)
{
    const std::lock_guard<std::mutex> oneTransitionAtATime (transitionLock);

    if (! captureGateOpen.exchange (false, std::memory_order_acq_rel))
        return false;

    cloudSync.leaveSession();
    cloudSync.wake();
    logSink ("SESSION: capture gate CLOSED - " + reason + " (no session; nothing the transport plays is captured)");
    return true;
}
} // namespace gantrook::rewrite::engine
