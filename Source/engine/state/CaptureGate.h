#pragma once

#include "CloudSyncSignals.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace gantrook::rewrite::engine
{
/** Whether the transport's audio and notes are captured at all: closed while the
    instance is in no session, so that playing the project alone leaves no chunks
    behind; opened when a session begins.

    The audio thread reads the flag every block without locking. Opening and
    closing (message or network threads) are serialised among themselves, so the
    flag and cloud sync's session state always change together; only a real change
    is logged and reported to cloud sync. */
class CaptureGate
{
public:
    using LogSink = std::function<void (const juce::String&)>;

    /** log receives the gate's lines; empty means the diagnostics log. */
    explicit CaptureGate (CloudSyncSignals& cloudSync, LogSink log = {});

    /** Returns true when the gate was closed and is now open. */
    bool open (const juce::String& reason);

    /** Returns true when the gate was open and is now closed. */
    bool close (const juce::String& reason);

    /** Audio thread: lock-free. */
    bool isOpen() const noexcept { return captureGateOpen.load (std::memory_order_acquire); }

private:
    CloudSyncSignals& cloudSync;
    const LogSink logSink;
    std::atomic<bool> captureGateOpen { false };
    std::mutex transitionLock;
};
} // namespace gantrook::rewrite::engine
