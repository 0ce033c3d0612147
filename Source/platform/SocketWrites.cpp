/*
 * Sends a buffer over a socket in non-blocking steps, polling for room between them until
 * everything is out or one deadline, fixed at the start, has passed.
 */
#include "SocketWrites.h"

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <poll.h>
#include <sys/socket.h>

namespace gantrook::rewrite::platform
{
bool writeAllToSocket (int socketHandle, const void* data, std::size_t size, int timeoutMs)
{
    if (socketHandle < 0)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    std::size_t written = 0;
    while (written < size)
    {
        const auto sent = ::send (socketHandle, bytes + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
        {
            written += static_cast<std::size_t> (sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;

        // A remainder under a millisecond truncates to 0 and counts as expired, so with timeoutMs
        // 0 the data must fit at once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd waitFor { socketHandle, POLLOUT, 0 };
        // A timed-out or interrupted poll just loops: the next send decides, and the time left is
        // worked out afresh.
        if (::poll (&waitFor, 1, static_cast<int> (left)) < 0 && errno != EINTR)
            return false;
    }
    return true;
}
} // namespace gantrook::rewrite::platform
