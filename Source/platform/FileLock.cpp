#include "FileLock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace gantrook::rewrite::platform
{
// flock belongs to the open file description, unlike the per-process fcntl record locks, so two
// holders inside one process exclude each other too, and closing some other descriptor of the
// same file never drops a lock that is held.
ExclusiveFileLock::ExclusiveFileLock (const juce::File& lockFile, int timeoutMs)
{
    if (lockFile == juce::File())
        return;
    const int opened = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (opened < 0)
        return;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));
    for (;;)
    {
        if (::flock (opened, LOCK_EX | LOCK_NB) == 0)
        {
            descriptor = opened;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            heldElsewhere = true;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    ::close (opened);
}

ExclusiveFileLock::~ExclusiveFileLock()
{
    if (descriptor >= 0)
        ::close (descriptor);  // closing the only descriptor of this open file description unlocks it
}
} // namespace gantrook::rewrite::platform
