#pragma once

#include "ProcessShutdown.h"

#include <new>
#include <utility>

namespace gantrook::rewrite::platform
{
/** A module-wide object for a function-local static. When the process exits it is left alone,
    since threads of other modules may still reach it then. When the module is merely unloaded (a
    host that scans or closes a plug-in) it is destroyed like any static, so that a module loaded
    again and again leaves nothing behind. */
template <typename T>
class ModuleStatic
{
public:
    template <typename... Args>
    explicit ModuleStatic (Args&&... args)
    {
        new (storage) T (std::forward<Args> (args)...);
    }

    ~ModuleStatic()
    {
        if (moduleIsBeingUnloaded())
            get().~T();
    }

    ModuleStatic (const ModuleStatic&) = delete;
    ModuleStatic& operator= (const ModuleStatic&) = delete;

    T& get() noexcept { return *std::launder (reinterpret_cast<T*> (storage)); }

private:
    alignas (T) unsigned char storage[sizeof (T)];
};
} // namespace gantrook::rewrite::platform
