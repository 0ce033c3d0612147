#include "CrashCapture.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <elf.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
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

// The instruction a fault signal stopped at. Every other frame's address is where a call
// returns to; this one is exact and may be the first byte of its function.
std::atomic<uintptr_t> faultingInstruction { 0 };

// Big enough for the report's formatting even when the fault is a stack overflow.
alignas (16) char alternateStack[256 * 1024];

/** The full symbol table of the module that holds this code, mapped from its file while the
    process is healthy. The loader's tables name only what a module exports, and a plug-in or an
    optimised program exports next to nothing; this names its own frames in any build that was
    not stripped. */
class OwnSymbols
{
public:
    void map() noexcept
    {
        Dl_info info {};
        link_map* module = nullptr;
        if (dladdr1 (reinterpret_cast<void*> (&installFatalHandlers), &info, reinterpret_cast<void**> (&module), RTLD_DL_LINKMAP) == 0
            || module == nullptr || info.dli_fname == nullptr)
            return;

        const int fd = ::open (info.dli_fname, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat status {};
        void* view = ::fstat (fd, &status) == 0 && status.st_size > 0
                         ? ::mmap (nullptr, (size_t) status.st_size, PROT_READ, MAP_PRIVATE, fd, 0)
                         : MAP_FAILED;
        ::close (fd);
        if (view == MAP_FAILED)
            return;

        file = static_cast<const unsigned char*> (view);
        fileSize = (size_t) status.st_size;
        base = reinterpret_cast<uintptr_t> (info.dli_fbase);
        loadBias = module->l_addr;
        if (! findTables())
            unmap();
    }

    void unmap() noexcept
    {
        if (file != nullptr)
            ::munmap (const_cast<unsigned char*> (file), fileSize);
        file = nullptr;
        symbols = nullptr;
        symbolCount = 0;
    }

    /** The function of this module that holds the address, and where it starts; null when the
        address is in another module or no symbol covers it. */
    const char* name (const void* address, uintptr_t moduleBase, uintptr_t& start) const noexcept
    {
        if (symbols == nullptr || moduleBase != base)
            return nullptr;

        const auto target = reinterpret_cast<uintptr_t> (address);
        for (size_t i = 0; i < symbolCount; ++i)
        {
            const auto& symbol = symbols[i];
            const auto symbolStart = loadBias + symbol.st_value;
            if (ELF64_ST_TYPE (symbol.st_info) == STT_FUNC && symbol.st_size > 0 && target >= symbolStart
                && target - symbolStart < symbol.st_size && symbol.st_name < namesSize)
            {
                start = symbolStart;
                return names + symbol.st_name;
            }
        }
        return nullptr;
    }

private:
    template <typename Record>
    const Record* at (uint64_t offset, uint64_t count = 1) const noexcept
    {
        if (offset > fileSize || count > (fileSize - offset) / sizeof (Record))
            return nullptr;
        return reinterpret_cast<const Record*> (file + offset);
    }

    bool findTables() noexcept
    {
        const auto* header = at<Elf64_Ehdr> (0);
        if (header == nullptr || std::memcmp (header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64
            || header->e_shentsize != sizeof (Elf64_Shdr))
            return false;

        const auto* sections = at<Elf64_Shdr> (header->e_shoff, header->e_shnum);
        if (sections == nullptr)
            return false;

        for (unsigned i = 0; i < header->e_shnum; ++i)
        {
            const auto& table = sections[i];
            if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum)
                continue;

            const auto& strings = sections[table.sh_link];
            symbols = at<Elf64_Sym> (table.sh_offset, table.sh_size / sizeof (Elf64_Sym));
            names = at<char> (strings.sh_offset, strings.sh_size);
            symbolCount = table.sh_size / sizeof (Elf64_Sym);
            namesSize = strings.sh_size;
            // The last name must end inside the table for every name to be a safe string.
            return symbols != nullptr && names != nullptr && namesSize > 0 && names[namesSize - 1] == 0;
        }
        return false;
    }

    const unsigned char* file = nullptr;
    size_t fileSize = 0;
    uintptr_t base = 0;
    uintptr_t loadBias = 0;
    const Elf64_Sym* symbols = nullptr;
    size_t symbolCount = 0;
    const char* names = nullptr;
    size_t namesSize = 0;
};

OwnSymbols ownSymbols;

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

uintptr_t instructionOf (const void* context) noexcept
{
    if (context == nullptr)
        return 0;
    const auto& machine = static_cast<const ucontext_t*> (context)->uc_mcontext;
   #if defined(__x86_64__)
    return (uintptr_t) machine.gregs[REG_RIP];
   #elif defined(__aarch64__)
    return (uintptr_t) machine.pc;
   #else
    (void) machine;
    return 0;
   #endif
}

void onFatalSignal (int signal, siginfo_t* info, void* context)
{
    faultingInstruction = instructionOf (context);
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
        // A frame's address is where its call returns to, which for a call that never returns
        // lies just past the calling function: the byte before it is inside. The faulting
        // instruction itself is no return address.
        const auto address = reinterpret_cast<uintptr_t> (addresses[i]);
        auto* const inside = reinterpret_cast<void*> (address == faultingInstruction.load() ? address : address - 1);

        Dl_info info {};
        if (dladdr (inside, &info) == 0)
        {
            out[written++] = { i, nullptr, nullptr, address };
            continue;
        }

        auto start = reinterpret_cast<uintptr_t> (info.dli_saddr);
        const char* symbol = info.dli_sname;
        if (symbol == nullptr)
            symbol = ownSymbols.name (inside, reinterpret_cast<uintptr_t> (info.dli_fbase), start);
        if (symbol == nullptr)
            start = reinterpret_cast<uintptr_t> (info.dli_fbase);

        out[written++] = { i, info.dli_fname, symbol, address - start };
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
    ownSymbols.map();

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
    ownSymbols.unmap();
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
