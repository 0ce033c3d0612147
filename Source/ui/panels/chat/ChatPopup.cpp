/*
 * Runs the chat box that floats over the editor: it stores messages and file chips, turns mouse
 * and drag input into callbacks, and repaints its own area. Data comes in through the add and set
 * methods, and user actions go out through the on... callbacks, each of which may be unset. Layout
 * is worked out on demand from the list, the chips, the size and the scroll offset, so presses and
 * hovers test current positions. One timer expires the reveal highlight and the armed discard, and
 * code that changes what it serves must call applyTimerRule afterwards.
 */
#include "ChatPopup.h"

#include <ui/shell/SharedUiClock.h>

#include <algorithm>
#include <set>

namespace gantrook::rewrite::shell
{
namespace
{
// The two thresholds meet without a gap: a release 7 px away is still a click, and from 8 px on
// the gesture is a drag.
constexpr int dragOutDistance = 8;
constexpr int clickSlack = 7;
constexpr float wheelStep = 96.0f;
} // namespace

ChatPopup::ChatPopup()
{
    setWantsKeyboardFocus (false);
    input.setMultiLine (false);
    input.setInputRestrictions (chatpopup::maxInputLength);
    input.setTextToShowWhenEmpty (juce::String::fromUTF8 ("Message\xe2\x80\xa6"), juce::Colour (0xff808080));
    input.setWantsKeyboardFocus (true);
    input.setFont (chatpopup::textFont());
    input.onReturnKey = [this] { send(); };
    // Added hidden; setOpen is what shows the input.
    addChildComponent (input);

    pinIcon = juce::Drawable::parseSVGPath ("M12 21 C9.2 18.2 6 14.4 6 11 a6 6 0 0 1 12 0 C18 14.4 14.8 18.2 12 21 Z");
    pinIcon.addEllipse (10.0f, 9.0f, 4.0f, 4.0f);
    clipIcon = juce::Drawable::parseSVGPath ("M7 6 V15 a5 5 0 0 0 10 0 V6 a3 3 0 0 0 -6 0 V15 a1.5 1.5 0 0 0 3 0 V8");
}

ChatPopup::~ChatPopup()
{
    // Stops ticks before the members that timerCallback reads are destroyed.
    stopTimer();
}

void ChatPopup::setOpen (bool shouldBeOpen)
{
    open = shouldBeOpen;
    if (! open)
    {
        // Closing drops the highlight, the arming and a held button. An armed pin is kept, and
        // applyTimerRule starts the timer for it again on reopening.
        revealedId = 0;
        armed.arm (0, sharedUiClockMs());
        clearPress();
        stopTimer();
        scrollOffset = 0;
        setDropHover (false);
    }
    else
    {
        applyTimerRule();
    }
    input.setVisible (open);
    if (onOpenChanged)
        onOpenChanged (open);
    if (onUnreadChanged)
        onUnreadChanged (unreadTotal());
    resized();
    repaintBox();
}

void ChatPopup::revealMessage (std::uint64_t id)
{
    // An id that has no offset, such as one already trimmed from the list, leaves the popup as it
    // is, without opening it.
    const auto offset = chatpopup::revealOffset (list.messages(), id);
    if (! offset)
        return;
    if (! open)
        setOpen (true);
    // Set after setOpen and followed by applyTimerRule, since the highlight goes away only if the
    // timer is running to check its deadline.
    revealedId = id;
    revealDeadline = sharedUiClockMs() + chatpopup::revealLifetimeMs;
    scrollOffset = *offset;
    applyTimerRule();
    repaintBox();
}

void ChatPopup::addOwnMessage (const juce::String& text, int bar, std::uint64_t sequence, int sendFailure)
{
    list.addOwnMessage (text, bar, sequence, sendFailure);
    // Sending resets the scroll, while a peer's message leaves the reader's offset alone.
    scrollOffset = 0;
    markerAdded (bar);
    repaintBox();
}

void ChatPopup::addPeerMessage (const juce::String& author, int colourIndex, const juce::String& text, int bar,
                                std::uint64_t sequence, int peerIndex)
{
    list.addPeerMessage (author, colourIndex, text, bar, sequence, peerIndex);
    markerAdded (bar);
    repaintBox();
}

void ChatPopup::postSystemLine (const juce::String& text)
{
    list.addSystemMessage (text);
    repaintBox();
}

void ChatPopup::markerAdded (int bar)
{
    // Only pinned lines have a marker; an unpinned one arrives with a negative bar.
    if (bar >= 0 && onMarkersChanged)
        onMarkersChanged();
}

void ChatPopup::setUnreadChat (int count)
{
    const auto stored = juce::jmax (count, 0);
    if (stored == unreadChat)
        return;
    unreadChat = stored;
    reportUnread();
}

void ChatPopup::setUnreadFiles (int count)
{
    const auto stored = juce::jmax (count, 0);
    if (stored == unreadFiles)
        return;
    unreadFiles = stored;
    reportUnread();
}

void ChatPopup::reportUnread()
{
    if (onUnreadChanged)
        onUnreadChanged (unreadTotal());
}

void ChatPopup::setHubReachable (bool reachable)
{
    if (reachable == hubReachable)
        return;
    hubReachable = reachable;
    // The attach button stops reacting without a Hub, and the pointer may not move to refresh its
    // hover, so it is cleared here.
    if (! hubReachable)
        attachHover = false;
    repaintBox();
}

void ChatPopup::setRestorableCount (int count)
{
    const auto stored = juce::jmax (count, 0);
    if (stored == restorableCount)
        return;
    restorableCount = stored;
    if (restorableCount == 0)
        restoreHover = false;
    repaintBox();
}

// Treats the rows as the complete set of shared files: new ones are announced, known ones get
// their state refreshed, and any chip without a row is removed. Leaving a file out of the rows
// therefore deletes it from the chat.
void ChatPopup::setSharedFiles (const std::vector<SharedFile>& rows, std::uint64_t newLoadGeneration)
{
    const auto previousGeneration = loadGeneration;
    loadGeneration = newLoadGeneration;
    bool added = false, changed = false;

    std::set<int> present;
    for (const auto& row : rows)
    {
        present.insert (row.id);
        const auto shown = std::any_of (list.messages().begin(), list.messages().end(),
                                        [&row] (const ChatMessage& m) { return m.isFile && m.fileId == row.id; });
        // A file whose message was trimmed is not shown either, but addFileMessage then returns 0,
        // so it isn't counted as new.
        if (! shown && list.addFileMessage (row.mine ? juce::String ("You") : row.sharer, row.mine ? -1 : row.colour, row.id,
                                            row.fileName, (std::uint64_t) juce::jmax<std::int64_t> (row.size, 0))
                           != 0)
            added = true;

        // Creates a default chip for a new id. If the row's state equals that default, nothing
        // counts as changed, and it is the added flag that triggers the repaint.
        auto& chip = chips[row.id];
        if (chip != row.state)
        {
            chip = row.state;
            changed = true;
        }
    }

    // Collected first because forgetFile erases from chips, which must not happen while this loop
    // walks it.
    std::vector<int> gone;
    for (const auto& [id, chip] : chips)
        if (present.count (id) == 0)
            gone.push_back (id);
    for (const auto id : gone)
        forgetFile (id);
    if (! gone.empty())
        changed = true;

    // Needs both a new load generation and lost files, so a reload that keeps them all adds no
    // line.
    if (newLoadGeneration != previousGeneration && ! gone.empty())
        list.addSystemMessage ("Project reloaded. The shared files below are the ones this project contains.");

    if (added)
        reportUnread();
    if (! added && ! changed)
        return;
    // Removed messages may have left the offset beyond the end of the shorter list.
    scrollOffset = chatpopup::clampScroll (scrollOffset, list.messages());
    repaintBox();
}

// Clears every reference to the file before its data goes. The reveal check reads the message
// list, so it has to come before removeFileMessages.
void ChatPopup::forgetFile (int fileId)
{
    if (armed.isArmed (fileId))
        armFile (0);
    if (pressKind != Press::none && pressFileId == fileId)
        clearPress();
    if (pressedChip == fileId)
    {
        pressedChip = 0;
        pressedChipDragged = false;
    }
    if (revealedId != 0)
        for (const auto& m : list.messages())
            if (m.id == revealedId && m.isFile && m.fileId == fileId)
                revealedId = 0;
    list.removeFileMessages (fileId);
    chips.erase (fileId);
}

void ChatPopup::armFile (int fileId)
{
    if (! armed.arm (fileId, sharedUiClockMs()))
        return;
    applyTimerRule();
    repaintBox();
}

// Hands the text over without adding it to the list; the line appears when addOwnMessage is
// called. The input and the pin are reset before the callback, so a pin covers one message.
void ChatPopup::send()
{
    const auto text = input.getText().trim();
    if (text.isEmpty())
        return;
    input.clear();

    auto bar = -1;
    if (pinArmed)
    {
        pinArmed = false;
        // A pinned line gets at least bar 0, even without a bar source, because a negative value
        // would mean unpinned.
        bar = juce::jmax (getCurrentBar ? getCurrentBar() : 0, 0);
    }
    applyTimerRule();
    if (onSend)
        onSend (text, bar);
    repaintBox();
}

// Starts the timer only when it is idle, since starting a running one would restart its countdown.
// The pin counts only while the popup is open.
void ChatPopup::applyTimerRule()
{
    const auto needed = revealedId != 0 || (pinArmed && open) || armed.fileId() != 0;
    if (! needed)
        stopTimer();
    else if (! isTimerRunning())
        startTimer (chatpopup::timerPeriodMs);
}

void ChatPopup::timerCallback()
{
    const auto now = sharedUiClockMs();
    if (revealedId != 0 && hasPassed (now, revealDeadline))
        revealedId = 0;
    // Expiry comes before applyTimerRule, so the tick that ends the last reason also stops the
    // timer.
    armed.lapse (now);
    applyTimerRule();
    repaintBox();
}

void ChatPopup::repaintBox()
{
    // The popup spans the editor; repainting all of it would redraw every panel beneath. The
    // margin takes in the box's shadow, which falls 10 px low.
    repaint (frame().box.expanded (32).withTrimmedBottom (-10));
}

void ChatPopup::clearPress()
{
    pressKind = Press::none;
    pressFileId = 0;
}

// Null when the file has no chip; filechip::bodyClick turns that into no action.
const FileChipState* ChatPopup::chipFor (int fileId) const
{
    const auto found = chips.find (fileId);
    return found == chips.end() ? nullptr : &found->second;
}

std::vector<chatpopup::RowPlacement> ChatPopup::visibleRows() const
{
    return chatpopup::visibleRows (list.messages(), chips, getWidth(), getHeight(), scrollOffset);
}

void ChatPopup::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    // Without a palette the input keeps its previous colours.
    if (newPalette == nullptr)
        return;
    const auto& p = *newPalette;
    input.setColour (juce::TextEditor::backgroundColourId, p[tokens::colour::windowBackground]);
    input.setColour (juce::TextEditor::textColourId, p[tokens::colour::textPrimary]);
    input.setColour (juce::TextEditor::outlineColourId, p[tokens::colour::borderStrong]);
    input.setColour (juce::TextEditor::focusedOutlineColourId, p[tokens::colour::accent]);
    input.setColour (juce::TextEditor::highlightColourId, p[tokens::colour::accent].withAlpha ((juce::uint8) 0x4c));
    input.setColour (juce::CaretComponent::caretColourId, p[tokens::colour::accentBright]);
    // Text already in the editor keeps the font and colour it was entered with, so both are
    // applied again after a palette change.
    input.applyFontToAllText (chatpopup::textFont());
    input.applyColourToAllText (p[tokens::colour::textPrimary]);
}

void ChatPopup::resized()
{
    input.setBounds (frame().input);
}

bool ChatPopup::hitTest (int x, int y)
{
    // Returning false outside the box, or while closed, lets clicks through to the panels beneath.
    return open && frame().box.contains (x, y);
}

void ChatPopup::mouseDown (const juce::MouseEvent& event)
{
    if (! open)
        return;
    // A click that comes after the arming has run out is a first click again.
    armed.lapse (sharedUiClockMs());
    // Remembered before the disarm, so a press anywhere cancels a pending discard, yet pressInList
    // can put it back for a second button.
    const auto previouslyArmed = armed.fileId();
    armFile (0);

    const auto at = event.getPosition();
    const auto f = frame();
    if (f.closeControl.contains (at))
    {
        setOpen (false);
    }
    else if (restorableCount > 0 && f.restoreButton.contains (at))
    {
        if (onRestoreShared)
            onRestoreShared();
    }
    else if (f.pin.contains (at))
    {
        pinArmed = ! pinArmed;
        applyTimerRule();
        repaintBox();
    }
    else if (f.attach.contains (at))
    {
        if (hubReachable && onAttachFile)
            onAttachFile();
    }
    else
    {
        // Forgets a held button whose release never arrived, so it can't act on this gesture's
        // release.
        clearPress();
        if (f.list.contains (at))
            pressInList (at, previouslyArmed);
    }
}

// The bar chip acts on the press, while buttons and chip bodies are only noted here and act in
// mouseUp. The chip is tested last, so a button lying on it takes the press.
void ChatPopup::pressInList (juce::Point<int> at, int previouslyArmed)
{
    for (const auto& row : visibleRows())
    {
        const auto& m = *row.message;
        if (row.barChip.contains (at))
        {
            if (onRevealBar)
                onRevealBar (m.bar, m.slot);
            return;
        }
        if (row.firstButton.contains (at))
        {
            pressKind = Press::firstButton;
            pressFileId = m.fileId;
            return;
        }
        if (row.secondButton.contains (at))
        {
            pressKind = Press::secondButton;
            pressFileId = m.fileId;
            // Restores the arming so that mouseUp can tell a second click from a first. With file
            // 3 armed, a click on its own button discards it, while a click on file 7's button
            // finds 3 armed and arms 7 instead. Re-arming also starts a fresh lifetime, so the
            // arming can't run out between press and release.
            armFile (previouslyArmed);
            return;
        }
        if (row.chip.contains (at))
        {
            pressedChip = m.fileId;
            pressedChipDragged = false;
            return;
        }
    }
}

void ChatPopup::mouseDrag (const juce::MouseEvent& event)
{
    if (! open || pressedChip == 0 || pressedChipDragged || event.getDistanceFromDragStart() < dragOutDistance)
        return;
    // Set before the callback, so one press starts at most one drag, and mouseUp won't treat its
    // release as a click.
    pressedChipDragged = true;
    if (onChipDragOut)
        onChipDragOut (pressedChip);
}

void ChatPopup::mouseUp (const juce::MouseEvent& event)
{
    if (! open)
        return;
    const auto moved = event.getDistanceFromDragStart() > clickSlack;

    if (pressKind != Press::none)
    {
        const auto kind = pressKind;
        const auto fileId = pressFileId;
        // Copied and cleared before any callback runs, because a handler may call back into the
        // popup and change the press state.
        clearPress();
        // Moving away before the release calls the button off and disarms it too.
        if (moved)
        {
            armFile (0);
            return;
        }
        if (kind == Press::firstButton)
        {
            armFile (0);
            if (onChipRetry)
                onChipRetry (fileId);
            return;
        }
        if (! armed.isArmed (fileId))
        {
            armFile (fileId);
            return;
        }
        armFile (0);
        if (onChipDiscard)
            onChipDiscard (fileId);
        return;
    }

    const auto fileId = pressedChip;
    const auto dragged = pressedChipDragged;
    pressedChip = 0;
    pressedChipDragged = false;
    if (fileId == 0 || dragged || moved)
        return;
    // Judged by the chip's state at release, so a file that turned busy during the press does
    // nothing.
    switch (filechip::bodyClick (chipFor (fileId)))
    {
        case filechip::BodyClick::retry:
            if (onChipRetry)
                onChipRetry (fileId);
            break;
        case filechip::BodyClick::save:
            if (onChipSave)
                onChipSave (fileId);
            break;
        case filechip::BodyClick::nothing:
            break;
    }
}

// Tests the same four areas as pressInList, so the hand cursor shows where a press is taken; a new
// target has to be added to both.
bool ChatPopup::overPressable (juce::Point<int> at) const
{
    if (! frame().list.contains (at))
        return false;
    for (const auto& row : visibleRows())
        if (row.barChip.contains (at) || row.firstButton.contains (at) || row.secondButton.contains (at) || row.chip.contains (at))
            return true;
    return false;
}

void ChatPopup::mouseMove (const juce::MouseEvent& event)
{
    if (! open)
        return;
    const auto at = event.getPosition();
    const auto f = frame();
    const auto close = f.closeControl.contains (at);
    const auto pin = f.pin.contains (at);
    const auto attach = hubReachable && f.attach.contains (at);
    const auto restore = restorableCount > 0 && f.restoreButton.contains (at);
    // Only these four have a hover look, so moving between list rows changes the cursor without a
    // repaint.
    const auto changed = close != closeHover || pin != pinHover || attach != attachHover || restore != restoreHover;
    closeHover = close;
    pinHover = pin;
    attachHover = attach;
    restoreHover = restore;

    const auto pointing = close || pin || attach || restore || overPressable (at);
    setMouseCursor (pointing ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (changed)
        repaintBox();
}

void ChatPopup::mouseExit (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    const auto anySet = closeHover || pinHover || attachHover || restoreHover;
    closeHover = pinHover = attachHover = restoreHover = false;
    if (anySet)
        repaintBox();
}

void ChatPopup::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (! open || ! frame().list.contains (event.getPosition()))
        return;
    // A wheel delta of 0.25 moves the offset by 24. At either end the clamp returns the old value,
    // and the repaint is skipped.
    const auto next = chatpopup::clampScroll (scrollOffset + juce::roundToInt (wheel.deltaY * wheelStep), list.messages());
    if (next == scrollOffset)
        return;
    scrollOffset = next;
    repaintBox();
}

bool ChatPopup::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Accepts any files wherever they are, since no position is known yet; the box is checked on
    // enter, move and drop.
    return ! files.isEmpty();
}

void ChatPopup::fileDragEnter (const juce::StringArray&, int x, int y)
{
    setDropHover (open && frame().box.contains (x, y));
}

void ChatPopup::fileDragMove (const juce::StringArray&, int x, int y)
{
    setDropHover (open && frame().box.contains (x, y));
}

void ChatPopup::fileDragExit (const juce::StringArray&)
{
    setDropHover (false);
}

void ChatPopup::filesDropped (const juce::StringArray& files, int x, int y)
{
    // The highlight is cleared wherever the drop lands, and before the callback, which may take
    // over from here.
    dropHover = false;
    repaintBox();
    if (open && frame().box.contains (x, y) && onFilesDropped)
        onFilesDropped (files);
}

void ChatPopup::setDropHover (bool shown)
{
    // Drag moves arrive in a stream, so only a real change repaints.
    if (shown == dropHover)
        return;
    dropHover = shown;
    repaintBox();
}

} // namespace gantrook::rewrite::shell
