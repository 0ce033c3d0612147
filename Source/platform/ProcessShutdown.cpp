#include "ProcessShutdown.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define VANTROPE_THREAD_SANITIZER 1
 #endif
#endif

namespace gantrook::rewrite::platform
{
namespace
{
using ExitHandler = void (*) (void*);
using ExitHandlerRegistration = int (*) (ExitHandler, void* argument, void* moduleHandle);

ExitHandlerRegistration exitHandlerRegistration() noexcept
{
   #if VANTROPE_THREAD_SANITIZER
    // ThreadSanitizer's __cxa_atexit interceptor calls a handler registered
    // without a module handle with no argument at all, so go to libc directly.
    if (auto* libc = dlopen ("libc.so.6", RTLD_NOW | RTLD_NOLOAD))
        return reinterpret_cast<ExitHandlerRegistration> (dlsym (libc, "__cxa_atexit"));

    return nullptr;
   #else
    return &abi::__cxa_atexit;
   #endif
}

// The exit flag is a semaphore that exit() posts, alone in a page of its own that is never unmapped.
// Its handler is registered with no module handle, so it belongs to the main program: it runs at
// exit() and never when this module is unloaded by dlclose. The handler is libc's own sem_post,
// not code of this module, so it cannot dangle once this module is unmapped.
//
// One page and one handler serve the whole process. libc keeps exit handlers in blocks that it
// never frees. Once a module is unloaded, the places of its handlers serve later ones, but only
// those above the last handler still in place: a handler that stays, registered amid a module's
// own, keeps the module's earlier places from ever being used again. A handler for every load
// would so grow the list by a block every few loads. So the page is a named memory object, and
// every later load of any of our modules finds it among the process's mappings by that name.
constexpr char exitFlagMapping[] = "/memfd:vantrope-exit-flag.v1 (deleted)\n";
constexpr char exitFlagName[] = "vantrope-exit-flag.v1";

size_t pageSize() noexcept
{
    const auto size = sysconf (_SC_PAGESIZE);
    return size > 0 ? (size_t) size : 4096;
}

/** The exit flag an earlier load mapped in this process; null when there is none. A fork keeps the
    page and the handler, both private to the new process. */
sem_t* existingExitFlag() noexcept
{
    std::FILE* maps = std::fopen ("/proc/self/maps", "re");
    if (maps == nullptr)
        return nullptr;

    const auto nameLength = std::strlen (exitFlagMapping);
    sem_t* found = nullptr;
    char line[512];

    while (found == nullptr && std::fgets (line, sizeof (line), maps) != nullptr)
    {
        unsigned long long start = 0, end = 0;
        char permissions[5] = {};
        const auto length = std::strlen (line);

        if (length > nameLength && std::strcmp (line + length - nameLength, exitFlagMapping) == 0
            && std::sscanf (line, "%llx-%llx %4s", &start, &end, permissions) == 3
            && std::strcmp (permissions, "rw-p") == 0 && end - start == pageSize())
            found = reinterpret_cast<sem_t*> ((uintptr_t) start);
    }

    std::fclose (maps);
    return found;
}

/** A private page named after the flag, or an unnamed one where named memory objects are not
    available (later loads then make their own). */
void* mapExitFlagPage() noexcept
{
    const int named = memfd_create (exitFlagName, MFD_CLOEXEC);

    if (named >= 0 && ftruncate (named, (off_t) pageSize()) == 0)
    {
        void* page = mmap (nullptr, pageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE, named, 0);
        close (named);
        return page;
    }

    if (named >= 0)
        close (named);

    return mmap (nullptr, pageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

sem_t* newExitFlag() noexcept
{
    const auto registerHandler = exitHandlerRegistration();

    if (registerHandler == nullptr)
        return nullptr;

    void* page = mapExitFlagPage();

    if (page == MAP_FAILED)
        return nullptr;

    auto* flag = static_cast<sem_t*> (page);

    // libc calls the handler with the semaphore as its one pointer argument, exactly what
    // sem_post takes; its int result is simply not read.
    const auto postAtExit = reinterpret_cast<ExitHandler> (reinterpret_cast<void (*)()> (&sem_post));

    if (sem_init (flag, 0, 0) != 0 || registerHandler (postAtExit, flag, nullptr) != 0)
    {
        munmap (page, pageSize());
        return nullptr;
    }

    return flag;
}

// Modules are loaded one at a time (the loader holds its lock while static objects are built),
// so two loads never both miss the page and both make one.
sem_t* exitSemaphore() noexcept
{
    static sem_t* const semaphore = []() noexcept
    {
        auto* existing = existingExitFlag();
        return existing != nullptr ? existing : newExitFlag();
    }();

    return semaphore;
}

// Looked up as the module loads, so that a first query made during exit still finds the handler
// in place.
[[maybe_unused]] sem_t* const registeredAtLoad = exitSemaphore();

std::atomic<bool> unloading { false };

// When a module is unloaded, the loader first runs its finalisers, this one among them, and only
// then the one that destroys the module's static objects. At process exit the order is the other
// way round: the static objects go with the exit handlers, and the finalisers run after them all.
[[gnu::destructor]] void markUnloading() noexcept
{
    unloading.store (true);
}
} // namespace

bool processExitHasBegun() noexcept
{
    auto* semaphore = exitSemaphore();
    int value = 0;
    return semaphore != nullptr && sem_getvalue (semaphore, &value) == 0 && value > 0;
}

bool moduleIsBeingUnloaded() noexcept
{
    return unloading.load();
}
} // namespace gantrook::rewrite::platform
