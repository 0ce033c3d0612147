#pragma once

#include "FlowPorts.h"

#include <processor/plugin/PluginProcessor.h>

#include <functional>

namespace gantrook::rewrite::editor
{
/** The role switch's item for a role: the role itself, or role - 1 where the MIDI build offers
    only Contribute and Playback; clamped into 0..itemCount - 1. */
int roleSwitchIndex (int role, bool midiBuild, int itemCount);
/** The role a role-switch item asks for. */
int roleOfSwitchIndex (int index, bool midiBuild);

/** The one request every role control goes through (the role switch, the About tab's choice and
    "Make this the Hub"), what a refused one tells the user, and the track settings the
    track-role screen reports. Message thread only. */
class RoleFlows
{
public:
    RoleFlows (PluginProcessor& processor, FlowPorts& ports);

    /** True when the role is now the requested one. A Hub with live peers keeps its role, and a
        MIDI build is never the Hub; a refused request changes nothing and tells nothing. */
    bool requestRole (int role);
    /** The About tab's choice: the result goes back to the dialog. */
    bool onRoleChoice (int role) { return requestRole (role); }
    /** A role-switch item was picked; a refused request puts the switch back without a report. */
    void onRoleSwitch (int itemIndex);
    /** A click on the switch while the role is locked: told once per locked period. */
    void onRoleSwitchRefused();
    void onMakeHub() { requestRole (role::hub); }
    /** The track-role refresh reports whether the role is locked; an unlocked role ends the period. */
    void roleLockChanged (bool locked);

    // Track settings of the track-role screen.
    void onReceiveSelection (int slot, int streamId, int type);
    void onSendStreamName (const juce::String& name);
    void onSendStreamType (int reportedType);
    void onContributeSwitch (bool on);
    void onPreferredHub (const juce::String& hubId);
    void onRetryHubSearch();

    /** Runs the track-role refresh with the role pushed to every view again. */
    std::function<void (bool forceRole)> refreshTrackRole;
    /** Puts the role switch on an item without reporting it. */
    std::function<void (int)> showRoleSwitchIndex;
    int roleSwitchItemCount = 3;

private:
    void refresh (bool forceRole);

    PluginProcessor& processor;
    FlowPorts& ports;
    bool roleRefusedNoticeShown = false;

    JUCE_DECLARE_NON_COPYABLE (RoleFlows)
};

} // namespace gantrook::rewrite::editor
