#include "CrashCapture.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gantrook::rewrite::platform
{
namespace
{
constexpr int fatalSignals[] { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
constexpr int fatalSignalCount = (int) (sizeof (fatalSignals) / sizeof (fatalSignals[0]));

std::atomic<bool> installed { false };
std::atomic<FatalReport> reportFunction { nullptr };
struct sigaction previousActions[fatalSignalCount];
std::terminate_handler previousTerminate = nullptr;

// Big enough for the report's formatting even when the fault is a stack overflow.
alignas (16) char alternateStack[256 * 1024];

int slotOf (int signal) noexcept
{
    for (int i = 0; i < fatalSignalCount; ++i)
        if (fatalSignals[i] == signal)
            return i;
    return -1;
}

void report (const char* reason) noexcept
{
    if (auto* function = reportFunction.load())
        function (reason);
}

void onFatalSignal (int signal, siginfo_t* info, void* context)
{
    report ("crash");

    const int slot = slotOf (signal);
    const auto& previous = previousActions[slot];

    // Earlier handlers (the host's, a sanitizer's) see the fault as if we were not here.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
        previous.sa_sigaction (signal, info, context);
    else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN
             && previous.sa_handler != nullptr)
        previous.sa_handler (signal);

    // Then the default action ends the process; a fault signal returning re-runs the faulting
    // instruction, which now meets the default action.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset (&fallback.sa_mask);
    sigaction (signal, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset (&unblock);
    sigaddset (&unblock, signal);
    pthread_sigmask (SIG_UNBLOCK, &unblock, nullptr);
    raise (signal);
}

[[noreturn]] void onTerminate()
{
    report ("terminate");

    if (previousTerminate != nullptr && previousTerminate != &onTerminate)
        previousTerminate();

    std::abort();
}

void installAlternateStack()
{
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof (alternateStack);
    sigaltstack (&stack, nullptr);
}
} // namespace

int captureCrashFrames (CrashFrame* out, int capacity) noexcept
{
    void* addresses[maxCrashFrames];
    const int count = backtrace (addresses, maxCrashFrames);
    int written = 0;

    for (int i = 0; i < count && written < capacity; ++i)
    {
        Dl_info info {};
        if (dladdr (addresses[i], &info) == 0 || info.dli_sname == nullptr)
            continue;

        out[written++] = { i, info.dli_fname, info.dli_sname,
                           (uintptr_t) addresses[i] - (uintptr_t) info.dli_saddr };
    }

    return written;
}

bool installFatalHandlers (FatalReport reportWith)
{
    if (installed.exchange (true))
        return false;

    reportFunction = reportWith;

    // backtrace loads its unwinder on first use, which allocates: do that now, not in a handler.
    void* warmUp[2];
    backtrace (warmUp, 2);

    installAlternateStack();

    for (int i = 0; i < fatalSignalCount; ++i)
    {
        struct sigaction action {};
        action.sa_sigaction = &onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset (&action.sa_mask);
        sigaction (fatalSignals[i], &action, &previousActions[i]);
    }

    previousTerminate = std::set_terminate (&onTerminate);
    return true;
}

void uninstallFatalHandlers()
{
    if (! installed.exchange (false))
        return;

    for (int i = 0; i < fatalSignalCount; ++i)
    {
        struct sigaction current {};
        sigaction (fatalSignals[i], nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &onFatalSignal)
            sigaction (fatalSignals[i], &previousActions[i], nullptr);
    }

    if (std::get_terminate() == &onTerminate)
        std::set_terminate (previousTerminate != nullptr ? previousTerminate : &std::abort);

    previousTerminate = nullptr;
    reportFunction = nullptr;
}

bool createFolderTreeSignalSafe (const char* path) noexcept
{
    static char prefix[4096];
    std::size_t length = 0;
    while (path[length] != 0 && length + 1 < sizeof (prefix))
        ++length;
    if (length == 0 || path[length] != 0)
        return false;

    for (std::size_t end = 1; end <= length; ++end)
    {
        if (end < length && path[end] != '/')
            continue;
        for (std::size_t i = 0; i < end; ++i)
            prefix[i] = path[i];
        prefix[end] = 0;
        ::mkdir (prefix, 0700); // an existing folder is fine
    }

    struct stat status {};
    return ::stat (path, &status) == 0 && S_ISDIR (status.st_mode);
}

bool writeFileSignalSafe (const char* path, const char* bytes, std::size_t count) noexcept
{
    const int fd = ::open (path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    bool ok = true;
    while (count > 0)
    {
        const auto done = ::write (fd, bytes, count);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
        {
            ok = false;
            break;
        }
        bytes += done;
        count -= (std::size_t) done;
    }

    return ::close (fd) == 0 && ok;
}

int64_t wallClockMsSignalSafe() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_REALTIME, &now);
    return (int64_t) now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
} // namespace gantrook::rewrite::platform
