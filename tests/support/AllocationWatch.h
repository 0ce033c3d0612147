#pragma once

// Watches the heap through the sanitizer's allocation hooks: how many allocations a stretch of
// code on one thread makes (the audio thread must make none). The test builds always run
// under a sanitizer; a plain build has no hooks, and available() says so.

#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define VANTROPE_ALLOCATION_HOOKS 1
 #endif
#endif

#ifdef VANTROPE_ALLOCATION_HOOKS
 #include <sanitizer/allocator_interface.h>
#endif

namespace allocation_watch
{
namespace detail
{
inline thread_local int64_t* threadCounter = nullptr;

inline void onMalloc (const volatile void*, size_t)
{
    if (auto* counter = threadCounter)
        ++*counter;
}

inline void onFree (const volatile void*) {}

// Installed while the program starts, before it has other threads, as the hooks require.
inline const bool installed = [] {
   #ifdef VANTROPE_ALLOCATION_HOOKS
    return __sanitizer_install_malloc_and_free_hooks (&onMalloc, &onFree) > 0;
   #else
    return false;
   #endif
}();
} // namespace detail

inline bool available() noexcept { return detail::installed; }

/** Counts the allocations of the calling thread while it lives; scopes do not nest. */
class ThreadCount
{
public:
    ThreadCount() noexcept { detail::threadCounter = &count; }
    ~ThreadCount() { detail::threadCounter = nullptr; }
    ThreadCount (const ThreadCount&) = delete;
    ThreadCount& operator= (const ThreadCount&) = delete;

    int64_t allocations() const noexcept { return count; }

    /** Leaves out what the calling thread allocates while it lives: a host's own work inside a
        call that the count is about. */
    class Pause
    {
    public:
        Pause() noexcept : paused (std::exchange (detail::threadCounter, nullptr)) {}
        ~Pause() { detail::threadCounter = paused; }
        Pause (const Pause&) = delete;
        Pause& operator= (const Pause&) = delete;

    private:
        int64_t* paused;
    };

private:
    int64_t count = 0;
};
} // namespace allocation_watch
