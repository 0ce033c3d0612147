// The UI script channel: one command per status tick from the owner-only folder named by
// VANTROPE_UI_SCRIPT_DIR, run exactly as the user action it stands for. The verbs that report the
// editor's state live here; every flow adds the verbs of its actions from its own file, through
// installScriptVerbs.
#include "PluginEditor.h"

#include <engine/hub/SharedSessionRegistry.h>

namespace gantrook::rewrite
{
namespace
{
juce::String flag (bool on) { return on ? "1" : "0"; }

// A view without a case of its own is reported as trackrole, so a new view needs a case here to be
// told apart.
juce::String bodyViewName (int view)
{
    switch (view)
    {
        case sessionStartView: return "start";
        case soloPlaylistView: return "soloplaylist";
        case sessionPlaylistView: return "sessionplaylist";
        default: return "trackrole";
    }
}

juce::String codeStateName (int status)
{
    switch (status)
    {
        case shell::pair::codeWaiting: return "waiting";
        case shell::pair::codeLapsed: return "lapsed";
        case shell::pair::codeUnavailable: return "unavailable";
        default: return "unknown";
    }
}
} // namespace

void PluginEditor::pollUiScript()
{
    scriptChannel.poll (scriptVerbs);
}

// Each group fills the one scriptVerbs table that pollUiScript hands to the channel, so a group
// not called here stays out of the scripts' reach.
void PluginEditor::installScriptVerbs()
{
    addShellScriptVerbs();
    addSessionScriptVerbs();
    addLaneScriptVerbs();
    addPairingScriptVerbs();
    addSettingsScriptVerbs();
    addTourScriptVerbs();
    addChatScriptVerbs();
    addSharedFileScriptVerbs();
    addAnnotationScriptVerbs();
    addTakeScriptVerbs();
}

void PluginEditor::addShellScriptVerbs()
{
    scriptVerbs.add ("shell-state", [this] (const juce::String&) {
        // The live count is read from the transport at the moment of the call, while the other
        // fields are values the editor has stored, so lanes and live can differ for a while. A
        // body state other than 1 is reported as empty.
        return "ok state=" + juce::String (bodyState == 1 ? "active" : "empty") + " body=" + bodyViewName (bodyView)
               + " lanes=" + juce::String (laneCount) + " live=" + juce::String ((int) processor.getTransportSnapshot().livePeers())
               + " ended=" + flag (sessionEnded) + " sessions=" + flag (soloPlaylistShown);
    });

    scriptVerbs.add ("pair-mode", [this] (const juce::String&) {
        // A mode for which modeName gives no text is reported as unknown, which keeps the field
        // from being blank.
        const auto mode = shell::pair::modeName (pairPopover.getMode());
        return "ok mode=" + (mode.isNotEmpty() ? mode : juce::String ("unknown")) + " open=" + flag (pairPopover.isVisible())
               + " attempt=" + juce::String ((juce::int64) attemptWatch.current()) + " join=" + flag (attemptWatch.isCodeJoin())
               + " hint=" + flag (pairPopover.isConnectHintShown())
               + " code=" + codeStateName (pairPopover.getCodeStatus());
    });

    scriptVerbs.add ("toasts", [this] (const juce::String&) {
        const auto titles = toasts.visibleTitles();
        // Titles contain spaces, so a bar parts them.
        return titles.isEmpty() ? juce::String ("ok none") : "ok " + titles.joinIntoString (" | ");
    });

    // "toast-press action|second|close <title>": a press on that button of the newest toast whose
    // title begins with the text, as the user answers the question it asks.
    scriptVerbs.add ("toast-press", [this] (const juce::String& argument) {
        // The first space parts the button from the title: "close Cache still" gives close and
        // "Cache still", which finds the toast "Cache still busy". Without a space the title is
        // empty and the verb is refused.
        const auto button = argument.upToFirstOccurrenceOf (" ", false, false);
        const auto title = argument.fromFirstOccurrenceOf (" ", false, false).trim();
        if (title.isEmpty() || ! juce::StringArray { "action", "second", "close" }.contains (button))
            return juce::String ("err need-button-and-title");
        auto* card = toasts.newestCardTitled (title);
        if (card == nullptr)
            return juce::String ("err no-such-toast");
        const bool action = button == "action";
        const auto press = button == "close" ? card->onClose : (action ? card->onAction : card->onSecond);
        // The action and second buttons must also be visible, so a script cannot press what the
        // user could not; close needs only its callback.
        if (! press || (button != "close" && ! (action ? card->actionButton() : card->secondButton()).isVisible()))
            return juce::String ("err no-such-button");
        press(); // a copy: answering the toast clears the card's own callbacks
        return juce::String (uiScriptReply::ok);
    });

    scriptVerbs.add ("peer-audio", [this] (const juce::String&) {
        juce::String reply ("ok chunks");
        auto& transport = processor.getTransportSnapshot();
        for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
        {
            const auto* entry = transport.slotEntry (slot);
            const auto count = entry != nullptr ? entry->cachedKeys.load() : 0;
            // A named peer is listed even with nothing cached, as slot2=0, while an unnamed slot
            // appears only once it holds chunks.
            if (count > 0 || processor.peerSlotName (slot).isNotEmpty())
                reply << " slot" << slot << "=" << count;
        }
        const auto counters = processor.diagnosticsCounters();
        return reply + " | encoded=" + juce::String (counters.encodedChunks) + " silent=" + juce::String (counters.silentGated)
               + " skipped=" + juce::String (counters.skippedChunks) + " cached=" + juce::String (counters.cacheChunks);
    });

    scriptVerbs.add ("accept-spoke", [this] (const juce::String& argument) {
        // Without an argument the verb only reports. The reply is read back from the processor, so
        // it tells the state in force after the change.
        if (argument.isNotEmpty())
        {
            processor.setAcceptSpokeCaptures (parseUiScriptSwitch (argument));
            // The dialog is given the processor's state rather than the argument, so the two
            // agree.
            settingsDialog.setAcceptTrackCaptures (processor.acceptsSpokeCaptures());
            laneMemory.laneSignature.clear();
        }
        return "ok accept-spoke=" + juce::String (processor.acceptsSpokeCaptures() ? "on" : "off");
    });

    scriptVerbs.add ("hub-capture", [this] (const juce::String& argument) {
        // As with accept-spoke, an empty argument changes nothing and the reply gives the current
        // state.
        if (argument.isNotEmpty())
        {
            processor.setHubCaptureMaster (parseUiScriptSwitch (argument));
            refreshCaptureSwitches();
        }
        return "ok hub-capture=" + juce::String (processor.isHubCaptureMaster() ? "on" : "off");
    });

    scriptVerbs.add ("identity-fork", [this] (const juce::String&) {
        // The three fields come from one snapshot, so they describe the same moment.
        const auto claim = processor.identityClaimSnapshot();
        return "ok active=" + flag (claim.pending) + " reclaimable=" + flag (claim.free)
               + " saved=" + (claim.projectId.isNotEmpty() ? claim.projectId : juce::String ("none"));
    });

    scriptVerbs.add ("identity-reclaim", [this] (const juce::String&) {
        // A refusal names its cause: the project id is still held, or peers are live. Results
        // without a case of their own are reported as no-fork.
        switch (processor.reclaimIdentity())
        {
            case PluginProcessor::reclaimed: return juce::String ("ok reclaimed");
            case PluginProcessor::projectIdStillHeld: return juce::String ("err still-claimed");
            case PluginProcessor::refusedWhilePeersLive: return juce::String ("err session-live");
            default: return juce::String ("err no-fork");
        }
    });

    scriptVerbs.add ("identity-keep-copy", [this] (const juce::String&) {
        // Both sides have to let go: the processor dismisses the claim, and projectStateFlows
        // forgets its notice about it.
        processor.dismissIdentityClaim();
        projectStateFlows.forgetClaimNotice();
        return juce::String ("ok kept-copy");
    });

    // Captures no editor, as both values come from static calls.
    scriptVerbs.add ("registry-share", [] (const juce::String&) {
        const auto note = PluginProcessor::registryMismatchText();
        return "ok code=" + juce::String (engine::SharedSessionRegistry::shareStatus())
               + " note=" + (note.isNotEmpty() ? note : juce::String ("none"));
    });

    scriptVerbs.add ("registry-retry", [this] (const juce::String&) {
        // A retry that changed nothing is still ok, so a script must read the text after ok to
        // know whether it had an effect.
        return juce::String (processor.retryRegistryJoin() ? "ok re-resolved" : "ok unchanged");
    });
}
} // namespace gantrook::rewrite
