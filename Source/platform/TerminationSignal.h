#pragma once

namespace gantrook::rewrite::platform
{
/** Makes SIGTERM end the program the way Ctrl-C (SIGINT) does. The framework's
    event loop of a standalone program turns SIGINT into a normal quit, so the
    application shuts down and the processor's teardown runs, where SIGTERM
    would otherwise kill the process on the spot. Until the framework handles
    SIGINT, a SIGTERM still ends the process at once, as before.

    For a program's own executable only, never for a plug-in module: the
    handler is process-wide. Returns true when the handler is in place. */
bool forwardTerminationToInterrupt() noexcept;
} // namespace gantrook::rewrite::platform
