/*
 * Passes the user's role, stream and hub choices to the processor and has the view refreshed where
 * the display may have to follow. The processor decides whether a role change is granted; after a
 * refusal the switch is set back to the role actually held.
 */
#include "RoleFlows.h"

#include <ui/widgets/GKToast.h>

namespace gantrook::rewrite::editor
{
// A MIDI build's switch has no entry for role 0, so its indices sit one below the roles: role 2
// gives index 1. Role 0 would give -1 and is clamped to 0, as is everything when itemCount is 0.
int roleSwitchIndex (int role, bool midiBuild, int itemCount)
{
    return juce::jlimit (0, juce::jmax (0, itemCount - 1), midiBuild ? role - 1 : role);
}

// Inverse of roleSwitchIndex() but without its clamp, so the index must come from a real item.
int roleOfSwitchIndex (int index, bool midiBuild)
{
    return midiBuild ? index + 1 : index;
}

RoleFlows::RoleFlows (PluginProcessor& processorToUse, FlowPorts& portsToUse) : processor (processorToUse), ports (portsToUse) {}

void RoleFlows::refresh (bool forceRole)
{
    if (refreshTrackRole)
        refreshTrackRole (forceRole);
}

bool RoleFlows::requestRole (int role)
{
    // The processor holds the rules: the current role is always granted, a Hub with live peers
    // stays, a MIDI build never becomes the Hub.
    if (! processor.setRole (role))
        return false;
    refresh (true);
    return true;
}

void RoleFlows::onRoleSwitch (int itemIndex)
{
    const bool midi = processor.getVariant() == DeliverableVariant::midi;
    if (requestRole (roleOfSwitchIndex (itemIndex, midi)))
        return;
    // A refused click has already named another item, so the index is worked out afresh from the
    // processor's role.
    if (showRoleSwitchIndex)
        showRoleSwitchIndex (roleSwitchIndex (processor.getInstanceRole(), midi, roleSwitchItemCount));
}

void RoleFlows::onRoleSwitchRefused()
{
    // Repeated refused clicks show one toast until roleLockChanged (false) re-arms it.
    if (roleRefusedNoticeShown)
        return;
    roleRefusedNoticeShown = true;

    shell::ToastStack::Request toast;
    toast.kind = widgets::GKToast::warning;
    toast.title = "Can't switch role yet";
    toast.body = "Session live. The Hub can't leave its role mid-session. Disconnect peers (or end the session) first.";
    ports.pushToast (toast);
}

void RoleFlows::roleLockChanged (bool locked)
{
    if (! locked)
        roleRefusedNoticeShown = false;
}

void RoleFlows::onReceiveSelection (int slot, int streamId, int type)
{
    processor.setReceiveSelection (slot, streamId, type);
    refresh (false);
}

void RoleFlows::onSendStreamName (const juce::String& name)
{
    processor.setSendStreamName (name.trim());
}

void RoleFlows::onSendStreamType (int)
{
    // A build captures one kind: the selector only ever shows it, whatever was clicked.
    refresh (true);
}

void RoleFlows::onContributeSwitch (bool on)
{
    processor.setContributeEnabled (on);
}

void RoleFlows::onPreferredHub (const juce::String& hubId)
{
    processor.setPreferredHub (hubId);
    refresh (false);
}

void RoleFlows::onRetryHubSearch()
{
    // A retry is passed on only while the link status is no hub; in other states the click does
    // nothing.
    if (processor.hubLinkStatus() != PluginProcessor::hubLinkNoHub)
        return;
    processor.retryRegistryJoin();
    refresh (false);
}

} // namespace gantrook::rewrite::editor
