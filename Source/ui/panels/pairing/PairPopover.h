/*
 * Holds the state of the pairing panel together with the controls that show it. The parts of that
 * state which affect size are condensed by panelShape(), panelBounds() turns them into the card's
 * rectangle, and resized() places the controls of the current mode inside it, so a state change
 * that alters the shape has to be followed by a new layout. Requests leave through std::function
 * members, which puts the owner in charge of what happens next. Three nested timers call back into
 * the popover that contains them.
 */
#pragma once

#include "PairPopoverModel.h"
#include "PanelShadow.h"
#include "ShareCode.h"

#include <ui/shell/Region.h>
#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKIconButton.h>
#include <ui/widgets/GKToggle.h>

#include <engine/lan/LanPeerTable.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace gantrook::rewrite::shell
{
/** The pairing panel: a 560 px card over a dark scrim as large as the editor, through which the
    user hosts with a share code, joins with one, exchanges connection links by hand or dials a
    nearby instance, and, once paired, sees who is in the session. The editor feeds it through the
    setters and reacts to the callbacks; it never talks to the engine. Message thread only. */
class PairPopover : public Region
{
public:
    using Mode = int;       // pair::Mode
    using IdleChoice = int; // pair::IdleChoice
    using CodeStatus = int; // pair::CodeStatus
    using RosterRow = PairRosterRow;
    using LanPeerRow = PairLanPeerRow;

    // Length of the three row button arrays. placeLanButtons() indexes lanButtons up to
    // pairLanRowsShown without a further check, so that constant must not exceed this one;
    // placeRosterButtons() stops after this many offline rows.
    static constexpr int rowButtonCount = 5;
    // 33 ms gives about 30 ticks a second.
    static constexpr int pulseIntervalMs = 33;
    // 30 seconds, six times the upper end of the "1–5 seconds" that the connecting page's subtitle
    // promises.
    static constexpr int connectHintDelayMs = 30000;
    static constexpr int lanHintDelayMs = 4000;
    static constexpr int copiedLookMs = 4000;

    /** Advances the pulse of the waiting dot and the connecting spinner. */
    class Pulse : public juce::Timer
    {
    public:
        // Keeps a plain reference, which works because the timer is a member of the popover it
        // points to and cannot outlive it.
        explicit Pulse (PairPopover& popover) : owner (popover) {}
        // pulseTick() is private; a nested class has the access rights of a member, so no friend
        // declaration is needed.
        void timerCallback() override { owner.pulseTick(); }

    private:
        PairPopover& owner;
    };

    /** Switches the connecting page to its slow-connection wording. */
    class ConnectHint : public juce::Timer
    {
    public:
        explicit ConnectHint (PairPopover& popover) : owner (popover) {}
        void timerCallback() override { owner.connectHintElapsed(); }

    private:
        PairPopover& owner;
    };

    /** Replaces "Listening for nearby peers…" with the no-peers advice. */
    class LanHintTimer : public juce::Timer
    {
    public:
        explicit LanHintTimer (PairPopover& popover) : owner (popover) {}
        void timerCallback() override { owner.lanHintElapsed(); }

    private:
        PairPopover& owner;
    };

    PairPopover();
    ~PairPopover() override;

    void setMode (Mode newMode);
    void setIdleChoice (IdleChoice choice);
    void openDirectConnect (int reinviteLane);
    void setCode (const juce::String& code);
    void setCodeStatus (CodeStatus status);
    void setLastSubmittedCode (const juce::String& text);
    bool revealCode();
    void setStreamerMode (bool on);
    void setServerPairingAvailable (bool available);
    void setRecentAvailable (bool available);
    void setReduceMotion (bool on);
    void setHintText (const juce::String& text);
    void setLinkText (const juce::String& text);
    void setSecondSessionActive (bool active);
    void setPendingJoin (bool pending);
    void setAddPeerState (bool canAdd, bool allLanesInUse);
    void setRoster (std::vector<RosterRow> rows);
    void setLiveLatency (double latencyMs);
    void setLanPeers (const std::vector<engine::DiscoveredPeer>& peers, std::int64_t freshSinceMs);
    void setLanConnectEnabled (bool enabled);
    void clearDialing();
    void setPauseSync (bool paused);
    void beginConnecting();

    void updateControls();
    void updateRevealButton();
    void hideRevealedCode();
    void toggleReveal();

    Mode getMode() const noexcept { return mode; }
    IdleChoice getIdleChoice() const noexcept { return idleChoice; }
    int getReinviteLane() const noexcept { return reinviteLane; }
    bool wantsLanPeers() const noexcept { return lanListWanted; }
    CodeStatus getCodeStatus() const noexcept { return codeStatus; }
    bool isConnectHintShown() const noexcept { return connectHintShown; }
    bool isLanHintShown() const noexcept { return lanHintShown; }
    bool isDisclosureOpen() const noexcept { return disclosureOpen; }
    bool isDialing() const noexcept { return dialing; }
    // Returns a reference to the member, so the caller sees later changes through it. Copy the
    // string to keep its present value or to hold it beyond the popover's life.
    const juce::String& getCode() const noexcept { return shareCode; }
    const juce::String& getHintText() const noexcept { return hintText; }
    const juce::String& getLastSubmittedCode() const noexcept { return lastSubmittedCode; }
    /** The connection link or reply the paste-link page offers to copy. */
    juce::String getLinkText() const { return ownLinkField.getText(); }
    const std::vector<RosterRow>& getRoster() const noexcept { return roster; }
    // A row's index here is also its index into lanButtons, but only the first pairLanRowsShown
    // rows get a place on the card.
    const std::vector<LanPeerRow>& getLanRows() const noexcept { return lanRows; }
    float getPulsePhase() const noexcept { return pulsePhase; }
    juce::String displayedCodeText() const;

    /** The card for the current mode and state within the popover's own bounds. */
    juce::Rectangle<int> panelBounds() const;

    // Hands out the timer itself, so a caller can ask whether it is running or call
    // timerCallback() directly instead of waiting for it.
    Pulse& pulseTimer() noexcept { return pulse; }
    ConnectHint& connectHintTimer() noexcept { return connectHint; }
    LanHintTimer& lanHintTimer() noexcept { return lanHint; }

    // Called by mouseDown() for a press outside the card. It may stay empty, in which case such a
    // press does nothing.
    std::function<void()> onDismiss;
    std::function<void()> onCancel;
    std::function<void()> onNewCode;
    std::function<void()> onEndSession;
    std::function<void()> onRecentSessions;
    std::function<void()> onCreateLink;
    std::function<void (juce::String)> onUsePastedLink;
    std::function<void (juce::String)> onJoinWithCode;
    std::function<void()> onAddPeer;
    std::function<void (bool)> onPauseSync;
    std::function<void (int)> onReconnectLane;
    std::function<void (int)> onRemoveLane;
    std::function<void (juce::String, juce::String, int, PeerInstanceId)> onLanConnect;
    std::function<void()> onCancelPendingJoin;

    /** Runs a call later on the message thread; the "Copied" look is undone through it. Tests
        replace it to step time themselves. */
    std::function<void (int delayMs, std::function<void()>)> callAfterDelay = [] (int ms, std::function<void()> call) {
        juce::Timer::callAfterDelay (ms, std::move (call));
    };

    void mouseDown (const juce::MouseEvent& event) override;
    void visibilityChanged() override;
    // Claims every point, including the scrim around the card. Presses there therefore reach
    // mouseDown() and do not fall through to the editor behind.
    bool hitTest (int, int) override { return true; }
    void paint (juce::Graphics& g) override;
    void resized() override;
    void setPalette (const tokens::Palette* newPalette) override;

private:
    using Button = widgets::GKButton;

    Button& makeButton (const juce::String& id, int variant, int size, const juce::String& caption, int iconId = -1);
    juce::TextEditor& makeField (juce::TextEditor& field, const juce::String& id, bool multiLine, const juce::Font& font);
    // Snapshot of the values that decide the card's height. State that should change the height
    // has to be part of it.
    PairPanelShape panelShape() const;
    int livePeerCount() const;
    bool revealInForce() const;
    void clearDirectConnectFields();
    void relayoutAndRepaint();
    void restartLanHintIfIdleWithoutPeers();
    void stopLanHint();
    void updateLanButtons();
    void placeLanButtons();
    void updateRosterButtons();
    // rosterTop is the y of the first roster row's area in popover coordinates; resized() passes a
    // different one for the invited, paired and multi-peer pages.
    void placeRosterButtons (int rosterTop);
    void layoutIdlePage (int top);

    void pulseTick();
    void connectHintElapsed();
    void lanHintElapsed();

    void copyCode();
    void useTypedCode (juce::TextEditor& field);
    void copyOwnLink();
    void pasteAndUse();
    void cancelReinvite();
    void back();
    void addAnotherPeer();
    void dialLanRow (int index);
    void rosterAction (int pair, bool remove);

    // painting: the frame and the pages where pairing starts, then the status pages and lists
    void paintFrame (juce::Graphics& g, juce::Rectangle<int> panel);
    void paintIdlePage (juce::Graphics& g, int x0, int top) const;
    void paintHostChoice (juce::Graphics& g, int x0, int y) const;
    void paintJoinChoice (juce::Graphics& g, int x0, int y) const;
    void paintCodeEntry (juce::Graphics& g, int x0, int top) const;
    void paintDirectConnect (juce::Graphics& g, int x0, int top) const;
    void paintRelayRequired (juce::Graphics& g, int x0, int top) const;
    void paintInvited (juce::Graphics& g, int x0, int top) const;
    void paintPaired (juce::Graphics& g, int x0, int top) const;
    void paintRoster (juce::Graphics& g, int left, int rosterTop) const;
    void paintConnecting (juce::Graphics& g, int x0, int top) const;
    void paintLanBrowse (juce::Graphics& g, int x0, int top) const;

    // A plain int, so the compiler does not stop a value outside pair::Mode. For such a value
    // resized() places just the close and reveal buttons and the card gets its fallback height of
    // 320.
    Mode mode = pair::solo;
    IdleChoice idleChoice = pair::noChoice;
    bool reduceMotion = false;
    int reinviteLane = 0;
    // Starts open, so the host and join pages first appear with the link fields, which take 326
    // px. With server pairing the host page is 536 + 76 = 612 px high when open and 286 px when
    // closed.
    bool disclosureOpen = true;
    juce::String hintText;
    juce::String shareCode;
    CodeStatus codeStatus = pair::codeWaiting;
    bool codeCopied = false;
    juce::String lastSubmittedCode;
    // allLanesInUse matters only while canAddPeer is false: it then selects "All lanes in use"
    // over "Session full" in addPeerCaption().
    bool canAddPeer = true, allLanesInUse = false;
    // While false, the block above the disclosure is 56 px high and layoutIdlePage() leaves the
    // code button and the code field of the idle pages where they were.
    bool serverPairingAvailable = false;
    bool recentAvailable = false;
    bool streamerMode = false;
    int revealKind = 0;
    juce::String revealedCode;
    bool secondSessionActive = false;
    float pulsePhase = 0.0f;
    // The row count feeds the card's height and the offline flags decide where the row buttons go,
    // so both depend on this list being current when resized() runs.
    std::vector<RosterRow> roster;
    std::vector<LanPeerRow> lanRows;
    bool lanListWanted = false, lanConnectEnabled = false, dialing = false;
    PeerInstanceId dialTarget {};
    // pendingJoin makes the solo card taller by pairPendingBannerHeight and moves the idle page's
    // content down by the same amount. Other modes ignore it.
    bool lanHintShown = false, connectHintShown = false, pendingJoin = false;

    // Owns its components and deletes them with the popover. The raw button pointers below own
    // nothing.
    std::vector<std::unique_ptr<juce::Component>> children;
    widgets::GKIconButton closeButton;
    // These pointers have no initial value here, so the constructor must assign them before the
    // first resized(), which dereferences them unchecked.
    Button *revealButton, *disclosureButton, *hostButton, *joinButton, *backButton, *copyCodeButton, *copyPairedButton,
        *newCodePairedButton, *newCodeInvitedButton, *cancelButton, *cancelPendingButton, *endSessionButton, *addPeerButton,
        *connectChoiceButton, *connectJoiningButton, *createLinkButton, *copyLinkButton, *pasteUseButton, *cancelReinviteButton,
        *browseLanButton, *recentButton, *useDirectButton;
    std::array<Button*, rowButtonCount> lanButtons {}, rosterActionButtons {}, rosterRemoveButtons {};
    std::vector<Button*> allButtons;
    widgets::GKToggle pauseToggle;
    juce::TextEditor choiceCodeField, joiningCodeField, ownLinkField, theirLinkField;

    // 0xa6 is 166 of 255, about 65 % opacity. The cast selects the withAlpha() overload that takes
    // a byte; a bare int would be ambiguous between that one and the float overload.
    PanelShadow panelShadow { juce::Colours::black.withAlpha ((juce::uint8) 0xa6), 80, { 0, 40 }, 12.0f };
    // The timers are declared after the state and controls they act on. Members are destroyed in
    // reverse order, so each timer is stopped by its own destructor before those go away.
    Pulse pulse { *this };
    ConnectHint connectHint { *this };
    LanHintTimer lanHint { *this };

    // A call handed to callAfterDelay can come due after the popover is gone. A
    // juce::WeakReference becomes null at that point, whereas a captured this pointer would
    // dangle.
    JUCE_DECLARE_WEAK_REFERENCEABLE (PairPopover)
};

} // namespace gantrook::rewrite::shell
