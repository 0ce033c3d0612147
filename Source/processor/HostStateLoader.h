#pragma once

#include <cstddef>

namespace gantrook::rewrite
{
/** A processor that says whether it took the state a host handed back to it. A wrapper whose
    host can hear of a refused state asks through this; setStateInformation has no answer. */
class HostStateLoader
{
public:
    virtual ~HostStateLoader() = default;

    /** True when the state was taken. False for anything else, an empty state included, and
        then the instance is left exactly as it was. Any thread, as the host calls it. */
    virtual bool loadHostState (const void* data, size_t size) = 0;
};
} // namespace gantrook::rewrite
