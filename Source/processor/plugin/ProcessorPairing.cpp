// Pairing by code as the editor reaches it through the processor, and what the connectivity
// service reports of it back to the editor.
#include "PluginProcessor.h"
#include "ProcessorConnectivity.h"

#include <engine/connectivity/ConnectivityService.h>

namespace gantrook::rewrite
{
bool PluginProcessor::brokerHostPublish (int slotHint)
{
    return connectivity->brokerHostPublish (slotHint);
}

// The second argument is the preferred slot: the kept lane the user said the code's peer belongs
// to, 0 for a new lane.
void PluginProcessor::brokerJoinWithCode (juce::String code, int preferredSlot)
{
    connectivity->brokerJoinWithCode (code, preferredSlot);
}

void PluginProcessor::abandonPairingAttempt()
{
    connectivity->abandonPairingAttempt();
}

void PluginProcessor::applyDeferredAnswer()
{
    connectivity->applyDeferredAnswer();
}

bool PluginProcessor::hasDeferredAnswer() const
{
    return connectivity->hasDeferredAnswer();
}

void PluginProcessor::dropDeferredAnswer()
{
    connectivity->dropDeferredAnswer();
}

//==============================================================================
void ProcessorConnectivityPort::notifyInviteCode (const juce::String& code, int64_t expiresAt)
{
    if (processor.onInviteCode != nullptr)
        processor.onInviteCode (code, expiresAt);
}

void ProcessorConnectivityPort::notifyPairingError (engine::BrokerError error)
{
    if (processor.onPairingError != nullptr)
        processor.onPairingError (error);
}

void ProcessorConnectivityPort::notifyJoinApprovalRequested()
{
    if (processor.onJoinApprovalRequested != nullptr)
        processor.onJoinApprovalRequested();
}

bool ProcessorConnectivityPort::joinApprovalRequired() const
{
    const auto settings = processor.getSettings();
    return settings.requireJoinApproval || settings.streamerMode;
}
} // namespace gantrook::rewrite
