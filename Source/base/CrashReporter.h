#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace gantrook::rewrite
{
/** Writes one small JSON report when the process dies of a fault or of std::terminate, once per
    process. Everything the report needs is prepared when it is installed; the report itself is
    formatted into a fixed buffer and written with async-signal-safe calls only, because the heap
    and every lock may be broken by then. Paths in the stack are cut to their last component, and
    the machine fingerprint is written only with the user's consent. */
class CrashReporter
{
public:
    /** Once per process; a later call changes nothing. The folder is created now. */
    static void install (const juce::File& crashFolder, const juce::String& version, const juce::String& fingerprint);
    /** Outside process shutdown: puts the earlier handlers back. */
    static void uninstall();
    static bool isInstalled() noexcept;

    static void setUploadConsent (bool consent) noexcept;

    /** Writes the report now ("crash" or "terminate"); only the first call of a process writes. */
    static void writeReport (const char* reason) noexcept;

    /** Each line with every path reduced to the part after its last separator. */
    static juce::StringArray redactPaths (const juce::StringArray& lines);
};

/** Keeps the 20 youngest "*.json" reports and deletes the rest that are older than 30 days; a
    report is aged by its name (milliseconds), else by its last-write time. Returns how many went. */
int pruneCrashReports (const juce::File& folder, int64_t nowMs);

/** "sha256:" and the hex digest of this machine's hardware identifiers joined by "|". */
juce::String machineFingerprint();

inline constexpr const char* crashReportProduct = "Gantrook";
inline constexpr const char* crashReportVersion = "0.98.5";
} // namespace gantrook::rewrite
