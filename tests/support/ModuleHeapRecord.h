#pragma once

// Records the heap blocks the process makes, on every thread, while plug-in modules are loaded,
// used and unloaded, and tells which of them are still there afterwards and who made them. It
// reads the address sanitizer's allocation hooks and the allocation stack it keeps for every
// block; without the address sanitizer available() is false.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <link.h>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define VANTROPE_MODULE_HEAP_RECORD 1
 #endif
#endif

#ifdef VANTROPE_MODULE_HEAP_RECORD
 #include <sanitizer/allocator_interface.h>
 #include <sanitizer/asan_interface.h>
#endif

namespace module_heap_record
{
namespace detail
{
struct Made
{
    const volatile void* address;
    size_t size;
};

// A fixed table, since the hooks run inside the allocator and must not allocate themselves.
inline constexpr size_t capacity = size_t { 1 } << 18;
inline Made made[capacity];
inline std::atomic<size_t> madeCount { 0 };
inline std::atomic<bool> recording { false };

inline void onMalloc (const volatile void* address, size_t size)
{
    if (! recording.load (std::memory_order_relaxed))
        return;

    if (const auto index = madeCount.fetch_add (1, std::memory_order_relaxed); index < capacity)
        made[index] = { address, size };
}

inline void onFree (const volatile void*) {}

// Installed while the program starts, before it has other threads, as the hooks require.
inline const bool installed = [] {
   #ifdef VANTROPE_MODULE_HEAP_RECORD
    return __sanitizer_install_malloc_and_free_hooks (&onMalloc, &onFree) > 0;
   #else
    return false;
   #endif
}();

/** The span of memory a loaded module occupies, found from any address inside it. */
inline std::pair<uintptr_t, uintptr_t> moduleSpanOf (const void* inside)
{
    Dl_info info {};
    if (dladdr (inside, &info) == 0)
        return {};

    std::pair<uintptr_t, uintptr_t> span { reinterpret_cast<uintptr_t> (info.dli_fbase), 0 };
    dl_iterate_phdr ([] (dl_phdr_info* module, size_t, void* found) {
        auto& [start, end] = *static_cast<std::pair<uintptr_t, uintptr_t>*> (found);
        if (module->dlpi_addr != start)
            return 0;
        for (int i = 0; i < module->dlpi_phnum; ++i)
            if (module->dlpi_phdr[i].p_type == PT_LOAD)
                end = std::max<uintptr_t> (end, module->dlpi_addr + module->dlpi_phdr[i].p_vaddr + module->dlpi_phdr[i].p_memsz);
        return 1;
    }, &span);

    return span;
}
} // namespace detail

inline bool available() noexcept { return detail::installed; }

inline constexpr const char* theModule = "the module";

/** A block made while recording that was still there when the record was read. */
struct LeftBlock
{
    size_t size = 0;
    std::string madeBy;        // theModule, or the file of the library whose code asked for it
    uintptr_t moduleOffset = 0; // for the module's: where in the module, for a symbolizer
};

inline size_t bytesMadeBy (const std::vector<LeftBlock>& blocks, const std::string& owner)
{
    size_t bytes = 0;
    for (const auto& block : blocks)
        bytes += block.madeBy == owner ? block.size : 0;
    return bytes;
}

/** Each of the module's blocks with where it was asked for, then the count and bytes of every
    other owner's. */
inline std::string describe (const std::vector<LeftBlock>& blocks)
{
    std::ostringstream text;
    std::map<std::string, std::pair<int, size_t>> others;
    text << "left by the module:";

    for (const auto& block : blocks)
    {
        if (block.madeBy == theModule)
        {
            text << "\n  " << block.size << " bytes, asked for at module offset 0x" << std::hex << block.moduleOffset << std::dec;
            continue;
        }
        ++others[block.madeBy].first;
        others[block.madeBy].second += block.size;
    }

    text << "\nleft by the host and the system's libraries:";
    for (const auto& [owner, countAndBytes] : others)
        text << "\n  " << owner << ": " << countAndBytes.first << " blocks, " << countAndBytes.second << " bytes";
    return text.str();
}

/** Records from its construction to left(); one at a time in a process. */
class Record
{
public:
    Record()
    {
        detail::madeCount = 0;
        detail::recording = true;
    }

    ~Record() { detail::recording = false; }

    Record (const Record&) = delete;
    Record& operator= (const Record&) = delete;

    /** Names the module that holds this address as the module under test; call while it is loaded.
        Each load may put the module elsewhere, so call once for each. */
    void addModule (const void* inside) { spans.push_back (detail::moduleSpanOf (inside)); }

    /** True when more blocks were made than the record holds. */
    bool overflowed() const noexcept { return detail::madeCount.load() > detail::capacity; }

    /** Ends the record: every recorded block that is still there. A block is the module's when the
        code that asked for it lies in the module, or in the C++ library, whose strings and
        containers allocate for their callers. Anything else belongs to the library that asked:
        the C library or the program loader keep their own books of a module. */
    std::vector<LeftBlock> left()
    {
        detail::recording = false;
        std::vector<LeftBlock> blocks;

       #ifdef VANTROPE_MODULE_HEAP_RECORD
        const auto count = std::min (detail::madeCount.load(), detail::capacity);
        std::map<const volatile void*, size_t> latest; // an address made again counts once
        for (size_t i = 0; i < count; ++i)
            latest[detail::made[i].address] = detail::made[i].size;

        for (const auto& [address, size] : latest)
        {
            auto* block = const_cast<void*> (address);
            if (__sanitizer_get_ownership (block) && __sanitizer_get_allocated_size (block) == size)
                blocks.push_back (madeBy (block, size));
        }
       #endif

        return blocks;
    }

private:
    LeftBlock madeBy ([[maybe_unused]] void* block, size_t size) const
    {
        LeftBlock described { size, "an unknown caller", 0 };

       #ifdef VANTROPE_MODULE_HEAP_RECORD
        void* frames[8] {};
        int thread = 0;
        const auto depth = __asan_get_alloc_stack (block, frames, std::size (frames), &thread);
        // The first frame is the sanitizer's allocator; the second asked for the block.
        const auto caller = depth > 1 ? reinterpret_cast<uintptr_t> (frames[1]) : 0;

        for (const auto& [start, end] : spans)
            if (caller >= start && caller < end)
                return { size, theModule, caller - start };

        Dl_info info {};
        if (caller != 0 && dladdr (reinterpret_cast<void*> (caller), &info) != 0 && info.dli_fname != nullptr)
        {
            const std::string file = info.dli_fname;
            described.madeBy = file.substr (file.find_last_of ('/') + 1);
            if (described.madeBy.rfind ("libstdc++", 0) == 0)
                described.madeBy = theModule;
        }
       #endif

        return described;
    }

    std::vector<std::pair<uintptr_t, uintptr_t>> spans;
};
} // namespace module_heap_record
