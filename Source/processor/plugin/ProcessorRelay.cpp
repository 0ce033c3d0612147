// What the connectivity service's relay-credential requests read of the processor, and the
// refusal it reports back for the editor.
#include "PluginProcessor.h"
#include "ProcessorConnectivity.h"

#include <base/SettingsStore.h>
#include <engine/web/ServiceEndpoints.h>

namespace gantrook::rewrite
{
juce::String ProcessorConnectivityPort::relayServiceBase() const
{
    const std::lock_guard<std::recursive_mutex> lock (SettingsStore::mutex());
    return cloudApiBaseUrl (appSettings());
}

juce::String ProcessorConnectivityPort::relayAccountCredential() const { return processor.accountCredential; }

void ProcessorConnectivityPort::notifyRelayBlocked (const engine::RelayBlock& block)
{
    if (processor.onRelayBlocked != nullptr)
        processor.onRelayBlocked (block);
}
} // namespace gantrook::rewrite
