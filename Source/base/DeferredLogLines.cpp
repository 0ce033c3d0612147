#include "DeferredLogLines.h"

#include "DiagnosticsLog.h"

#include <platform/ModuleStatic.h>

#include <algorithm>
#include <utility>

namespace gantrook::rewrite
{
void DeferredLogLines::add (const juce::String& line)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (std::find (lines.begin(), lines.end(), line) == lines.end())
        lines.push_back (line);
}

std::vector<juce::String> DeferredLogLines::takeAll()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return std::exchange (lines, {});
}

DeferredLogLines& deferredLogLines()
{
    static platform::ModuleStatic<DeferredLogLines> list;
    return list.get();
}

void flushDeferredLogLines()
{
    // Resolving the log reads the settings folder override, which may itself add a line; doing it
    // before taking the list keeps that line in this flush instead of stranding it until the next.
    diagnosticsLogFile();
    for (const auto& line : deferredLogLines().takeAll())
        logDiagnostic (line);
}
} // namespace gantrook::rewrite
