// Where the pairing panel's controls sit in each mode, and which presses dismiss it.

#include "PairPopover.h"

namespace gantrook::rewrite::shell
{
namespace
{
/** Sets a button to its ideal width with its right edge at `right`. */
void placeRightAligned (widgets::GKButton& button, int right, int y, int height)
{
    // Read once, as both the left edge and the width depend on it. A longer caption makes the
    // button grow to the left while its right edge stays put.
    const auto w = button.getIdealWidth();
    button.setBounds (right - w, y, w, height);
}

void placeAtIdealWidth (widgets::GKButton& button, int x, int y, int height)
{
    button.setBounds (x, y, button.getIdealWidth(), height);
}
} // namespace

// The values follow the order in which PairPanelShape takes them. Three bools stand side by side,
// so swapping two would still compile and give a wrong height. The casts avoid a narrowing
// conversion from size_t inside the braces.
PairPanelShape PairPopover::panelShape() const
{
    return { mode, idleChoice, pendingJoin, serverPairingAvailable, disclosureOpen, (int) roster.size(), (int) lanRows.size() };
}

// Computed afresh on each call and not cached, so layout and the press test in mouseDown() both
// see the current state.
juce::Rectangle<int> PairPopover::panelBounds() const
{
    return pairPanelBounds (getWidth(), getHeight(), panelShape());
}

// Positions only the controls of the current mode and hides nothing: controls of other modes keep
// their last bounds, so their visibility has to be managed separately.
void PairPopover::resized()
{
    const auto panel = panelBounds();
    const auto x0 = panel.getX(), top = panel.getY(), h = panel.getHeight();
    const auto left = x0 + 22;
    const auto n = (int) roster.size();

    // Ends at x0 + 544, 16 px short of the card's edge. The reveal button ends at x0 + 508,
    // leaving 8 px between the two.
    closeButton.setBounds (x0 + 516, top + 16, 28, 28);
    revealButton->setBounds (x0 + 436, top + 16, 72, 28);

    switch (mode)
    {
        case pair::solo: layoutIdlePage (top); break;
        case pair::invited:
            placeRightAligned (*copyCodeButton, left + 500, top + 96, 36);
            placeAtIdealWidth (*newCodeInvitedButton, left, top + 228, 28);
            placeRightAligned (*cancelButton, left + 516, top + 228, 28);
            placeRosterButtons (top + 272);
            break;
        case pair::joining:
        case pair::joiningInvalid:
        {
            const auto wc = connectJoiningButton->getIdealWidth();
            // The field gives up the button's width, which keeps an 8 px gap for any caption. With
            // wc = 90 the field ends at x0 + 434 and the button starts at x0 + 442.
            joiningCodeField.setBounds (x0 + 52, top + 91, 472 - wc, 26);
            placeRightAligned (*connectJoiningButton, left + 510, top + 90, 28);
            if (mode == pair::joiningInvalid)
                placeAtIdealWidth (*backButton, left, top + 194, 28);
            break;
        }
        case pair::paste:
            ownLinkField.setBounds (left, top + 104, 246, 150);
            // The two columns run from x0 + 22 to x0 + 268 and from x0 + 292 to x0 + 538, so both
            // side margins are 22 px and the gutter is 24 px.
            theirLinkField.setBounds (x0 + 292, top + 104, 246, 150);
            createLinkButton->setBounds (left, top + 262, 119, 28);
            copyLinkButton->setBounds (x0 + 149, top + 262, 119, 28);
            pasteUseButton->setBounds (x0 + 292, top + 262, 246, 28);
            // Reads visibility, so the button must be shown or hidden before the layout runs.
            if (cancelReinviteButton->isVisible())
                placeRightAligned (*cancelReinviteButton, left + 506, top + 311, 24);
            break;
        case pair::connecting: placeRightAligned (*cancelButton, left + 502, top + 101, 28); break;
        case pair::lanBrowse: placeLanButtons(); break;
        case pair::relayRequired:
        {
            const auto w = useDirectButton->getIdealWidth();
            // Centred in the 516 px content width and measured from the bottom of the card, which
            // leaves 22 px below it.
            useDirectButton->setBounds (left + (516 - w) / 2, top + h - 50, w, 28);
            break;
        }
        case pair::paired:
        case pair::pairedVault:
        case pair::pairedMulti:
        {
            // Must come before the copy button, whose right edge is derived from this button's new
            // width.
            placeRightAligned (*newCodePairedButton, left + 504, top + 96, 28);
            placeRightAligned (*copyPairedButton, left + 496 - newCodePairedButton->getWidth(), top + 96, 28);
            // Bottom of the roster. An empty roster still takes one row, the vault page adds a
            // row, and the multi-peer page starts 52 px lower. With two peers on the multi-peer
            // page this is top + 152 + 52 + 120 = top + 324; the toggle then ends at top + 430 in
            // a card 452 px high.
            const auto yb = top + 152 + (mode == pair::pairedMulti ? 52 : 0) + 60 * (juce::jmax (n, 1) + (mode == pair::pairedVault ? 1 : 0));
            placeAtIdealWidth (*addPeerButton, left, yb + 30, 28);
            placeRightAligned (*endSessionButton, left + 516, yb + 30, 28);
            pauseToggle.setBounds (left, yb + 70, 280, 36);
            placeRosterButtons (top + (mode == pair::pairedMulti ? 204 : 152));
            break;
        }
        default: break;
    }
}

void PairPopover::layoutIdlePage (int top)
{
    // Repeats the centring formula of pairPanelBounds(), and the two must stay in step or the
    // controls drift off the card.
    const auto x0 = (getWidth() - pairPanelWidth) / 2;
    const auto left = x0 + 22;
    const auto pj = pendingJoin ? pairPendingBannerHeight : 0;
    const auto y0 = top + 84 + pj;
    if (pendingJoin)
        placeRightAligned (*cancelPendingButton, left + 506, top + 88, 26);

    if (idleChoice == pair::noChoice)
    {
        placeRightAligned (*browseLanButton, left + 508, y0 + 6, 26);
        // Takes its right edge from the browse button, which therefore has to be placed first.
        placeRightAligned (*recentButton, browseLanButton->getX() - 8, y0 + 6, 26);
        placeRightAligned (*hostButton, left + 500, y0 + 76, 36);
        placeRightAligned (*joinButton, left + 500, y0 + 168, 36);
        return;
    }

    placeAtIdealWidth (*backButton, left, y0, 26);
    const auto t = y0 + 40;
    // The same function contributes to the card's height, so controls and card move together. On
    // the host page with server pairing and no banner, t is top + 124 and c is 76, which puts the
    // disclosure button at top + 222.
    const auto c = pairChoiceBlockHeight (panelShape());
    disclosureButton->setBounds (x0 + 62, t + c + 22, 476, 28);
    if (idleChoice == pair::hostChoice)
    {
        if (serverPairingAvailable)
            placeRightAligned (*copyCodeButton, left + 500, t + 20, 36);
        if (disclosureOpen)
        {
            // The host creates a link first and pastes the reply second. The join branch below
            // uses the same controls in the opposite order, because a joiner starts from the other
            // side's link.
            ownLinkField.setBounds (left, t + c + 92, 516, 84);
            createLinkButton->setBounds (left, t + c + 184, 254, 28);
            copyLinkButton->setBounds (x0 + 284, t + c + 184, 254, 28);
            theirLinkField.setBounds (left, t + c + 230, 516, 84);
            pasteUseButton->setBounds (left, t + c + 322, 516, 28);
        }
        return;
    }

    if (serverPairingAvailable)
    {
        const auto wc = connectChoiceButton->getIdealWidth();
        choiceCodeField.setBounds (x0 + 52, t + 6, 472 - wc, 24);
        placeRightAligned (*connectChoiceButton, left + 510, t + 4, 28);
    }
    if (disclosureOpen)
    {
        theirLinkField.setBounds (left, t + c + 92, 516, 84);
        pasteUseButton->setBounds (left, t + c + 184, 516, 28);
        ownLinkField.setBounds (left, t + c + 230, 516, 84);
        createLinkButton->setBounds (left, t + c + 322, 254, 28);
        copyLinkButton->setBounds (x0 + 284, t + c + 322, 254, 28);
    }
}

// Also usable outside resized(), hence the check of the mode. A caption that changes from
// "Connect" to "Dialing…" alters the ideal width, and placing the buttons again keeps their right
// edges aligned.
void PairPopover::placeLanButtons()
{
    if (mode != pair::lanBrowse)
        return;
    const auto panel = panelBounds();
    const auto shown = juce::jmin ((int) lanRows.size(), pairLanRowsShown);
    for (int i = 0; i < shown; ++i)
        placeRightAligned (*lanButtons[(size_t) i], panel.getX() + 526, panel.getY() + 138 + 60 * i, 28);
}

// Buttons are handed out by order among the offline rows, not by roster index. If rows 1 and 3 of
// four are offline, pair 0 goes to rosterTop + 96 and pair 1 to rosterTop + 216. Code that maps a
// press back to a lane has to count the same way.
void PairPopover::placeRosterButtons (int rosterTop)
{
    const auto left = panelBounds().getX() + 22;
    size_t pairIndex = 0;
    // The second condition keeps pairIndex inside the button arrays; offline rows past the fifth
    // get no buttons.
    for (size_t j = 0; j < roster.size() && pairIndex < (size_t) rowButtonCount; ++j)
    {
        if (! roster[j].offline)
            continue;
        const auto y = rosterTop + 36 + 60 * (int) j;
        auto& remove = *rosterRemoveButtons[pairIndex];
        // Placed before the action button, whose right edge is worked out from this one's width
        // with a 6 px gap.
        placeRightAligned (remove, left + 504, y, 28);
        placeRightAligned (*rosterActionButtons[pairIndex], left + 498 - remove.getWidth(), y, 28);
        ++pairIndex;
    }
}

void PairPopover::mouseDown (const juce::MouseEvent& event)
{
    // Converts the position to the popover's own coordinates, the ones panelBounds() uses, in case
    // the event was reported relative to another component.
    const auto at = event.getEventRelativeTo (this).getPosition();
    if (panelBounds().contains (at))
        return;
    if (onDismiss)
        onDismiss();
}

} // namespace gantrook::rewrite::shell
