#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace gantrook::rewrite
{
/** A log larger than this is moved aside to "diagnostics.log.1" (replacing the one there) and
    started afresh, before the next line is written. */
constexpr juce::int64 diagnosticsLogResetBytes = 1048576;

/** One log line exactly as written: the local time ("5 Dec 2026 9:07:03"), two spaces, the message
    up to its first NUL with every character that is not printable written as "<U+XXXX>" and every
    LF not preceded by CR written as CR LF, then CR LF. */
std::string formatLogLine (juce::Time time, const juce::String& message);

/** The log's folder: the settings override itself when set, else "GantrookRewrite" in the maker's
    settings folder; empty when neither is known. */
juce::File diagnosticsLogFolder (const juce::File& settingsOverride, const juce::File& makerSettingsFolder);

/** Creates the folder and moves aside a "diagnostics.log" in it that has grown past
    diagnosticsLogResetBytes; returns that log file (empty for an empty folder). */
juce::File prepareDiagnosticsLogFile (const juce::File& folder);

/** Moves the log aside (or deletes it when it cannot be moved) once it has grown past
    diagnosticsLogResetBytes. */
void rotateDiagnosticsLogIfFull (const juce::File& log);

/** The process's log file, prepared on first call and kept for the life of the process. */
juce::File diagnosticsLogFile();

/** Appends one line to the diagnostics log; any thread but the audio thread. A line that cannot be
    written is lost without a report; lines of one kind beyond LogLineLimiter's rate are counted
    and left out. */
void logDiagnostic (const juce::String& message) noexcept;

/** Forgets the lines each kind wrote lately, so that every kind may write a full burst again.
    For tests that read back what they logged, whatever ran in the process before them. */
void resetDiagnosticsLineBudget() noexcept;
} // namespace gantrook::rewrite
