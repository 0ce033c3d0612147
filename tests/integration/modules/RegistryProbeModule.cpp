// A stand-in for one plug-in module of the product: it carries its own copy of the engine and
// so its own copy of every module-wide value. The tests load it under several paths and ask
// each copy which session registry it found.
#include <engine/hub/SharedSessionRegistry.h>

#include <cstring>
#include <map>

using gantrook::rewrite::engine::SharedSessionRegistry;

namespace
{
struct ProbeEndpoint final : SharedSessionRegistry::HubEndpoint
{
    std::string instanceLabel() const override { return "probe"; }
};

ProbeEndpoint endpoint;
std::map<int, SharedSessionRegistry::Registration> registrations;  // erased before the module goes
int nextHandle = 1;
} // namespace

extern "C" __attribute__ ((visibility ("default"))) void* registryProbeInstance()
{
    return &SharedSessionRegistry::instance();
}

extern "C" __attribute__ ((visibility ("default"))) int registryProbeShareStatus()
{
    return SharedSessionRegistry::shareStatus();
}

/** Joins as an instance of this module; the role, and the Hub's project copied into hubProject. */
extern "C" __attribute__ ((visibility ("default"))) int registryProbeJoin (const char* name, bool mayBecomeHub, char* hubProject,
                                                                          size_t hubProjectSize)
{
    int32_t role = -1;
    std::string hub;
    registrations[nextHandle++] = SharedSessionRegistry::instance().join (name, &endpoint, role, hub, mayBecomeHub);
    std::strncpy (hubProject, hub.c_str(), hubProjectSize - 1);
    hubProject[hubProjectSize - 1] = 0;
    return role;
}

extern "C" __attribute__ ((visibility ("default"))) void registryProbeLeaveAll()
{
    registrations.clear();
}
