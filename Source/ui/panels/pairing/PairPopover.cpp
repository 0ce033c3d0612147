/*
 * Runs the pairing popover's state: which mode and idle choice it is in, and which buttons, fields
 * and hints go with them. Setters and clicks change that state and then go through updateControls,
 * or one of its narrower helpers, which derives visibility and captions from it afresh. Actions
 * such as joining, dialling or removing a lane leave through callbacks, and the owner reports the
 * outcome back through the setters. Three timers drive the pulse and the two delayed hints, and
 * they follow mode changes. A revealed code is tied to the view and code it was revealed for.
 */
#include "PairPopover.h"

#include <ui/widgets/Fonts.h>
#include <ui/widgets/Icons.h>

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
const juce::Colour placeholderColour (0xff5b5b6a);

// Decodes the escaped UTF-8 bytes in the literals; juce::String's plain const char* constructor
// expects ASCII.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }
} // namespace

PairPopover::PairPopover()
{
    using widgets::GKButton;
    closeButton.setIcon (widgets::icon::close);
    closeButton.setComponentID ("close");
    closeButton.onClick = [this] {
        if (onDismiss)
            onDismiss();
    };
    addAndMakeVisible (closeButton);

    revealButton = &makeButton ("reveal", GKButton::ghost, GKButton::small, "Reveal");
    // Gets no caption here because updateControls writes one that follows disclosureOpen.
    disclosureButton = &makeButton ("disclosure", GKButton::ghost, GKButton::small, {});
    hostButton = &makeButton ("host", GKButton::primary, GKButton::large, "Host a session");
    joinButton = &makeButton ("join", GKButton::secondary, GKButton::large, "Join a session");
    backButton = &makeButton ("back", GKButton::ghost, GKButton::small, "Back");
    copyCodeButton = &makeButton ("copyCode", GKButton::primary, GKButton::medium, "Copy code", widgets::icon::copy);
    copyPairedButton = &makeButton ("copyPaired", GKButton::secondary, GKButton::small, "Copy", widgets::icon::copy);
    newCodePairedButton = &makeButton ("newCodePaired", GKButton::ghost, GKButton::small, "New code");
    newCodeInvitedButton = &makeButton ("newCodeInvited", GKButton::ghost, GKButton::small, "New code");
    cancelButton = &makeButton ("cancel", GKButton::ghost, GKButton::small, "Cancel");
    cancelPendingButton = &makeButton ("cancelPending", GKButton::ghost, GKButton::small, "Cancel");
    endSessionButton = &makeButton ("endSession", GKButton::danger, GKButton::small, "End session");
    addPeerButton = &makeButton ("addPeer", GKButton::secondary, GKButton::small, "Add another peer");
    connectChoiceButton = &makeButton ("connectChoice", GKButton::secondary, GKButton::small, "Connect");
    connectJoiningButton = &makeButton ("connectJoining", GKButton::primary, GKButton::small, "Connect");
    createLinkButton = &makeButton ("createLink", GKButton::secondary, GKButton::small, "Create link");
    copyLinkButton = &makeButton ("copyLink", GKButton::primary, GKButton::small, "Copy", widgets::icon::copy);
    pasteUseButton = &makeButton ("pasteUse", GKButton::primary, GKButton::small, "Paste & use");
    cancelReinviteButton = &makeButton ("cancelReinvite", GKButton::ghost, GKButton::small, "Cancel re-invite");
    browseLanButton = &makeButton ("browseLan", GKButton::ghost, GKButton::small, "Browse LAN");
    recentButton = &makeButton ("recent", GKButton::ghost, GKButton::small, "Recent sessions");
    useDirectButton = &makeButton ("useDirect", GKButton::ghost, GKButton::small, "Use direct connect instead");
    // The index captured here is a position among the rows the button set serves: a row of the LAN
    // list, or the n-th offline roster row. The handlers look the row up at click time, so the
    // lists may change while the buttons stay.
    for (int i = 0; i < rowButtonCount; ++i)
    {
        lanButtons[(size_t) i] = &makeButton ("lan" + juce::String (i), GKButton::primary, GKButton::small, "Connect");
        lanButtons[(size_t) i]->onClick = [this, i] { dialLanRow (i); };
        rosterActionButtons[(size_t) i] = &makeButton ("rosterAction" + juce::String (i), GKButton::secondary, GKButton::small, "Reconnect");
        rosterActionButtons[(size_t) i]->onClick = [this, i] { rosterAction (i, false); };
        rosterRemoveButtons[(size_t) i] = &makeButton ("rosterRemove" + juce::String (i), GKButton::danger, GKButton::small, "Remove");
        rosterRemoveButtons[(size_t) i]->onClick = [this, i] { rosterAction (i, true); };
    }
    revealButton->setVisible (true);

    // Takes the callback by reference at click time, so the owner may install it after
    // construction, and an unset one does nothing. The handlers copy this captureless lambda,
    // which would otherwise be gone once the constructor returns.
    const auto fire = [] (const std::function<void()>& callback) {
        if (callback)
            callback();
    };
    revealButton->onClick = [this] { toggleReveal(); };
    disclosureButton->onClick = [this] {
        disclosureOpen = ! disclosureOpen;
        updateControls();
        relayoutAndRepaint();
    };
    hostButton->onClick = [this] { setIdleChoice (pair::hostChoice); };
    joinButton->onClick = [this] { setIdleChoice (pair::joinChoice); };
    browseLanButton->onClick = [this] { setMode (pair::lanBrowse); };
    useDirectButton->onClick = [this] { setMode (pair::paste); };
    backButton->onClick = [this] { back(); };
    copyCodeButton->onClick = [this] { copyCode(); };
    copyPairedButton->onClick = [this] {
        if (shareCode.isNotEmpty())
            juce::SystemClipboard::copyTextToClipboard (shareCode);
    };
    newCodePairedButton->onClick = [this, fire] { fire (onNewCode); };
    newCodeInvitedButton->onClick = [this, fire] { fire (onNewCode); };
    cancelButton->onClick = [this, fire] { fire (onCancel); };
    cancelPendingButton->onClick = [this, fire] { fire (onCancelPendingJoin); };
    endSessionButton->onClick = [this, fire] { fire (onEndSession); };
    createLinkButton->onClick = [this, fire] { fire (onCreateLink); };
    recentButton->onClick = [this, fire] {
        if (recentAvailable)
            fire (onRecentSessions);
    };
    addPeerButton->onClick = [this] { addAnotherPeer(); };
    connectChoiceButton->onClick = [this] { useTypedCode (choiceCodeField); };
    connectJoiningButton->onClick = [this] { useTypedCode (joiningCodeField); };
    copyLinkButton->onClick = [this] { copyOwnLink(); };
    pasteUseButton->onClick = [this] { pasteAndUse(); };
    cancelReinviteButton->onClick = [this] { cancelReinvite(); };

    pauseToggle.setComponentID ("pauseSync");
    pauseToggle.setLabels ("Pause sync", "Receive-only until resumed");
    pauseToggle.setOn (false, false);
    pauseToggle.setOnChange ([this] (bool paused) {
        if (onPauseSync)
            onPauseSync (paused);
    });
    addChildComponent (pauseToggle);

    makeField (choiceCodeField, "choiceCode", false, widgets::monoFont (13.0f)).setTextToShowWhenEmpty ("e.g. quiet-azure-otter", placeholderColour);
    // Typing a code starts disabled, together with its Connect button, until
    // setServerPairingAvailable turns both on.
    choiceCodeField.setEnabled (false);
    makeField (joiningCodeField, "joiningCode", false, widgets::monoFont (14.0f, true)).setTextToShowWhenEmpty ("paste a peer's code", placeholderColour);
    makeField (ownLinkField, "ownLink", true, widgets::monoFont (10.0f))
        .setTextToShowWhenEmpty ("\"Create link\" (host), or paste theirs then Use", placeholderColour);
    // Only code writes this field, through setLinkText or a clear, so pasteAndUse can compare
    // against it to recognise this side's own link.
    ownLinkField.setReadOnly (true);
    ownLinkField.setCaretVisible (false);
    makeField (theirLinkField, "theirLink", true, widgets::monoFont (10.0f))
        .setTextToShowWhenEmpty (utf8 ("Paste the connection link your collaborator sent\xe2\x80\xa6"), placeholderColour);
    theirLinkField.setReturnKeyStartsNewLine (true);

    connectChoiceButton->setEnabled (false);
    updateControls();
}

PairPopover::~PairPopover()
{
    // Stopped while the members are still alive, so no tick can reach a partly destroyed popover.
    pulse.stopTimer();
    connectHint.stopTimer();
    lanHint.stopTimer();
}

PairPopover::Button& PairPopover::makeButton (const juce::String& id, int variant, int size, const juce::String& caption, int iconId)
{
    // The children list owns the button and allButtons keeps a plain pointer for palette changes.
    // The returned reference stays valid when either list grows, because the button itself lives
    // on the heap. Buttons start hidden, and a negative iconId means no icon.
    auto button = std::make_unique<Button>();
    auto& ref = *button;
    ref.setComponentID (id);
    ref.setVariant (variant);
    ref.setSizeVariant (size);
    ref.setText (caption);
    if (iconId >= 0)
        ref.setIcon (iconId);
    addChildComponent (ref);
    allButtons.push_back (&ref);
    children.push_back (std::move (button));
    return ref;
}

juce::TextEditor& PairPopover::makeField (juce::TextEditor& field, const juce::String& id, bool multiLine, const juce::Font& font)
{
    // The fields are members, so unlike the buttons they are not put in the owning list. They
    // start hidden too, and the second flag makes long text wrap in the multi-line ones.
    field.setComponentID (id);
    field.setMultiLine (multiLine, multiLine);
    field.setBorder ({});
    field.setFont (font);
    addChildComponent (field);
    return field;
}

//==============================================================================
void PairPopover::setMode (Mode newMode)
{
    // Setting the current mode again changes nothing: typed links, the lane and running hint
    // timers survive. Callers that need a fresh start, such as openDirectConnect and
    // beginConnecting, do the reset themselves.
    if (newMode == mode)
        return;
    // A re-invite belongs to the exchange being left. Carried over, it would tie the next exchange
    // of links to the old lane.
    reinviteLane = 0;
    clearDirectConnectFields();
    mode = newMode;
    // Returning to solo starts at the host-or-join question again, which is why back() picks its
    // choice after the mode change.
    if (mode == pair::solo)
        idleChoice = pair::noChoice;
    // Puts the rejected code back for correction, in the normalised form in which it was stored.
    if (mode == pair::joiningInvalid)
        joiningCodeField.setText (lastSubmittedCode, juce::dontSendNotification);
    updateControls();
    lanListWanted = isVisible() && (mode == pair::solo || mode == pair::lanBrowse);

    // The pulse runs in these two modes alone, and not at all with reduced motion.
    if ((mode == pair::invited || mode == pair::connecting) && ! reduceMotion)
        pulse.startTimer (pulseIntervalMs);
    else
        pulse.stopTimer();

    if (mode == pair::connecting)
        connectHint.startTimer (connectHintDelayMs);
    else
    {
        connectHint.stopTimer();
        if (connectHintShown)
        {
            connectHintShown = false;
            repaint();
        }
    }

    // The hint about finding no one on the LAN counts from entering solo with an empty list; other
    // modes, or a list with rows, cancel it.
    if (mode == pair::solo && lanRows.empty())
        restartLanHintIfIdleWithoutPeers();
    else
        stopLanHint();
    relayoutAndRepaint();
}

void PairPopover::setIdleChoice (IdleChoice choice)
{
    if (choice == idleChoice)
        return;
    idleChoice = choice;
    clearDirectConnectFields();
    // Opens the direct-connect links at once when server pairing is unavailable, since the code
    // controls are then hidden. Otherwise they start folded.
    if (choice == pair::hostChoice || choice == pair::joinChoice)
        disclosureOpen = ! serverPairingAvailable;
    // Outside solo the choice is only remembered, because no control shown in the other modes
    // depends on it.
    if (mode == pair::solo)
    {
        updateControls();
        relayoutAndRepaint();
    }
}

void PairPopover::openDirectConnect (int lane)
{
    // The mode change comes first because it zeroes reinviteLane; set earlier, the lane would be
    // lost. The fields are then cleared once more, since setMode returns early when paste is
    // already showing. A lane of 0 means an ordinary exchange, without the button to cancel a
    // re-invite.
    setMode (pair::paste);
    clearDirectConnectFields();
    reinviteLane = lane;
    updateControls();
    relayoutAndRepaint();
}

void PairPopover::setCode (const juce::String& code)
{
    shareCode = code;
    // Resets an older status, so that if the code is emptied later the text shown in its place is
    // the waiting one.
    if (code.isNotEmpty())
        codeStatus = pair::codeWaiting;
    // A different code ends a reveal in force, so a new code appears masked in streamer mode.
    updateRevealButton();
    repaint();
}

void PairPopover::setCodeStatus (CodeStatus status)
{
    codeStatus = status;
    repaint();
}

void PairPopover::setLastSubmittedCode (const juce::String& text)
{
    lastSubmittedCode = normalizeShareCode (text);
}

bool PairPopover::revealCode()
{
    // Reports whether there was anything to act on. It goes through the same toggle as the button,
    // so a second call hides the code again.
    if (! isVisible() || ! revealButton->isVisible())
        return false;
    toggleReveal();
    return true;
}

void PairPopover::setStreamerMode (bool on)
{
    streamerMode = on;
    // Switching in either direction drops the reveal, so streamer mode starts with the code
    // masked.
    hideRevealedCode();
    updateControls();
    relayoutAndRepaint();
}

void PairPopover::setServerPairingAvailable (bool available)
{
    serverPairingAvailable = available;
    choiceCodeField.setEnabled (available);
    connectChoiceButton->setEnabled (available);
    // Unfolds the direct links when the server route goes away and folds them when it returns,
    // overriding what the user had chosen.
    disclosureOpen = ! available;
    // Only the idle views read these flags. Other modes pick them up when setMode next runs
    // updateControls.
    if (mode == pair::solo)
        updateControls();
    if (isVisible())
        relayoutAndRepaint();
}

void PairPopover::setRecentAvailable (bool available)
{
    recentAvailable = available;
    if (mode == pair::solo)
        updateControls();
    if (isVisible())
        relayoutAndRepaint();
}

void PairPopover::setReduceMotion (bool on)
{
    reduceMotion = on;
    // Turning motion off stops the pulse at once. Turning it back on restarts it only in a mode
    // that pulses, and leaves a running timer alone.
    if (on)
        pulse.stopTimer();
    else if ((mode == pair::invited || mode == pair::connecting) && ! pulse.isTimerRunning())
        pulse.startTimer (pulseIntervalMs);
    pauseToggle.setReduceMotion (on);
    repaint();
}

void PairPopover::setHintText (const juce::String& text)
{
    hintText = text;
    repaint();
}

void PairPopover::setLinkText (const juce::String& text)
{
    ownLinkField.setText (text, juce::dontSendNotification);
    repaint();
}

void PairPopover::setSecondSessionActive (bool active)
{
    secondSessionActive = active;
    repaint();
}

void PairPopover::setPendingJoin (bool pending)
{
    // The editor reports this on every tick: only a change lays the panel out again.
    if (pending == pendingJoin)
        return;
    pendingJoin = pending;
    updateControls();
    relayoutAndRepaint();
}

void PairPopover::setAddPeerState (bool canAdd, bool lanesInUse)
{
    // Lanes in use matter only when no peer can be added: true for both arguments gives false
    // here, and the caption stays the ordinary one.
    const auto allInUse = lanesInUse && ! canAdd;
    if (canAdd == canAddPeer && allInUse == allLanesInUse)
        return;
    canAddPeer = canAdd;
    allLanesInUse = allInUse;
    addPeerButton->setEnabled (canAdd);
    addPeerButton->setText (addPeerCaption (canAdd, allInUse));
    updateLanButtons();
    if (isVisible())
        relayoutAndRepaint();
}

void PairPopover::setRoster (std::vector<RosterRow> rows)
{
    roster = std::move (rows);
    // Captions and visibility follow the order of the offline rows, so they must be refreshed
    // before the new layout.
    updateRosterButtons();
    relayoutAndRepaint();
}

void PairPopover::setLiveLatency (double latencyMs)
{
    // The figure goes to the first row that is not offline, and the rows after it keep theirs.
    for (auto& row : roster)
    {
        if (row.offline)
            continue;
        // Compares whole milliseconds to avoid needless repaints: 12.3 to 12.4 stays at 12, while
        // 12.4 to 12.6 goes to 13 and repaints. The exact value is stored either way.
        const auto changed = std::lround (row.latencyMs) != std::lround (latencyMs);
        row.latencyMs = latencyMs;
        if (changed && isVisible())
            repaint();
        return;
    }
}

void PairPopover::setLanPeers (const std::vector<engine::DiscoveredPeer>& peers, std::int64_t freshSinceMs)
{
    auto rows = makeLanRows (peers, freshSinceMs);
    // An unchanged list stops here. Without this, repeated reports of an empty list would keep
    // restarting the LAN hint's delay and it might never appear.
    if (rows == lanRows)
        return;
    lanRows = std::move (rows);
    updateLanButtons();
    if (! lanRows.empty())
        stopLanHint();
    else if (mode == pair::solo)
        restartLanHintIfIdleWithoutPeers();
    if (mode == pair::lanBrowse)
        resized();
    repaint();
}

void PairPopover::setLanConnectEnabled (bool enabled)
{
    lanConnectEnabled = enabled;
    updateLanButtons();
    placeLanButtons();
    if (isVisible())
        repaint();
}

void PairPopover::clearDialing()
{
    // Ends the dial begun by dialLanRow. Until this runs, that method ignores further clicks on
    // LAN rows.
    if (! dialing)
        return;
    dialing = false;
    dialTarget = {};
    updateLanButtons();
    placeLanButtons();
    if (isVisible())
        repaint();
}

void PairPopover::setPauseSync (bool paused)
{
    if (pauseToggle.isOn() == paused)
        return;
    pauseToggle.setOn (paused, false);
    pauseToggle.repaint();
}

void PairPopover::beginConnecting()
{
    setMode (pair::connecting);
    // Starts the full delay over for a new attempt. When the popover is already connecting,
    // setMode returns early, and the old countdown or a hint already shown would otherwise carry
    // over.
    connectHint.stopTimer();
    if (connectHintShown)
    {
        connectHintShown = false;
        repaint();
    }
    connectHint.startTimer (connectHintDelayMs);
}

//==============================================================================
void PairPopover::updateControls()
{
    // Works out visibility from the current state alone, not from what was visible before, so it
    // can be called after a change of any kind. It does not place anything; callers follow it with
    // a layout when positions may have changed.
    const auto idle = mode == pair::solo;
    const auto noChoice = idle && idleChoice == pair::noChoice;
    const auto hostChosen = idle && idleChoice == pair::hostChoice;
    const auto joinChosen = idle && idleChoice == pair::joinChoice;
    const auto paired = pair::isPairedMode (mode);
    // The link controls show in paste mode, or under a host or join choice once the disclosure is
    // open.
    const auto linksShown = mode == pair::paste || ((hostChosen || joinChosen) && disclosureOpen);

    // Revealing makes sense only where the code would be masked, in streamer mode and in a view
    // with a non-zero reveal kind.
    revealButton->setVisible (streamerMode && pairRevealKind (mode, idleChoice) != 0);
    hostButton->setVisible (noChoice);
    joinButton->setVisible (noChoice);
    browseLanButton->setVisible (noChoice);
    recentButton->setVisible (noChoice && onRecentSessions != nullptr && recentAvailable);
    cancelPendingButton->setVisible (idle && pendingJoin);
    backButton->setVisible (hostChosen || joinChosen || mode == pair::joiningInvalid);
    copyCodeButton->setVisible (mode == pair::invited || (hostChosen && serverPairingAvailable));
    choiceCodeField.setVisible (joinChosen && serverPairingAvailable);
    connectChoiceButton->setVisible (joinChosen && serverPairingAvailable);
    disclosureButton->setVisible (hostChosen || joinChosen);
    disclosureButton->setText (utf8 (disclosureOpen ? "\xe2\x96\xbe Direct connect" : "\xe2\x96\xb8 Direct connect"));
    for (auto* linkControl : std::initializer_list<juce::Component*> { &ownLinkField, &theirLinkField, createLinkButton, copyLinkButton, pasteUseButton })
        linkControl->setVisible (linksShown);
    cancelReinviteButton->setVisible (mode == pair::paste && reinviteLane != 0);
    newCodeInvitedButton->setVisible (mode == pair::invited);
    cancelButton->setVisible (mode == pair::invited || mode == pair::connecting);
    joiningCodeField.setVisible (mode == pair::joining || mode == pair::joiningInvalid);
    connectJoiningButton->setVisible (mode == pair::joining || mode == pair::joiningInvalid);
    for (auto* pairedControl : std::initializer_list<juce::Component*> { copyPairedButton, newCodePairedButton, endSessionButton, addPeerButton, &pauseToggle })
        pairedControl->setVisible (paired);
    useDirectButton->setVisible (mode == pair::relayRequired);

    // These come last because a changed mode or choice can end a reveal and alter which roster and
    // LAN rows offer a button.
    updateRevealButton();
    updateRosterButtons();
    updateLanButtons();
}

bool PairPopover::revealInForce() const
{
    // A reveal holds only while both the view's kind and the code are those it was made for.
    // Revealing one code and then receiving another makes this false, so the new one is masked
    // without further bookkeeping.
    return revealKind != 0 && revealKind == pairRevealKind (mode, idleChoice) && revealedCode == shareCode;
}

void PairPopover::updateRevealButton()
{
    // Forgets a reveal that no longer applies. Otherwise going back to the earlier view with the
    // same code would show it again unasked.
    if (revealKind != 0 && ! revealInForce())
    {
        revealKind = 0;
        revealedCode = {};
    }
    revealButton->setText (revealInForce() ? "Hide" : "Reveal");
}

void PairPopover::hideRevealedCode()
{
    if (revealKind == 0)
        return;
    revealKind = 0;
    revealedCode = {};
    updateRevealButton();
    repaint();
}

void PairPopover::toggleReveal()
{
    // Asks whether the reveal still holds rather than whether one was stored, so a stale one is
    // replaced by a new reveal instead of being hidden.
    if (revealInForce())
    {
        revealKind = 0;
        revealedCode = {};
    }
    else if (const auto kind = pairRevealKind (mode, idleChoice); kind != 0)
    {
        revealKind = kind;
        revealedCode = shareCode;
    }
    updateRevealButton();
    repaint();
}

juce::String PairPopover::displayedCodeText() const
{
    // Masks only a real code; with none, the status text is shown as it is, in streamer mode too.
    if (shareCode.isNotEmpty())
        return streamerMode && ! revealInForce() ? maskPairingCode (shareCode) : shareCode;
    return codeStatusText (codeStatus);
}

void PairPopover::updateLanButtons()
{
    // Gathers what decides a LAN button into one value, so visibility, caption and enabled state
    // for a row come from the same snapshot.
    const LanDialState dial { mode, lanConnectEnabled, canAddPeer, allLanesInUse, dialing, dialTarget };
    for (int i = 0; i < rowButtonCount; ++i)
    {
        const auto state = lanButtonState (i, lanRows, dial);
        auto& button = *lanButtons[(size_t) i];
        button.setVisible (state.visible);
        if (state.visible)
        {
            button.setText (state.caption);
            button.setEnabled (state.enabled);
        }
    }
}

void PairPopover::updateRosterButtons()
{
    const auto shown = mode == pair::invited || pair::isPairedMode (mode);
    // Counts offline rows only. In a roster of live, offline, offline, button pair 0 serves the
    // second row and pair 1 the third. rosterAction counts the same way; if the two differed, a
    // click would act on another peer's lane.
    size_t pairIndex = 0;
    for (const auto& row : roster)
    {
        if (! row.offline)
            continue;
        // Offline rows beyond the number of button pairs get no buttons.
        if (pairIndex >= (size_t) rowButtonCount)
            break;
        auto& action = *rosterActionButtons[pairIndex];
        action.setText (row.canReconnect ? "Reconnect" : "Re-invite");
        action.setVariant (row.canReconnect ? Button::primary : Button::secondary);
        action.setVisible (shown);
        rosterRemoveButtons[pairIndex]->setVisible (shown);
        ++pairIndex;
    }
    // Hides the pairs left over from a longer roster.
    for (; pairIndex < (size_t) rowButtonCount; ++pairIndex)
    {
        rosterActionButtons[pairIndex]->setVisible (false);
        rosterRemoveButtons[pairIndex]->setVisible (false);
    }
}

//==============================================================================
void PairPopover::pulseTick()
{
    if (reduceMotion)
    {
        pulse.stopTimer();
        return;
    }
    // Wraps back into the range from 0 to 1; steps of 0.02 make a full cycle about 50 ticks.
    pulsePhase = std::fmod (pulsePhase + 0.02f, 1.0f);
    repaint();
}

void PairPopover::connectHintElapsed()
{
    // Stopping first makes the repeating timer fire once. The mode is tested again so that a late
    // tick cannot show the hint elsewhere.
    connectHint.stopTimer();
    if (mode == pair::connecting && ! connectHintShown)
    {
        connectHintShown = true;
        repaint();
    }
}

void PairPopover::lanHintElapsed()
{
    lanHint.stopTimer();
    // The mode or the list may have changed since the timer started, so both conditions are
    // checked again.
    if (mode == pair::solo && lanRows.empty())
    {
        lanHintShown = true;
        if (isVisible())
            repaint();
    }
}

void PairPopover::restartLanHintIfIdleWithoutPeers()
{
    // Takes down a hint already shown before counting again, so it returns only after the full
    // delay.
    if (lanHintShown)
    {
        lanHintShown = false;
        repaint();
    }
    lanHint.startTimer (lanHintDelayMs);
}

void PairPopover::stopLanHint()
{
    lanHint.stopTimer();
    if (lanHintShown)
    {
        lanHintShown = false;
        if (isVisible())
            repaint();
    }
}

void PairPopover::visibilityChanged()
{
    if (! isVisible())
    {
        // Closing the popover forgets the reveal and the lane being re-invited, so reopening it
        // shows neither. The mode and the idle choice are kept.
        hideRevealedCode();
        reinviteLane = 0;
        lanListWanted = false;
        stopLanHint();
        return;
    }
    // setMode asks for the LAN list only while visible, so a popover that was put in one of these
    // modes while hidden has to ask here.
    lanListWanted = mode == pair::solo || mode == pair::lanBrowse;
    if (mode == pair::solo && lanRows.empty())
        restartLanHintIfIdleWithoutPeers();
}

//==============================================================================
void PairPopover::clearDirectConnectFields()
{
    ownLinkField.setText ({}, juce::dontSendNotification);
    theirLinkField.setText ({}, juce::dontSendNotification);
    hintText = {};
    repaint();
}

void PairPopover::relayoutAndRepaint()
{
    resized();
    repaint();
}

void PairPopover::back()
{
    // From a rejected code, Back leads to the join choice rather than the first question. The
    // order counts: entering solo resets the choice, so it is set afterwards.
    if (mode == pair::joiningInvalid)
    {
        setMode (pair::solo);
        setIdleChoice (pair::joinChoice);
    }
    else
        setIdleChoice (pair::noChoice);
}

void PairPopover::copyCode()
{
    if (shareCode.isEmpty())
        return;
    juce::SystemClipboard::copyTextToClipboard (shareCode);
    copyCodeButton->setVariant (Button::secondary);
    copyCodeButton->setIcon (widgets::icon::check);
    copyCodeButton->setText ("Copied");
    codeCopied = true;
    repaint();
    // The popover may be destroyed before the delay is over, so the lambda holds a weak reference
    // and does nothing once it is gone.
    callAfterDelay (copiedLookMs, [weak = juce::WeakReference<PairPopover> (this)] {
        auto* popover = weak.get();
        if (popover == nullptr)
            return;
        popover->copyCodeButton->setVariant (Button::primary);
        popover->copyCodeButton->setIcon (widgets::icon::copy);
        popover->copyCodeButton->setText ("Copy code");
        popover->codeCopied = false;
        popover->repaint();
    });
}

void PairPopover::useTypedCode (juce::TextEditor& field)
{
    const auto code = normalizeShareCode (field.getText());
    // Stored before the callback runs, so that if the callback moves straight to joiningInvalid,
    // the field is refilled with this code and not an earlier one.
    lastSubmittedCode = code;
    if (onJoinWithCode)
        onJoinWithCode (code);
}

void PairPopover::copyOwnLink()
{
    const auto text = ownLinkField.getText();
    juce::SystemClipboard::copyTextToClipboard (text);
    // The reply hint fits only the joining side, and only when there was a link to copy.
    if (mode == pair::solo && idleChoice == pair::joinChoice && text.isNotEmpty())
        setHintText ("Reply copied. Send it back to the host. You connect within a few seconds of them pasting it.");
}

void PairPopover::pasteAndUse()
{
    // What the user put in the reply field wins over the clipboard, which after "Copy" still holds
    // this side's own link; that link applied as the peer's would pair the instance with itself.
    const auto text = pastedLinkToUse (theirLinkField.getText(), juce::SystemClipboard::getTextFromClipboard());
    // Stops before the field is filled and the callback runs, so the refused link goes no further.
    if (isOwnLink (text, ownLinkField.getText()))
    {
        setHintText ("That is your own link. Paste the link your collaborator sent you, not the one you copied for them.");
        return;
    }
    // Shows which text was used, which matters when it came from the clipboard.
    theirLinkField.setText (text, juce::dontSendNotification);
    if (onUsePastedLink)
        onUsePastedLink (text);
}

void PairPopover::cancelReinvite()
{
    if (reinviteLane == 0)
        return;
    reinviteLane = 0;
    clearDirectConnectFields();
    // Written after the clear, which empties hintText as well.
    hintText = "Re-invite cancelled. This exchange now opens a NEW lane - use the collaborator's own Re-invite to reach their kept one.";
    updateControls();
    relayoutAndRepaint();
}

void PairPopover::addAnotherPeer()
{
    if (! canAddPeer)
        return;
    // The owner's callback decides what adding a peer means; without one, the popover opens the
    // link exchange itself.
    if (onAddPeer)
        onAddPeer();
    else
        setMode (pair::paste);
}

void PairPopover::dialLanRow (int index)
{
    // Checks the click against the current state, because the list or the lanes may have changed
    // since the button was drawn. One dial runs at a time.
    if (dialing || ! canAddPeer || ! lanConnectEnabled || index < 0 || index >= (int) lanRows.size())
        return;
    // A copy, so its values stay valid even if the callback below leads to a new LAN list.
    const auto row = lanRows[(size_t) index];
    if (row.port == 0 || ! row.fresh)
        return;
    // Recorded and shown before the callback, so a clearDialing made from inside it is not
    // overwritten afterwards.
    dialing = true;
    dialTarget = row.id;
    updateLanButtons();
    placeLanButtons();
    repaint();
    if (onLanConnect)
        onLanConnect (row.name, row.address, (int) row.port, row.id);
}

void PairPopover::rosterAction (int pairIndex, bool remove)
{
    int k = 0;
    for (const auto& row : roster)
    {
        if (! row.offline)
            continue;
        // Skips offline rows until the wanted one: index 1 passes the first and acts on the
        // second. An index past the last offline row does nothing.
        if (k++ != pairIndex)
            continue;
        if (remove)
        {
            // Lane 0 is not a lane that can be removed, so such a row is ignored here.
            if (row.laneId != 0 && onRemoveLane)
                onRemoveLane (row.laneId);
        }
        else if (onReconnectLane)
            onReconnectLane (row.laneId);
        // Leaves the loop right after the callback, which may have replaced the roster being
        // walked.
        return;
    }
}

int PairPopover::livePeerCount() const
{
    return (int) std::count_if (roster.begin(), roster.end(), [] (const RosterRow& row) { return ! row.offline; });
}

void PairPopover::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    closeButton.setPalette (newPalette);
    // Covers hidden buttons too, so one that appears later already has the right colours.
    for (auto* button : allButtons)
        button->setPalette (newPalette);
    pauseToggle.setPalette (newPalette);
    if (newPalette != nullptr)
    {
        const auto& p = *newPalette;
        for (auto* field : { &choiceCodeField, &joiningCodeField, &ownLinkField, &theirLinkField })
        {
            // Transparent background and outlines leave the frame around a field to the popover's
            // own painting.
            field->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
            field->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
            field->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
            field->setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
            field->setColour (juce::TextEditor::textColourId, p[tokens::colour::textPrimary]);
            field->setColour (juce::TextEditor::highlightColourId, p[tokens::colour::accent].withAlpha ((juce::uint8) 0x4c));
            field->setColour (juce::TextEditor::highlightedTextColourId, p[tokens::colour::textPrimary]);
            field->setColour (juce::CaretComponent::caretColourId, p[tokens::colour::accentBright]);
            // The text colour set above applies to text entered from now on; this recolours what
            // the field already holds.
            field->applyColourToAllText (p[tokens::colour::textPrimary]);
        }
    }
    repaint();
}

} // namespace gantrook::rewrite::shell
