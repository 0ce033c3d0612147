#pragma once

namespace gantrook::rewrite::platform
{
/** True once the process has begun to exit (exit() is running its handlers);
    false before that, and false while a module is merely unloaded. Callable from
    any thread at any time, also during static destruction. Every call asks
    afresh, since the answer turns from false to true at exit. */
bool processExitHasBegun() noexcept;

/** True while this module's static objects are destroyed because the module is unloaded (a host
    that scans or closes a plug-in); false while it runs and while the process exits. Meant for
    the destructors of static objects, which run at both moments. */
bool moduleIsBeingUnloaded() noexcept;
} // namespace gantrook::rewrite::platform
