#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::platform
{
/** The exit code of a process a watchdog ended (EX_SOFTWARE): never 0, so that whoever waits for
    the process sees a failure. */
inline constexpr int watchdogExitCode = 70;

/** For a watchdog that found the process stuck for good: flushes the file (the diagnostics log)
    to the disk, then ends the process at once with the code, running no exit handlers and no
    destructors, which could wait on what is stuck. */
[[noreturn]] void endStuckProcess (const juce::File& logToFlush, int exitCode) noexcept;
} // namespace gantrook::rewrite::platform
