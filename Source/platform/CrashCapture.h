#pragma once

#include <cstddef>
#include <cstdint>

namespace gantrook::rewrite::platform
{
/** One frame of the crashing thread's stack. The texts point into the loader's own tables or
    into a symbol table mapped at install, so reading them needs no allocation. */
struct CrashFrame
{
    int index = 0;                 // position in the captured stack, from 0
    const char* module = nullptr;  // the module's file, or null when unknown
    const char* symbol = nullptr;  // null when no table names the function
    uintptr_t offset = 0;          // from the symbol's start; without one, from the module's start
                                   // (or the address itself when the module is unknown)
};

inline constexpr int maxCrashFrames = 128;

/** The current thread's frames, named by the loader's tables and by this module's own symbol
    table where it is there (not stripped). Returns how many were written to out. */
int captureCrashFrames (CrashFrame* out, int capacity) noexcept;

/** Called once on the faulting thread with "crash" or "terminate"; it must use only
    async-signal-safe calls. */
using FatalReport = void (*) (const char* reason) noexcept;

/** Reports a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, on an alternate stack) or a
    call of std::terminate through report, then hands the fault to whatever handler was there
    before, and finally lets the default action end the process: never with a success status.
    False when the handlers were already installed. */
bool installFatalHandlers (FatalReport report);

/** Puts back the handlers installed before, unless other code replaced ours since. */
void uninstallFatalHandlers();

/** Creates the folder and any missing parents with mkdir only (a cleaner may have removed them
    since start-up); false when it is not there afterwards. */
bool createFolderTreeSignalSafe (const char* path) noexcept;

/** Writes bytes as the whole content of path with open, write and close only. */
bool writeFileSignalSafe (const char* path, const char* bytes, std::size_t count) noexcept;

/** Wall-clock milliseconds since 1970, safe inside a signal handler. */
int64_t wallClockMsSignalSafe() noexcept;
} // namespace gantrook::rewrite::platform
