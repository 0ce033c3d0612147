/*
 * Shows and edits one lane's sync settings on a card placed near an anchor. The editor passes a
 * record through openAt() and later updateFacts(); both copy it to the shared state, refresh the
 * controls, lay them out and repaint. Toggles and offset steps change that copy first and then
 * report through callbacks, while the four action buttons report the slot and close the popover.
 * Card and offset button positions are computed from the anchor and current size on each use, so
 * painting and press handling agree.
 */
#include "PeerSyncPopover.h"

#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell
{
namespace
{
// The true minus sign is a single character, so paintOffsetRow() gives it the larger one-character
// font, as it does the plus.
const juce::String minusLabel = juce::String::charToString ((juce::juce_wchar) 0x2212);

void setUpButton (widgets::GKButton& button, int variant, const juce::String& caption)
{
    button.setVariant (variant);
    button.setSizeVariant (widgets::GKButton::small);
    button.setText (caption);
}

void placeAtIdealWidth (widgets::GKButton& button, int x, int y)
{
    button.setBounds (x, y, button.getIdealWidth(), 26);
}
} // namespace

bool PeerSyncPopover::LaneFacts::operator== (const LaneFacts& other) const
{
    // updateFacts() drops a record that compares equal, so a field added to LaneFacts must be
    // compared here too, or a change in that field alone would not reach the screen.
    return slot == other.slot && peerName == other.peerName && colourIndex == other.colourIndex && sendOn == other.sendOn
        && receiveOn == other.receiveOn && offsetBeats == other.offsetBeats && offline == other.offline
        && reconnectable == other.reconnectable && linkOpen == other.linkOpen && note == other.note
        && sessionBytes == other.sessionBytes && cloudUsedBytes == other.cloudUsedBytes && cloudQuotaBytes == other.cloudQuotaBytes;
}

PeerSyncPopover::PeerSyncPopover()
{
    send.onToggle = [this] (bool on)
    {
        // The copy is updated before the callback runs, so facts() already returns the new state
        // inside it.
        shown.sendOn = on;
        if (onSendChanged)
            onSendChanged (shown.slot, on);
    };
    receive.onToggle = [this] (bool on)
    {
        shown.receiveOn = on;
        if (onReceiveChanged)
            onReceiveChanged (shown.slot, on);
    };

    setUpButton (reconnect, widgets::GKButton::ghost, "Reconnect");
    // Ending the link and removing the lane cannot be undone from here: they act on release over
    // the button, so a slip can still be dragged away.
    setUpButton (end, widgets::GKButton::danger, "End with peer");
    setUpButton (resync, widgets::GKButton::ghost, "Resync");
    setUpButton (remove, widgets::GKButton::danger, "Remove lane");
    // The lambdas look up the callback members at click time, so the owner can assign them after
    // construction.
    reconnect.onClick = [this] { act (onReconnect); };
    end.onClick = [this] { act (onEndWithPeer); };
    resync.onClick = [this] { act (onResync); };
    remove.onClick = [this] { act (onRemoveLane); };

    for (auto* child : std::initializer_list<juce::Component*> { &send, &receive, &reconnect, &end })
        addAndMakeVisible (child);
    // These two share one place on the card and start hidden; refreshControls() shows the one that
    // fits the lane's state.
    addChildComponent (resync);
    addChildComponent (remove);
    setVisible (false);
}

juce::Rectangle<int> PeerSyncPopover::cardBounds() const
{
    // Pure arithmetic on the anchor and the component's size, so a resize moves the card without
    // any stored rectangle to update.
    return peersync::cardBounds (anchor, getWidth(), getHeight());
}

juce::Rectangle<int> PeerSyncPopover::resetBounds() const
{
    const auto card = cardBounds();
    const auto rw = widgets::textWidth (widgets::monoFont (12.32f), "reset") + 10;
    // The right edge stays 12 px inside the 252 px card and the width follows the text. The minus
    // and plus buttons are placed from this left edge, so they move along with it.
    return { card.getX() + 240 - rw, card.getY() + 107, rw, 20 };
}

juce::Rectangle<int> PeerSyncPopover::minusBounds() const
{
    const auto reset = resetBounds();
    // With reset starting at x = 200, minus covers 150 to 170 and plus 174 to 194, which leaves
    // gaps of 4 and 6 px.
    return { reset.getX() - 50, reset.getY(), 20, 20 };
}

juce::Rectangle<int> PeerSyncPopover::plusBounds() const
{
    const auto reset = resetBounds();
    return { reset.getX() - 26, reset.getY(), 20, 20 };
}

juce::String PeerSyncPopover::statusLine() const
{
    // A note from the editor wins over both connection texts.
    if (shown.note.isNotEmpty())
        return shown.note;
    return shown.offline ? "This lane is offline" : "Already connected";
}

void PeerSyncPopover::openAt (juce::Point<int> newAnchor, const LaneFacts& facts)
{
    anchor = newAnchor;
    shown = facts;
    // Captions are set before the layout, which reads the buttons' ideal widths. The layout has to
    // be done here because resized() skips it while the popover is hidden.
    refreshControls();
    setVisible (true);
    layoutChildren();
    repaint();
}

void PeerSyncPopover::updateFacts (const LaneFacts& facts)
{
    // The slot identifies the lane, so a popover open on slot 2 ignores a record for slot 3.
    // Skipping equal records spares a repaint on each editor refresh.
    if (! isVisible() || facts.slot != shown.slot || facts == shown)
        return;
    // The whole record is replaced, including toggles and offset changed here, so the editor's
    // values win over the local ones.
    shown = facts;
    refreshControls();
    layoutChildren();
    repaint();
}

void PeerSyncPopover::refreshControls()
{
    send.setText ("Send to " + shown.peerName);
    send.setOn (shown.sendOn);
    receive.setText ("Receive from " + shown.peerName);
    receive.setOn (shown.receiveOn);

    // Offline, the first button becomes active and offers a new invitation if the peer can't be
    // reconnected, ending the link is disabled, and removing the lane takes the place of resync.
    // Online, the first button is disabled and resync is enabled just while the link is open.
    if (shown.offline)
    {
        reconnect.setText (shown.reconnectable ? "Reconnect" : "Re-invite");
        reconnect.setEnabled (true);
        end.setEnabled (false);
        resync.setVisible (false);
        remove.setVisible (true);
    }
    else
    {
        reconnect.setText ("Reconnect");
        reconnect.setEnabled (false);
        end.setEnabled (true);
        resync.setVisible (true);
        resync.setEnabled (shown.linkOpen);
        remove.setVisible (false);
    }
}

void PeerSyncPopover::layoutChildren()
{
    const auto card = cardBounds();
    const auto x = card.getX() + 12, y = card.getY();
    send.setBounds (x, y + 40, send.getIdealWidth(), 26);
    receive.setBounds (x, y + 72, receive.getIdealWidth(), 26);
    placeAtIdealWidth (reconnect, x, y + 136);
    // Placed from the first button's right edge, since that button's caption changes between
    // "Reconnect" and "Re-invite".
    placeAtIdealWidth (end, reconnect.getRight() + 8, y + 136);
    // Must pick the same button that refreshControls() made visible, as the other one keeps its
    // old bounds.
    placeAtIdealWidth (shown.offline ? remove : resync, x, y + 170);
}

void PeerSyncPopover::resized()
{
    // While hidden there is nothing to place; openAt() lays the children out for the current size.
    if (isVisible())
        layoutChildren();
}

void PeerSyncPopover::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    send.setPalette (newPalette);
    receive.setPalette (newPalette);
    // The hidden button gets the palette too, as a later record can bring it into view.
    for (auto* button : { &reconnect, &end, &resync, &remove })
        button->setPalette (newPalette);
}

// Takes -1 or 1 for a step of one bar and 0 for a reset, then reports the new offset in beats. The
// callback also runs when the value was already at its limit or at zero.
void PeerSyncPopover::stepOffset (int stepBars)
{
    shown.offsetBeats = peersync::steppedOffsetBeats (shown.offsetBeats, stepBars);
    const auto card = cardBounds();
    // Covers the label, the value and the three buttons, which sit between 106 and 128 px below
    // the card's top; the rest of the card doesn't depend on the offset.
    repaint (juce::Rectangle<int> (card.getX() + 8, card.getY() + 102, 236, 30).getIntersection (getLocalBounds()));
    if (onOffsetChanged)
        onOffsetChanged (shown.slot, shown.offsetBeats);
}

// Reports the slot first and closes afterwards, so the popover is still open during the callback
// and must outlive it. It closes even when no callback is set.
void PeerSyncPopover::act (const std::function<void (int)>& callback)
{
    if (callback)
        callback (shown.slot);
    close();
}

void PeerSyncPopover::close()
{
    // Hidden before the callback, so the owner already finds the popover closed.
    setVisible (false);
    if (onClosed)
        onClosed();
}

void PeerSyncPopover::mouseDown (const juce::MouseEvent& event)
{
    const auto at = event.getPosition();
    // The three offset buttons are painted areas rather than child components, so their presses
    // are sorted out here and act at once. A press elsewhere on the card falls through without
    // effect.
    if (minusBounds().contains (at))
        stepOffset (-1);
    else if (plusBounds().contains (at))
        stepOffset (1);
    else if (resetBounds().contains (at))
        stepOffset (0);
    else if (! cardBounds().contains (at))
        close();
}

void PeerSyncPopover::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    // Black at 64 of 255, about a quarter opaque, dims the editor behind the card.
    g.fillAll (juce::Colour (0x40000000));

    const auto card = cardBounds();
    const auto bx = card.getX(), by = card.getY();
    g.setColour (p[tokens::colour::surface]);
    g.fillRoundedRectangle (card.toFloat(), 7.0f);
    g.setColour (p[tokens::colour::border]);
    // Moving the outline in by half a pixel puts its 1 px stroke exactly on the card's outermost
    // pixels: 251 by 291 inside 252 by 292.
    g.drawRoundedRectangle ((float) bx + 0.5f, (float) by + 0.5f, 251.0f, 291.0f, 7.0f, 1.0f);

    // An index outside the lane colours is clamped to the nearest one, so the palette lookup stays
    // within the lane entries.
    const auto laneColour = p[tokens::colour::firstLane + juce::jlimit (0, tokens::laneColourCount - 1, shown.colourIndex)];
    const juce::Rectangle<int> badge (bx + 12, by + 14, 16, 16);
    g.setColour (laneColour.withAlpha ((juce::uint8) 33));
    g.fillEllipse (badge.toFloat());
    g.setColour (laneColour);
    g.setFont (widgets::sansFont (11.2f, true));
    g.drawText (shown.peerName.substring (0, 2).toUpperCase(), badge, juce::Justification::centred, false);

    g.setColour (p[tokens::colour::textPrimary]);
    g.setFont (widgets::sansFont (14.56f, true));
    g.drawText ("Sync with " + shown.peerName, bx + 32, by + 12, 208, 20, juce::Justification::centredLeft, true);

    paintOffsetRow (g, card);

    g.setColour (p[tokens::colour::textMuted]);
    g.setFont (widgets::sansFont (13.44f));
    g.drawText (statusLine(), bx + 12, by + 204, 228, 16, juce::Justification::centredLeft, true);

    g.setColour (p[tokens::colour::border]);
    g.fillRect (bx + 12, by + 228, 228, 1);

    paintCloudUse (g, card);
}

// Reads the palette without a check; paint() has already returned if there is none.
void PeerSyncPopover::paintOffsetRow (juce::Graphics& g, juce::Rectangle<int> card) const
{
    const auto& p = *palette;
    const auto valueFont = widgets::monoFont (12.32f);
    const auto value = peersync::offsetText (shown.offsetBeats);
    // The value is measured in the font it is drawn with, so the row split leaves it the room it
    // needs.
    const auto row = peersync::offsetRow (card, minusBounds().getX(), widgets::textWidth (valueFont, value));
    g.setColour (p[tokens::colour::textMuted]);
    g.setFont (widgets::sansFont (13.44f));
    g.drawText ("Timeline offset", row.label, juce::Justification::centredLeft, true);
    g.setColour (p[tokens::colour::textSecondary]);
    g.setFont (valueFont);
    g.drawText (value, row.value, juce::Justification::centredLeft, true);

    const auto reset = resetBounds();

    const std::pair<juce::Rectangle<int>, juce::String> buttons[] = { { minusBounds(), minusLabel }, { plusBounds(), "+" }, { reset, "reset" } };
    for (const auto& [area, label] : buttons)
    {
        g.setColour (p[tokens::colour::border]);
        g.drawRoundedRectangle (area.toFloat().reduced (0.5f), 4.0f, 1.0f);
        g.setColour (p[tokens::colour::textSecondary]);
        g.setFont (widgets::sansFont (label.length() == 1 ? 13.44f : 12.32f));
        g.drawText (label, area, juce::Justification::centred, false);
    }
}

void PeerSyncPopover::paintCloudUse (juce::Graphics& g, juce::Rectangle<int> card) const
{
    const auto& p = *palette;
    const auto bx = card.getX(), by = card.getY();
    const auto cloudColour = p[tokens::colour::warning];

    const auto tagFont = widgets::sansFont (11.2f, true);
    // The tag is as wide as its text plus 5 px on each side, and the session text after it gets
    // what remains up to 12 px from the card's right edge.
    const auto tw = widgets::textWidth (tagFont, "CLOUD") + 10;
    g.setColour (cloudColour.withAlpha ((juce::uint8) 36));
    g.fillRoundedRectangle ((float) bx + 12.0f, (float) by + 238.0f, (float) tw, 14.0f, 3.0f);
    g.setColour (cloudColour);
    g.drawRoundedRectangle ((float) bx + 12.5f, (float) by + 238.5f, (float) tw - 1.0f, 13.0f, 3.0f, 1.0f);
    g.setFont (tagFont);
    g.drawText ("CLOUD", bx + 12, by + 238, tw, 14, juce::Justification::centred, false);

    const auto body = widgets::sansFont (13.44f);
    g.setColour (p[tokens::colour::textSecondary]);
    g.setFont (body);
    g.drawText (formatByteSize (shown.sessionBytes) + " in this session", bx + 12 + tw + 8, by + 237, 220 - tw, 16,
                juce::Justification::centredLeft, true);

    // Without a quota there is no share to show, so the bar and percentage are left out; the
    // session size above appears either way.
    if (shown.cloudQuotaBytes < 1)
    {
        g.setColour (p[tokens::colour::textMuted]);
        g.drawText ("Cloud not set up", bx + 12, by + 266, 228, 14, juce::Justification::centredLeft, true);
        return;
    }
    g.setColour (p[tokens::colour::border]);
    g.fillRoundedRectangle ((float) bx + 12.0f, (float) by + 257.0f, 228.0f, 6.0f, 3.0f);
    const auto ratio = peersync::quotaRatio (shown.cloudUsedBytes, shown.cloudQuotaBytes);
    if (ratio > 0.0)
    {
        g.setColour (cloudColour);
        // Six pixels is the bar's height, so even a tiny share keeps its round ends: 1% of 228 px
        // would be 2.28 px and is drawn as 6. Zero use draws no fill.
        g.fillRoundedRectangle ((float) bx + 12.0f, (float) by + 257.0f, (float) juce::jmax (ratio * 228.0, 6.0), 6.0f, 3.0f);
    }
    g.setColour (cloudColour);
    g.setFont (widgets::monoFont (12.32f));
    g.drawText (formatByteSize (shown.cloudUsedBytes) + " of " + formatByteSize (shown.cloudQuotaBytes) + juce::String::fromUTF8 (" \xc2\xb7 ")
                    + juce::String (peersync::quotaPercent (shown.cloudUsedBytes, shown.cloudQuotaBytes)) + "%",
                bx + 12, by + 266, 228, 14, juce::Justification::centredLeft, true);
}

} // namespace gantrook::rewrite::shell
