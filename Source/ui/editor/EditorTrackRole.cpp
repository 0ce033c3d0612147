// The instance role and the track-role screen in the editor: every role control goes through the
// one role request, the screen and the role switch follow the processor every 500 ms and after
// each change, the transfer line once a second, and the notices about a project open twice or
// held back come from the same refresh and the status tick.
#include "PluginEditor.h"

#include <engine/hub/SharedSessionRegistry.h>
#include <ui/panels/role/TrackRoleTexts.h>

namespace gantrook::rewrite
{
namespace
{
using Registry = engine::SharedSessionRegistry;

constexpr juce::uint32 transferRefreshMs = 1000;

bool isMidiBuild (const PluginProcessor& processor)
{
    return processor.getVariant() == DeliverableVariant::midi;
}

// Asks JUCE which host has loaded the plugin and maps it to the kind the MIDI routing hint needs.
// A host not tested for here becomes other, so the hint lookup gets a valid kind in every case.
shell::HostKind hostKind()
{
    const juce::PluginHostType host;
    if (host.isFruityLoops())
        return shell::HostKind::flStudio;
    if (host.isAbletonLive())
        return shell::HostKind::abletonLive;
    if (host.isCubase())
        return shell::HostKind::cubase;
    if (host.isReaper())
        return shell::HostKind::reaper;
    if (host.isBitwigStudio())
        return shell::HostKind::bitwig;
    if (host.isStudioOne())
        return shell::HostKind::studioOne;
    return shell::HostKind::other;
}

// Copies one processor row into the plain facts the row texts are built from. Three fields change
// name on the way: slotName becomes owner, label becomes name and hasCoverage becomes hasContent.
shell::rolemodel::HubStreamFacts streamFacts (const PluginProcessor::HubStreamRow& row)
{
    shell::rolemodel::HubStreamFacts facts;
    facts.slot = row.slot;
    facts.streamId = row.streamId;
    facts.type = row.streamType;
    facts.owner = row.slotName;
    facts.name = row.label;
    facts.hasContent = row.hasCoverage;
    facts.coveredTicks = row.coveredTicks;
    return facts;
}

// Slot, stream id and type must all match, so a selection whose stream changed type no longer
// finds it. The result points into the given vector and is valid only while that vector is alive
// and unchanged; nullptr means the selected stream is not listed.
const PluginProcessor::HubStreamRow* findStream (const std::vector<PluginProcessor::HubStreamRow>& streams,
                                                 const PluginProcessor::ReceiveSelection& sel)
{
    for (const auto& stream : streams)
        if (stream.slot == sel.slot && stream.streamId == sel.streamId && stream.streamType == sel.type)
            return &stream;
    return nullptr;
}
} // namespace

void PluginEditor::installRoleHandlers()
{
    roleSwitch.setOnChange ([this] (int index) { roleFlows.onRoleSwitch (index); });
    roleSwitch.onDisabledClick = [this] { roleFlows.onRoleSwitchRefused(); };
    settingsDialog.setOnRoleChanged ([this] (int role) { return roleFlows.onRoleChoice (role); });

    roleFlows.roleSwitchItemCount = roleSwitch.getItems().size();
    roleFlows.showRoleSwitchIndex = [this] (int index) {
        roleSwitch.setSelectedIndex (index);
        roleSwitch.repaint();
    };
    // A forced refresh sets shownRole to -1, so refreshTrackRole sees a role change even when the
    // role is the same and pushes the role, stream name and stream type to the controls again.
    roleFlows.refreshTrackRole = [this] (bool forceRole) {
        if (forceRole)
            shownRole = -1;
        refreshTrackRole();
    };

    trackRole.onStreamSelected = [this] (int slot, int streamId, int type) { roleFlows.onReceiveSelection (slot, streamId, type); };
    trackRole.onStreamNameCommitted = [this] (juce::String name) { roleFlows.onSendStreamName (name); };
    trackRole.onStreamTypeChanged = [this] (int type) { roleFlows.onSendStreamType (type); };
    trackRole.onContributeChanged = [this] (bool on) { roleFlows.onContributeSwitch (on); };
    trackRole.onHubChoiceSelected = [this] (juce::String hubId) { roleFlows.onPreferredHub (hubId); };
    trackRole.makeHubButton.onClick = [this] { roleFlows.onMakeHub(); };
    trackRole.actionButton.onClick = [this] { roleFlows.onRetryHubSearch(); };

    projectStateFlows.setSecondSessionActive = [this] (bool active) { pairPopover.setSecondSessionActive (active); };
    projectStateFlows.refreshTrackRole = [this] { refreshTrackRole(); };
    projectStateFlows.refreshSessionName = [this] { refreshSessionName(); };
}

// Brings the role controls in line with the processor. The first part applies to every role; the
// part after the hub check is for the tracks that look for a hub.
void PluginEditor::refreshTrackRole()
{
    const int role = processor.getInstanceRole();
    // Stream name and type are pushed only on a role change or a forced refresh, so the regular
    // refresh does not write over these fields twice a second.
    if (role != shownRole)
    {
        shownRole = role;
        trackRole.setRole (role);
        settingsDialog.setInstanceRole (role);
        trackRole.setStreamName (processor.sendStreamName());
        trackRole.setStreamType (processor.getSendStreamType());
        refreshLaneFacts();
        repaint();
    }

    refreshCaptureSwitches();
    if (const int paused = processor.pausedSpokeStreamCount(); paused != shownPausedCount)
    {
        shownPausedCount = paused;
        settingsDialog.setPausedTrackCount (paused);
    }
    settingsDialog.setChunkLengthBeats (processor.getChunkBeats());
    settingsDialog.setChunkLengthEditable (role == role::hub);

    refreshRoleLock (role);
    projectStateFlows.noticeSecondSession();
    projectStateFlows.noticeIdentityClaim();

    // A hub has no link to another hub to describe, so the hub choices, link text and contribute
    // note below are left as they were.
    if (role == role::hub)
        return;

    // One snapshot feeds the hub choices, the hub count and the source prompt, so the three agree
    // within a refresh.
    const auto liveHubs = Registry::snapshotEntries();
    std::vector<std::pair<juce::String, juce::String>> hubs;
    for (const auto& hub : liveHubs)
        hubs.emplace_back (juce::String::fromUTF8 (hub.name.c_str()), juce::String::fromUTF8 (hub.label.c_str()));
    trackRole.setHubChoices (shell::rolemodel::hubChoices (hubs, processor.hubProjectId()));

    refreshHubLink (role, liveHubs);

    if (role == role::contribute)
        trackRole.setContributeNote (shell::contributeNote (processor.getTransportSnapshot().storedAudioChunks.load(),
                                                            processor.getTransportSnapshot().isPlaying()));
}

void PluginEditor::refreshRoleLock (int role)
{
    const bool locked = ! processor.canAdoptSavedRole();
    trackRole.setRoleLocked (locked);
    settingsDialog.setRoleLocked (locked);
    // Touched only when it changed: the refresh runs twice a second.
    if (const int index = editor::roleSwitchIndex (role, isMidiBuild (processor), roleSwitch.getItems().size());
        index != roleSwitch.getSelectedIndex())
        roleSwitch.setSelectedIndex (index);
    roleSwitch.setEnabled (! locked);
    // Reported on every refresh with the current state, not only when the lock changes.
    roleFlows.roleLockChanged (locked);
}

// Collects the facts for the link text. Only Playback loads the stream list; for another role it
// stays empty, and so do the stream name and owner.
void PluginEditor::refreshHubLink (int role, const std::vector<engine::SharedSessionRegistry::LiveHub>& liveHubs)
{
    auto sel = processor.receiveSelection();
    std::vector<PluginProcessor::HubStreamRow> streams;
    shell::rolemodel::HubLinkFacts facts;

    if (role == role::playback)
    {
        streams = processor.hubStreamsWithCoverage();
        // A negative slot means nothing is selected yet. If no stream has coverage, the selection
        // stays empty and the next refresh tries again.
        if (sel.slot < 0)
        {
            // A new Playback track plays the first stream that holds something.
            const auto first = std::find_if (streams.begin(), streams.end(), [] (const auto& s) { return s.hasCoverage; });
            if (first != streams.end())
            {
                processor.setReceiveSelection (first->slot, first->streamId, first->streamType);
                // Read back from the processor, so the lookup and the texts below use the
                // selection it actually holds.
                sel = processor.receiveSelection();
            }
        }
        if (const auto* chosen = findStream (streams, sel))
        {
            facts.streamName = chosen->label;
            facts.streamOwner = chosen->slotName;
        }
        // Kept in a member because refreshTransferRows names the sender later, without loading the
        // streams again. It becomes empty when the selected stream is not in the list.
        receivingFrom = facts.streamOwner;
    }

    facts.role = role;
    facts.linkStatus = processor.hubLinkStatus();
    facts.hubLabel = processor.hubInstanceLabel();
    facts.receivedChunks = processor.getReceiveStore().chunkCount();
    facts.sendStreamId = processor.sendStreamId();
    facts.liveHubCount = (int) liveHubs.size();
    facts.receiveType = sel.type;
    facts.midiBuild = isMidiBuild (processor);
    facts.shareStatus = Registry::shareStatus();
    facts.mismatchText = PluginProcessor::registryMismatchText();
    trackRole.setHubLink (shell::rolemodel::describeHubLink (facts));

    refreshMidiRoutingHint (role, sel.type);

    if (role == role::playback)
    {
        promptReceiveSource (liveHubs);
        refreshStreamRows (streams);
    }
}

// Playback needs the hint when the received stream is MIDI, Contribute when the build is the MIDI
// one. In every other case the empty text is still set, which clears a hint left from an earlier
// state.
void PluginEditor::refreshMidiRoutingHint (int role, int receiveType)
{
    juce::String hint;
    if (role == role::playback && receiveType == streamType::midi)
        hint = shell::midiRoutingHint (hostKind(), role::playback);
    else if (role == role::contribute && isMidiBuild (processor))
        hint = shell::midiRoutingHint (hostKind(), role::contribute);
    trackRole.setMidiRoutingHint (hint);
}

void PluginEditor::refreshStreamRows (const std::vector<PluginProcessor::HubStreamRow>& streams)
{
    std::vector<shell::rolemodel::HubStreamFacts> facts;
    for (const auto& stream : streams)
        facts.push_back (streamFacts (stream));
    const auto sel = processor.receiveSelection();
    trackRole.setStreams (shell::rolemodel::streamRows (facts, sel.slot, sel.streamId, sel.type));
}

// Opens a menu of sessions when the link reports no hub and at least two are live. It runs on each
// Playback refresh, so the signature keeps it from asking about the same hubs again.
void PluginEditor::promptReceiveSource (const std::vector<engine::SharedSessionRegistry::LiveHub>& hubs)
{
    if (processor.hubLinkStatus() != PluginProcessor::hubLinkNoHub || hubs.size() < 2)
    {
        // Forgetting the signature lets the same hubs be offered again once this condition has
        // passed.
        hubPromptSignature.clear();
        return;
    }

    // The names in snapshot order, each followed by a bar: hubs a and b give "a|b|". A hub that
    // joins or leaves changes the text and brings a new prompt, and so does a different order.
    juce::String signature;
    for (const auto& hub : hubs)
        signature << juce::String::fromUTF8 (hub.name.c_str()) << "|";
    if (signature == hubPromptSignature)
        return;
    // Stored before the menu opens, so dismissing it without a choice does not bring it back at
    // the next refresh.
    hubPromptSignature = signature;

    juce::PopupMenu menu;
    menu.addSectionHeader ("Which session do you want to receive from?");
    juce::StringArray names;
    for (const auto& hub : hubs)
    {
        names.add (juce::String::fromUTF8 (hub.name.c_str()));
        const auto label = juce::String::fromUTF8 (hub.label.c_str());
        // The item id is the list size after adding, so ids start at 1; JUCE keeps 0 for a
        // dismissed menu. The first hub has id 1 and is read back as names[0].
        menu.addItem (names.size(), label.isNotEmpty() ? label : juce::String ("Session in this project"));
    }
    // The menu answers after this method has returned. The names are therefore captured by value,
    // and the safe pointer turns null if the editor is closed while the menu is open.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&trackRole),
                        [safe = juce::Component::SafePointer<PluginEditor> (this), names] (int item) {
                            if (safe == nullptr || item < 1 || item > names.size())
                                return;
                            safe->processor.setPreferredHub (names[item - 1]);
                            safe->refreshTrackRole();
                        });
}

// Updates the transfer line from running chunk counts: stored audio chunks for Contribute, the
// receive store's chunks otherwise. The caller passes the time, and the same value serves the
// gate, the rate and the idle time.
void PluginEditor::refreshTransferRows (juce::uint32 now)
{
    const int role = processor.getInstanceRole();
    // The role is tested first, so a hub never reaches the gate and does not use up its interval.
    if (role == role::hub || ! transferGate.pass (now, transferRefreshMs))
        return;

    if (role == role::contribute)
    {
        const int perSecond = sendActivity.take (processor.getTransportSnapshot().storedAudioChunks.load(), now);
        trackRole.setStatus (shell::transferStateText (true, perSecond, sendActivity.msSinceActivity (now), {}));
        return;
    }

    const int perSecond = receiveActivity.take (processor.getReceiveStore().chunkCount(), now);
    // receivingFrom can still hold the last sender after the selection was cleared, so it is used
    // only while a slot is selected.
    const auto peer = processor.receiveSelection().slot >= 0 ? receivingFrom : juce::String();
    trackRole.setStatus (shell::transferStateText (false, perSecond, receiveActivity.msSinceActivity (now), peer));
}

} // namespace gantrook::rewrite
