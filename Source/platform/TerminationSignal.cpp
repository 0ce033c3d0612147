#include "TerminationSignal.h"

#include <cerrno>
#include <csignal>

namespace gantrook::rewrite::platform
{
namespace
{
// Raised on the same thread, so that a wait the signal interrupted there (the
// event loop's poll, when it is the main thread) sees the interrupt at once.
void raiseInterrupt (int)
{
    const auto savedErrno = errno;
    std::raise (SIGINT);
    errno = savedErrno;
}
} // namespace

bool forwardTerminationToInterrupt() noexcept
{
    struct sigaction action {};
    action.sa_handler = raiseInterrupt;
    sigemptyset (&action.sa_mask);
    return sigaction (SIGTERM, &action, nullptr) == 0;
}
} // namespace gantrook::rewrite::platform
