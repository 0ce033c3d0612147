// Counts every heap allocation of the benchmark program that includes it: the malloc
// family is replaced below (operator new included, it calls malloc). Include it in
// exactly one source file of a program. A sanitizer owns malloc itself; such a build
// reports no allocation counter.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define VANTROPE_SANITIZED_BUILD 1
 #endif
#endif

namespace bench_support
{
inline std::atomic<int64_t> allocationCount { 0 };
// The same count for the calling thread alone, so that one thread's allocations can be told
// from those of the workers running beside it.
inline thread_local int64_t threadAllocationCount = 0;

inline int64_t allocationsSoFar() noexcept { return allocationCount.load(); }
inline int64_t allocationsOnThisThread() noexcept { return threadAllocationCount; }

inline void countAllocation() noexcept
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    ++threadAllocationCount;
}

inline void reportAllocations (benchmark::State& state, int64_t count)
{
   #ifndef VANTROPE_SANITIZED_BUILD
    state.counters["allocations"] = (double) count;
   #else
    (void) state;
    (void) count;
   #endif
}
} // namespace bench_support

#ifndef VANTROPE_SANITIZED_BUILD
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    bench_support::countAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    bench_support::countAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    bench_support::countAllocation();
    return __libc_realloc (pointer, size);
}

void* memalign (size_t alignment, size_t size)
{
    bench_support::countAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    bench_support::countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    bench_support::countAllocation();
    void* memory = __libc_memalign (alignment, size);

    if (memory == nullptr)
        return ENOMEM;

    *result = memory;
    return 0;
}

void free (void* pointer)
{
    __libc_free (pointer);
}
}
#endif
