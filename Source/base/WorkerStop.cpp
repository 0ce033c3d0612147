/*
 * Stops worker threads by asking and waiting, never by force: the short overload plugs in the real
 * shutdown query and diagnostics log, and the hooks overload does the work.
 */
#include "WorkerStop.h"

#include "DiagnosticsLog.h"

#include <platform/ProcessShutdown.h>

namespace gantrook::rewrite
{
bool isProcessShuttingDown() noexcept
{
    return platform::processExitHasBegun();
}

bool stopWorkerThread (juce::Thread& thread, int timeoutMs, const char* workerName)
{
    return stopWorkerThread (thread, timeoutMs, workerName,
                             { isProcessShuttingDown, [] (const juce::String& line) { logDiagnostic (line); } });
}

bool stopWorkerThread (juce::Thread& thread, int timeoutMs, const char* workerName, const WorkerStopHooks& hooks)
{
    // The exit flag goes up before the wake-up, so a worker roused from its wait finds it set.
    thread.signalThreadShouldExit();
    thread.notify();

    if (hooks.isShuttingDown())
        return true;

    // juce::Thread::waitForThreadToExit only waits; unlike stopThread it never
    // terminates the thread once the time-out has passed.
    if (thread.waitForThreadToExit (juce::jmax (0, timeoutMs)))
        return true;

    hooks.log ("SHUTDOWN: worker '" + juce::String::fromUTF8 (workerName) + "' still running after "
               + juce::String (timeoutMs)
               + " ms - waiting for it rather than force-killing it (a slow teardown is diagnosable; a use-after-free is not)");

    // A negative time-out waits without limit, so the worker no longer runs when the caller goes
    // on.
    thread.waitForThreadToExit (-1);
    return false;
}
} // namespace gantrook::rewrite
