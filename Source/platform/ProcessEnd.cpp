/*
 * Syncs the log before ending the process, and flushes the stdio streams because _exit would drop
 * what they still buffer.
 */
#include "ProcessEnd.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace gantrook::rewrite::platform
{
void endStuckProcess (const juce::File& logToFlush, int exitCode) noexcept
{
    if (logToFlush != juce::File())
    {
        // fsync covers the file's data, whichever descriptor wrote it.
        const int descriptor = ::open (logToFlush.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (descriptor >= 0)
        {
            ::fsync (descriptor);
            ::close (descriptor);
        }
    }
    std::fflush (nullptr);
    ::_exit (exitCode);
}
} // namespace gantrook::rewrite::platform
