#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace gantrook::rewrite
{
/** True once the process is terminating; false while only a plug-in module is
    unloaded. Teardown asks it before work that cannot succeed or would hang at
    process exit (waiting for threads, saving); the OS reclaims what is skipped.
    Callable from any thread at any time, also during static destruction. */
bool isProcessShuttingDown() noexcept;

/** What stopWorkerThread asks and where it reports. */
struct WorkerStopHooks
{
    std::function<bool()> isShuttingDown;
    std::function<void (const juce::String&)> log;
};

/** Stops one of the system's own worker threads and never kills it.

    Signals the thread to exit and wakes it. During process shutdown it returns
    true at once without waiting. Otherwise it waits up to timeoutMs; if the
    thread is still running then, it writes one line to the diagnostics log and
    keeps waiting, without limit, until the thread has ended.

    Returns true when the thread ended within the time-out (or the process is
    shutting down), false when it outlived the time-out; either way, outside
    shutdown, the thread has ended when this returns. workerName (UTF-8) is used
    only in the log line. Never call it from the worker itself. */
bool stopWorkerThread (juce::Thread& thread, int timeoutMs, const char* workerName);

/** As above, asking hooks.isShuttingDown and writing the line to hooks.log. */
bool stopWorkerThread (juce::Thread& thread, int timeoutMs, const char* workerName, const WorkerStopHooks& hooks);
} // namespace gantrook::rewrite
