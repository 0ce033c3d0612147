#include "DiagnosticsLog.h"

#include "EnvSettings.h"
#include "FileHelpers.h"
#include "LogLineLimiter.h"
#include "OutsideText.h"

#include <platform/FileWrites.h>
#include <platform/Folders.h>
#include <platform/ModuleStatic.h>

#include <mutex>
#include <type_traits>

namespace gantrook::rewrite
{
namespace
{
std::string timeStamp (juce::Time time)
{
    const auto minutes = time.getMinutes();
    const auto seconds = time.getSeconds();
    return (juce::String (time.getDayOfMonth()) + " " + juce::Time::getMonthName (time.getMonth(), true) + " "
            + juce::String (time.getYear()) + " " + juce::String (time.getHours())
            + (minutes < 10 ? ":0" : ":") + juce::String (minutes)
            + (seconds < 10 ? ":0" : ":") + juce::String (seconds))
        .toStdString();
}

void appendWithCrLf (std::string& line, const char* message)
{
    char previous = 0;
    for (auto* c = message; *c != 0; ++c)
    {
        if (*c == '\n' && previous != '\r')
            line += '\r';
        line += *c;
        previous = *c;
    }
}

// Never destroyed: worker threads may still log while the process exits.
std::mutex& logMutex()
{
    static_assert (std::is_trivially_destructible_v<std::mutex>);
    static std::mutex mutex;
    return mutex;
}

// Guarded by the log mutex. Kept through process exit, for the same reason; freed when a plug-in
// module is unloaded, so that the host process keeps nothing of it.
LogLineLimiter& lineLimiter()
{
    static platform::ModuleStatic<LogLineLimiter> limiter;
    return limiter.get();
}
} // namespace

std::string formatLogLine (juce::Time time, const juce::String& message)
{
    auto line = timeStamp (time) + "  ";
    appendWithCrLf (line, escapedForLog (message).toRawUTF8());
    return line + "\r\n";
}

juce::File diagnosticsLogFolder (const juce::File& settingsOverride, const juce::File& makerSettingsFolder)
{
    if (settingsOverride != juce::File())
        return settingsOverride;
    if (makerSettingsFolder == juce::File())
        return {};
    return makerSettingsFolder.getChildFile ("GantrookRewrite");
}

juce::File prepareDiagnosticsLogFile (const juce::File& folder)
{
    if (folder == juce::File())
        return {};
    createDirectoryTree (folder);
    auto file = folder.getChildFile ("diagnostics.log");
    rotateDiagnosticsLogIfFull (file);
    return file;
}

void rotateDiagnosticsLogIfFull (const juce::File& log)
{
    if (log.existsAsFile() && log.getSize() > diagnosticsLogResetBytes)
        if (! log.moveFileTo (log.getSiblingFile (log.getFileName() + ".1")))
            log.deleteFile();
}

juce::File diagnosticsLogFile()
{
    static platform::ModuleStatic<const juce::File> file (
        prepareDiagnosticsLogFile (diagnosticsLogFolder (settingsDirOverride(), platform::makerSettingsFolder())));
    return file.get();
}

void logDiagnostic (const juce::String& message) noexcept
{
    try
    {
        const auto file = diagnosticsLogFile();
        const std::lock_guard<std::mutex> lock (logMutex());
        const auto now = juce::Time::getCurrentTime();
        const auto admitted = lineLimiter().admit (message, now.toMilliseconds());
        if (file == juce::File() || ! admitted.has_value())
            return;
        // Other modules and processes write the same file: its size is read, not counted.
        rotateDiagnosticsLogIfFull (file);
        const auto line = formatLogLine (now, *admitted);
        platform::appendToFile (file, line.data(), line.size());
    }
    catch (...)
    {
        // Logging must never take its caller down; the line is lost.
    }
}

void resetDiagnosticsLineBudget() noexcept
{
    const std::lock_guard<std::mutex> lock (logMutex());
    lineLimiter() = {};
}
} // namespace gantrook::rewrite
