// Which body the editor shows: the start screen, the solo or session playlist or the track-role
// view, decided only here, by the shell reducer, from the peer lanes and a few flags. Flows that
// change what should show set viewChoice or sessionEnded and call refreshLaneFacts. Every panel
// is touched only when what it shows changes.
#include "PluginEditor.h"

#include <base/DiagnosticsLog.h>

namespace gantrook::rewrite
{
// Lists the lanes in ascending slot order, so the signature built from them does not change merely
// through ordering. An empty display name means an unused slot; a named slot without a record is
// still listed, but as not enabled.
std::vector<LaneFact> PluginEditor::collectLaneFacts() const
{
    std::vector<LaneFact> facts;
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
    {
        const auto name = processor.peerSlotDisplayName (slot);
        if (name.isEmpty())
            continue;
        const auto record = processor.getPeerSlots().get (slot);
        facts.push_back ({ slot, name, record != nullptr && record->mainMixer.enabled.load() });
    }
    return facts;
}

// Reads the current state, passes it to the reducer, stores the outcome and only then updates
// panels. The view choice and session-ended values are both input and output, so each call
// continues from what the last one settled.
void PluginEditor::refreshLaneFacts()
{
    const auto facts = collectLaneFacts();
    const auto live = (int) processor.getTransportSnapshot().livePeers();

    const auto signature = laneFactsSignature (facts);
    if (signature != laneFactsLogged)
    {
        logDiagnostic ("SHELL: lane facts now [" + (signature.isEmpty() ? juce::String ("none") : signature) + "] live peers "
                       + juce::String (live));
        laneFactsLogged = signature;
    }

    // An open panel still saying "Paired" after the last peer left offers a new invitation.
    if (pairPopover.isVisible() && live == 0 && pairPopover.getMode() == shell::pair::paired)
    {
        // With a pairing service configured the panel can go back to an invitation; without one it
        // falls to solo mode with the host option preselected.
        const bool broker = processor.pairingServiceBase().isNotEmpty();
        logDiagnostic ("PAIR: last live peer gone - converting open Paired panel to " + juce::String (broker ? "Invited" : "Solo"));
        pairPopover.setMode (broker ? shell::pair::invited : shell::pair::solo);
        if (! broker)
            pairPopover.setIdleChoice (shell::pair::hostChoice);
    }

    shell::ShellInputs inputs;
    inputs.livePeers = live > 0;
    inputs.hasLanes = ! facts.empty();
    inputs.inSession = processor.isCaptureGateOpen();
    inputs.trackRole = processor.getInstanceRole() != 0;
    inputs.viewChoice = viewChoice;
    inputs.sessionEnded = sessionEnded;
    inputs.endedLaneFacts = endedLaneFacts;
    inputs.laneFacts = shell::describeLaneFacts (facts);
    const auto outcome = shell::diffLaneFacts (inputs);

    // Stored before any panel is touched, because refreshSoloToggle and refreshStatusLine read
    // these members rather than the outcome.
    viewChoice = outcome.viewChoice;
    sessionEnded = outcome.sessionEnded;
    endedLaneFacts = outcome.endedLaneFacts;
    laneCount = (int) facts.size();
    workingAlone = outcome.workingAlone;
    soloPlaylistShown = outcome.bodyView == soloPlaylistView;

    // Compared before the member is overwritten; afterwards the two would be equal and the change
    // would be missed.
    const bool viewChanged = outcome.bodyView != bodyView;
    bodyView = outcome.bodyView;
    const bool stateChanged = outcome.bodyState != bodyState;
    if (stateChanged || viewChanged)
    {
        bodyState = outcome.bodyState;
        refreshSoloToggle();
        if (stateChanged)
            refreshStatusLine();
        resized();
        repaint();
    }

    // This flag can flip while view and state stay the same, so it is tracked separately from the
    // block above.
    if (workingAlone != workingAloneShown)
    {
        workingAloneShown = workingAlone;
        activeBody.setWorkingAlone (workingAlone);
    }

    footer.setPeersPresent (live > 0);
    footer.setSessionsVisible (soloPlaylistShown);
    pairPopover.setRecentAvailable (soloPlaylistShown);

    // The text can change without a new body state: going from two live peers to three alters only
    // the count, which this comparison catches.
    const StatusLineInputs now { live, laneCount, inputs.inSession };
    if (stateChanged || now.livePeers != statusLineShown.livePeers || now.laneCount != statusLineShown.laneCount
        || now.inSession != statusLineShown.inSession)
    {
        statusLineShown = now;
        refreshStatusLine();
    }
}

void PluginEditor::refreshStatusLine()
{
    shell::StatusLineInputs inputs;
    inputs.bodyState = bodyState;
    inputs.livePeers = (int) processor.getTransportSnapshot().livePeers();
    inputs.laneCount = laneCount;
    inputs.sessionEnded = sessionEnded;
    inputs.workingAlone = workingAlone;
    inputs.hasShareCode = pairPopover.getCode().isNotEmpty();
    const auto line = shell::statusLineFor (inputs);
    pairState = line.pairState;
    footer.setStatusText (line.text);
}

// Applies bodyView to the three alternative bodies, so bodyView and laneCount must already hold
// the new values when it is called.
void PluginEditor::refreshSoloToggle()
{
    trackRole.setVisible (bodyView == trackRoleView);
    activeBody.setVisible (bodyView == soloPlaylistView || bodyView == sessionPlaylistView);

    const bool noLanes = laneCount == 0;
    // Relayout is needed only when the lane count crosses between zero and non-zero: 0 to 1
    // passes, 1 to 2 does not.
    if (noLanesShown != noLanes)
    {
        noLanesShown = noLanes;
        activeBody.coverage().setCapturing (noLanes);
        activeBody.resized();
    }
    activeBody.setWorkingAlone (workingAlone);

    startScreen.setVisible (bodyView == sessionStartView);
    // The caption and the recent sessions are refreshed only while the start screen is showing.
    if (startScreen.isVisible())
    {
        startScreen.setSoloCaption (shell::soloButtonCaption (laneCount));
        refreshRecentSessions();
    }

    refreshAnnotateButton();
    footer.setPeerMixLive (processor.peerMixLive.load());
    edgeGlow.setOn (bodyState == 1);
}
} // namespace gantrook::rewrite
