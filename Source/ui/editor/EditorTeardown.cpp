// Closing the editor, in order: nothing may reach it once it is gone. The tick stops first, the
// OpenGL context is detached under a watchdog, every processor hook the editor set is emptied,
// and only then do the members go, in reverse order of their construction. The processor and
// its engine live on; the next editor sets everything again.
#include "PluginEditor.h"

#include "DetachWatchdog.h"

#include <base/DiagnosticsLog.h>
#include <base/WorkerStop.h>
#include <platform/ProcessEnd.h>

namespace gantrook::rewrite
{
PluginEditor::~PluginEditor()
{
    logDiagnostic ("EDITOR: ~PluginEditor ENTER");
    stopTimer();
    detachOpenGlUnderWatchdog();
    hooks.emptyAll();
}

void PluginEditor::detachOpenGlUnderWatchdog()
{
    logDiagnostic ("EDITOR: openGLContext.detach() begin (watchdog armed " + juce::String (editor::DetachWatchdog::timeoutMs) + "ms)");
    {
        // No thread may start while the process exits; the detach then runs unguarded.
        std::optional<editor::DetachWatchdog> watchdog;
        if (! isProcessShuttingDown())
            watchdog.emplace (detachStuckAction());
        openGlContext.detach();
    }
    logDiagnostic ("EDITOR: openGLContext.detach() done");
}

std::function<void()>& PluginEditor::detachStuckAction()
{
    // Some graphics drivers never return from deleting a context. The message thread is then lost
    // for good, and with it the host: rather than leave a window that can never be closed, the
    // process ends, its log flushed, with a code that tells whoever waits for it that it failed.
    static std::function<void()> action = [] {
        logDiagnostic ("EDITOR: OpenGL detach DEADLOCKED (graphics driver); force-terminating to avoid a host hang");
        juce::Logger::writeToLog ("Gantrook: OpenGL detach deadlocked; force-terminating to avoid a host hang.");
        platform::endStuckProcess (diagnosticsLogFile(), platform::watchdogExitCode);
    };
    return action;
}

} // namespace gantrook::rewrite
