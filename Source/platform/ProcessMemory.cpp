/*
 * Takes memory figures from the kernel's text files under /proc: both getters share one line
 * scanner, and a successful reset lowers what the peak getter reports next.
 */
#include "ProcessMemory.h"

#include <cstdio>
#include <cstring>

namespace gantrook::rewrite::platform
{
namespace
{
    /** A "Name:  <n> kB" line of /proc/self/status, in bytes. */
    int64_t statusKilobytes (const char* name) noexcept
    {
        std::FILE* status = std::fopen ("/proc/self/status", "r");
        if (status == nullptr)
            return 0;

        char line[256];
        long long kilobytes = 0;
        const auto nameLength = std::strlen (name);

        // The colon test keeps a name from matching a longer one that starts with it. "VmRSS: 2048
        // kB" yields 2048, returned as 2097152.
        while (std::fgets (line, sizeof (line), status) != nullptr)
            if (std::strncmp (line, name, nameLength) == 0 && line[nameLength] == ':')
            {
                std::sscanf (line + nameLength + 1, "%lld", &kilobytes);
                break;
            }

        std::fclose (status);
        return (int64_t) kilobytes * 1024;
    }
} // namespace

int64_t residentBytes() noexcept
{
    return statusKilobytes ("VmRSS");
}

int64_t peakResidentBytes() noexcept
{
    return statusKilobytes ("VmHWM");
}

bool resetPeakResidentBytes() noexcept
{
    std::FILE* clearRefs = std::fopen ("/proc/self/clear_refs", "w");
    if (clearRefs == nullptr)
        return false;

    const auto written = std::fputs ("5", clearRefs) >= 0;
    // The text may stay buffered until fclose, so a refused write can show only there.
    return std::fclose (clearRefs) == 0 && written;
}
} // namespace gantrook::rewrite::platform
