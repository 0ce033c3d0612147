/*
 * Exposes the module to a CLAP host and offers exactly one plugin through it. The host finds
 * clap_entry, calls its init, asks it for the factory, and has the factory create the plugin by
 * id. The count of open inits gates the last two steps: without one, neither a factory nor a
 * plugin is handed out.
 */
#include "ClapPluginIdentity.h"
#include "ClapPluginWrapper.h"

#include <atomic>
#include <cstring>

namespace gantrook::rewrite::clap
{
namespace
{
// init and deinit may come more than once and from any thread, though never at
// the same time as another call into the module; only matched pairs count.
std::atomic<int> initCount { 0 };

const abi::PluginDescriptor& descriptor() noexcept
{
    // Built on first use and kept for the life of the module, so the pointers given to the host
    // and to each plugin stay valid.
    static const abi::PluginDescriptor value = []
    {
        const auto& identity = pluginIdentity();
        return abi::PluginDescriptor { abi::implementedVersion,
                                       identity.id,
                                       identity.name,
                                       identity.vendor,
                                       identity.url,
                                       identity.manualUrl,
                                       identity.supportUrl,
                                       identity.version,
                                       identity.description,
                                       identity.features };
    }();

    return value;
}

uint32_t pluginCount (const abi::PluginFactory*) { return 1; }

const abi::PluginDescriptor* pluginDescriptor (const abi::PluginFactory*, uint32_t index)
{
    return index == 0 ? &descriptor() : nullptr;
}

const abi::Plugin* createPlugin (const abi::PluginFactory*, const abi::Host* host, const char* pluginId)
{
    // The version check comes before the host is passed on, and the id must match the descriptor
    // exactly.
    if (initCount.load() <= 0 || host == nullptr || pluginId == nullptr || ! abi::isCompatible (host->clapVersion)
        || std::strcmp (pluginId, descriptor().id) != 0)
        return nullptr;

    return PluginWrapper::create (*host, descriptor());
}

constexpr abi::PluginFactory factory { pluginCount, pluginDescriptor, createPlugin };

bool entryInit (const char*)
{
    ++initCount;
    return true;
}

void entryDeinit()
{
    auto count = initCount.load();

    // A failed exchange reloads count, so the loop retries with the current value. A surplus
    // deinit finds 0 and changes nothing, so it cannot cancel a later init.
    while (count > 0 && ! initCount.compare_exchange_weak (count, count - 1))
    {
    }
}

const void* entryFactory (const char* factoryId)
{
    if (initCount.load() <= 0 || factoryId == nullptr || std::strcmp (factoryId, abi::pluginFactoryId) != 0)
        return nullptr;

    return &factory;
}
} // namespace
} // namespace gantrook::rewrite::clap

// Hosts look this symbol up by name, so it needs C linkage and must stay exported even when the
// build hides symbols by default.
extern "C" __attribute__ ((visibility ("default"))) const gantrook::rewrite::clap::abi::PluginEntry clap_entry {
    gantrook::rewrite::clap::abi::implementedVersion,
    gantrook::rewrite::clap::entryInit,
    gantrook::rewrite::clap::entryDeinit,
    gantrook::rewrite::clap::entryFactory
};
