#include "ProcessShutdown.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <semaphore.h>

#include <new>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
  #include <sanitizer/lsan_interface.h>
  #define VANTROPE_LEAK_CHECKER 1
 #endif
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

// The flag is a semaphore that exit() posts. Its handler is registered with no
// module handle, so it belongs to the main program: it runs at exit() and never
// when this module is unloaded by dlclose. The handler is libc's own sem_post,
// not code of this module, so it cannot dangle once this module is unmapped; for
// the same reason the semaphore is never freed.
sem_t* exitSemaphore() noexcept
{
    static sem_t* const semaphore = []() noexcept -> sem_t*
    {
        const auto registerHandler = exitHandlerRegistration();

        if (registerHandler == nullptr)
            return nullptr;

        auto* created = new (std::nothrow) sem_t;

        if (created == nullptr)
            return nullptr;

        if (sem_init (created, 0, 0) != 0)
        {
            delete created;
            return nullptr;
        }

        // libc calls the handler with the semaphore as its one pointer argument,
        // exactly what sem_post takes; its int result is simply not read.
        const auto postAtExit = reinterpret_cast<ExitHandler> (reinterpret_cast<void (*)()> (&sem_post));

        if (registerHandler (postAtExit, created, nullptr) != 0)
        {
            sem_destroy (created);
            delete created;
            return nullptr;
        }

       #if VANTROPE_LEAK_CHECKER
        // Once the module is unloaded only libc's exit list still points here.
        __lsan_ignore_object (created);
       #endif

        return created;
    }();

    return semaphore;
}

// Registered as the module loads, so that a first query made during exit still
// finds the handler in place.
[[maybe_unused]] sem_t* const registeredAtLoad = exitSemaphore();
} // namespace

bool processExitHasBegun() noexcept
{
    auto* semaphore = exitSemaphore();
    int value = 0;
    return semaphore != nullptr && sem_getvalue (semaphore, &value) == 0 && value > 0;
}
} // namespace gantrook::rewrite::platform
