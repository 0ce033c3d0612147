// The UI script channel's pairing verbs: each runs the user action it names, through the same
// handler the panel's button or the toast's action runs.
#include "PluginEditor.h"

#include <engine/connectivity/ConnectivityService.h>

namespace gantrook::rewrite
{
namespace
{
// Builds a juce::String so that a lambda whose other path returns an error text still deduces one
// return type.
juce::String ok() { return uiScriptReply::ok; }

/** A LAN request id as the script names it; empty: the newest request waiting. */
std::uint64_t requestIdFrom (const juce::String& argument, const LanRequestTracker& tracker)
{
    const auto text = argument.trim();
    if (text.isEmpty())
        return tracker.newest();
    // Text with any other character gives 0, which the consent verbs treat as no request: "12a" is
    // refused here, where getLargeIntValue alone would read 12.
    return text.containsOnly ("0123456789") ? (std::uint64_t) text.getLargeIntValue() : 0;
}
} // namespace

// A verb of the form "handler(), ok()" replies ok once the handler has returned, whatever came of
// it, so a script learns the outcome from reading verbs such as pair-mode, read-blob or toasts.
void PluginEditor::addPairingScriptVerbs()
{
    scriptVerbs.add ("invite-open", [this] (const juce::String&) { return openInviteSurface(), ok(); });
    scriptVerbs.add ("join-open", [this] (const juce::String&) { return openJoinSurface(), ok(); });
    scriptVerbs.add ("browse-lan", [this] (const juce::String&) {
        // The mode goes first because setPairOpen, when it shows the panel, asks the panel whether
        // it wants LAN peers and fills the list then.
        pairPopover.setMode (shell::pair::lanBrowse);
        setPairOpen (true);
        return ok();
    });
    scriptVerbs.add ("pair-cancel", [this] (const juce::String&) { return cancelPairing(), ok(); });
    scriptVerbs.add ("cancel-pending-join", [this] (const juce::String&) { return cancelPendingJoin(), ok(); });
    scriptVerbs.add ("pending-join", [this] (const juce::String&) {
        return "ok slot=" + juce::String (processor.getConnectivity().firstRearmableLane());
    });

    scriptVerbs.add ("invite-code", [this] (const juce::String&) {
        return shareCode.isEmpty() ? juce::String ("err no-code-yet") : "ok code=" + shareCode;
    });
    scriptVerbs.add ("reveal-code", [this] (const juce::String&) {
        return pairPopover.revealCode() ? ok() : juce::String ("err reveal-code no-affordance");
    });
    scriptVerbs.add ("read-code", [this] (const juce::String&) { return "ok shown=" + pairPopover.displayedCodeText(); });
    scriptVerbs.add ("streamer", [this] (const juce::String& argument) {
        if (argument != "on" && argument != "off")
            return juce::String ("err streamer need-on-or-off");
        setStreamerMode (argument == "on");
        return ok();
    });

    // The argument reaches the pairing call unchanged; only a blank one is refused here.
    scriptVerbs.add ("join-code", [this] (const juce::String& code) {
        if (code.isEmpty())
            return juce::String ("err no-submit-action");
        joinWithCode (code);
        return ok();
    });
    scriptVerbs.add ("approve-join", [this] (const juce::String&) {
        toasts.retract (admitToast);
        // The toast and its id go before the answer is applied, so admitToast no longer names a
        // retracted toast when the processor runs.
        admitToast = -1;
        processor.applyDeferredAnswer();
        return ok();
    });

    scriptVerbs.add ("create-offer", [this] (const juce::String&) { return createPasteLink(), ok(); });
    scriptVerbs.add ("use-pasted", [this] (const juce::String& text) {
        // Refused before usePastedText, which would answer empty text only with a hint in the
        // panel and leave the script without an error.
        if (text.isEmpty())
            return juce::String ("err no-blob-or-action");
        usePastedText (text);
        return ok();
    });
    scriptVerbs.add ("read-blob", [this] (const juce::String&) {
        // The same field holds the host's link and the joiner's reply, and both arrive through a
        // callback, so a script repeats this verb until the error gives way.
        const auto blob = pairPopover.getLinkText();
        return blob.isEmpty() ? juce::String ("err no-blob-yet") : "ok blob=" + blob;
    });

    scriptVerbs.add ("consent-pending", [this] (const juce::String&) {
        juce::StringArray requests;
        for (const auto& request : processor.openTransportPeers())
            requests.add (juce::String ((juce::int64) request.requestId) + "=" + request.name + "@" + request.address);
        return requests.isEmpty() ? juce::String ("ok none") : "ok " + requests.joinIntoString (" ");
    });
    scriptVerbs.add ("consent-accept", [this] (const juce::String& argument) {
        // Answered here, the question goes without declining anything.
        const auto id = requestIdFrom (argument, lanRequests);
        toasts.retract (lanRequests.take (id));
        // An id of 0 stops here without asking the processor, and a request the processor refuses
        // gives the same reply.
        return id != 0 && processor.acceptLanInvite (id, 0) ? ok() : juce::String ("err stale-consent");
    });
    scriptVerbs.add ("consent-decline", [this] (const juce::String& argument) {
        // Looked up once, so that with an empty argument the toast and the answer concern the same
        // request.
        const auto id = requestIdFrom (argument, lanRequests);
        toasts.retract (lanRequests.take (id));
        return id != 0 && processor.declineLanInvite (id) ? ok() : juce::String ("err stale-consent");
    });
    scriptVerbs.add ("lan-connect", [this] (const juce::String& name) {
        // The name must match exactly, and of two peers with one name the first listed is
        // connected.
        for (const auto& peer : processor.discoveredLanPeers())
            if (peer.name == name)
                return lanConnect (peer.name, peer.address, peer.port, peer.instanceId), ok();
        return juce::String ("err peer-not-found");
    });
    scriptVerbs.addSlotVerb ("reconnect", [this] (int slot) { return reconnectLane (slot, false), ok(); });
}
} // namespace gantrook::rewrite
