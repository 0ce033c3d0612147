#pragma once

#include "ProcessShutdown.h"

#include <utility>

namespace gantrook::rewrite::platform
{
/** Frees a process-wide object of this module, held through a plain pointer, when the module is
    unloaded, and empties the pointer: a host that loads and unloads a plug-in module again and
    again must not lose memory each time. While the process exits it is left alive instead, since
    threads may still reach it then. Declare it as a function-local static right after the
    pointer, so that it goes before anything built later. */
template <typename Object>
class ModuleOwned
{
public:
    explicit ModuleOwned (Object*& heldPointer) noexcept : pointer (heldPointer) {}
    ~ModuleOwned()
    {
        if (! processExitHasBegun())
            delete std::exchange (pointer, nullptr);
    }

    ModuleOwned (const ModuleOwned&) = delete;
    ModuleOwned& operator= (const ModuleOwned&) = delete;

private:
    Object*& pointer;
};
} // namespace gantrook::rewrite::platform
