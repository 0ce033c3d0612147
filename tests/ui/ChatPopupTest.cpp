/*
 * Exercises the chat popup from its layout and chip rules up to mouse and key input. The first
 * tests call the free functions that measure bubbles, place rows from the bottom upwards, clamp
 * scrolling and pick a chip's subtitle, buttons and colours. The later ones drive a ChatPopup
 * inside a PopupRig, whose callbacks write each report as text, so a test acts, calls take and
 * compares what was said and in what order. Timed behaviour runs on a held clock, which the test
 * advances before it ticks the popup.
 */
#include "Utf8Text.h"
#include "GuiFixture.h"
#include "PixelMatch.h"

#include <ui/panels/chat/ChatColours.h>
#include <ui/panels/chat/ChatPopup.h>
#include <ui/tokens/Palette.h>
#include <ui/widgets/Fonts.h>

#include <gtest/gtest.h>

#include <set>

using namespace gantrook::rewrite;
using shell::ChatMessage;
using shell::ChatPopup;
using shell::FileChipState;
using shell::SharedFile;
namespace chatpopup = shell::chatpopup;
namespace filechip = shell::filechip;

namespace
{
using gui_test::vantrope;

// The popup is placed from the right and bottom edges, so the tests write positions as offsets
// from these two: a box at editorWidth - 316, editorHeight - 484 starts at 384, 76.
constexpr int editorWidth = 700, editorHeight = 560;
const juce::Rectangle<int> editorArea { 0, 0, editorWidth, editorHeight };

using test_text::utf8;

// The defaults give a delivered line without a bar, which is the plainest row; a bar and a failure
// each add height to it.
ChatMessage textMessage (const juce::String& text, int bar = -1, int failure = ChatMessage::deliveredOrPending)
{
    ChatMessage m;
    m.text = text;
    m.bar = bar;
    m.failure = failure;
    return m;
}

SharedFile fileRow (int id, FileChipState state, bool mine = false, std::int64_t size = 5400000)
{
    SharedFile row;
    row.id = id;
    row.mine = mine;
    row.sharer = mine ? "" : "Ben";
    row.colour = mine ? -1 : 1;
    row.fileName = "take-" + juce::String (id) + ".wav";
    row.size = size;
    // Set from the same argument as the row's own flag, so the two cannot disagree whatever state
    // is passed in.
    state.mine = mine;
    row.state = state;
    return row;
}

FileChipState complete()
{
    FileChipState s;
    s.partsPresent = s.partsTotal = 10;
    s.complete = true;
    return s;
}

FileChipState failedCheck()
{
    // A failed check starts from a complete chip: all the parts are there, and the flag alone is
    // what takes saving away.
    auto s = complete();
    s.failedVerification = true;
    return s;
}

/** The popup over a patch of editor, open, recording what it reports. */
struct PopupRig
{
    // The callbacks capture this, so a rig has to stay where it was built; the tests keep it as a
    // local and refer to its popup. Reports go into one list, so take also shows the order between
    // different callbacks, as in "closed, unread 4".
    PopupRig()
    {
        popup.setPalette (&vantrope());
        popup.setBounds (editorArea);
        popup.onSend = [this] (const juce::String& text, int bar) { heard.add ("send " + text + " @" + juce::String (bar)); };
        popup.onRevealBar = [this] (int bar, int peer) { heard.add ("reveal bar " + juce::String (bar) + " peer " + juce::String (peer)); };
        popup.onOpenChanged = [this] (bool open) { heard.add (open ? "opened" : "closed"); };
        popup.onUnreadChanged = [this] (int unread) { heard.add ("unread " + juce::String (unread)); };
        popup.onMarkersChanged = [this] { heard.add ("markers"); };
        popup.onAttachFile = [this] { heard.add ("attach"); };
        popup.onFilesDropped = [this] (const juce::StringArray& files) { heard.add ("dropped " + files.joinIntoString ("+")); };
        popup.onChipDragOut = [this] (int id) { heard.add ("drag " + juce::String (id)); };
        popup.onChipSave = [this] (int id) { heard.add ("save " + juce::String (id)); };
        popup.onChipRetry = [this] (int id) { heard.add ("retry " + juce::String (id)); };
        popup.onChipDiscard = [this] (int id) { heard.add ("discard " + juce::String (id)); };
        popup.onRestoreShared = [this] { heard.add ("restore"); };
    }

    juce::String take()
    {
        // Clears what it returns, so an expectation covers just what was reported since the
        // previous take. Setup steps often end with a take whose result is dropped, to keep their
        // own reports out.
        auto text = heard.joinIntoString (", ");
        heard.clear();
        return text;
    }

    // Looks the row up afresh, because scrolling and added or removed messages move it. The
    // reference points into rows, which the next call overwrites, so a row needed for longer has
    // to be copied.
    const chatpopup::RowPlacement& rowOf (int fileId)
    {
        rows = popup.visibleRows();
        for (const auto& row : rows)
            if (row.message->isFile && row.message->fileId == fileId)
                return row;
        ADD_FAILURE() << "file " << fileId << " is not visible";
        return rows.front();
    }

    ChatPopup popup;
    juce::StringArray heard;
    std::vector<chatpopup::RowPlacement> rows;
};

juce::Point<float> centreOf (juce::Rectangle<int> area) { return area.getCentre().toFloat(); }

/** Types a line into the focused input and presses Return; the input reports Return through a
    posted message, which is delivered before this returns. */
void typeAndReturn (gui_test::TestWindow& window, juce::TextEditor& input, const juce::String& text)
{
    input.grabKeyboardFocus();
    input.setText (text);
    window.key (juce::KeyPress (juce::KeyPress::returnKey));
    // With true the call returns false on an empty queue instead of waiting for another message,
    // and that ends the loop.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

int distance (juce::Colour a, juce::Colour b)
{
    // Adds up the channel differences, from 0 for equal colours to 765 between black and white;
    // alpha is not counted. The channels are widened to int before the subtraction, so a negative
    // difference reaches abs intact.
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

/** The colour of the strongest ink in an area: the pixel farthest from the background. */
juce::Colour inkIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    // Starts at the background, so an area with nothing drawn in it gives the background back.
    // Glyph edges are blended, and the farthest pixel is the one nearest to the pure ink colour.
    juce::Colour ink = background;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (distance (image.getPixelAt (x, y), background) > distance (ink, background))
                ink = image.getPixelAt (x, y);
    return ink;
}
} // namespace

TEST (ChatPopupLayout, RowHeightsFollowTheLinesTheirBubblesWrapTo)
{
    const auto longText = juce::String ("the chorus needs another take before anyone bounces the stems tonight, ") + "and the bass is late";
    struct Case
    {
        ChatMessage message;
        int lines, height;
    };
    const Case cases[] = {
        { textMessage ("hi"), 1, 53 },
        { textMessage ("hi", 4), 1, 74 },
        { textMessage ("hi", -1, ChatMessage::noHubReachable), 1, 70 },
        { textMessage ("hi", 0, ChatMessage::tooManyAtOnce), 1, 91 },
        { textMessage (""), 1, 53 },
        { textMessage ("first\nsecond"), 2, 70 },
        { textMessage (longText), 3, 24 + 3 * 17 + 12 },
        { textMessage (longText, 2, ChatMessage::tooManyAtOnce), 3, 45 + 3 * 17 + 12 + 17 },
    };
    for (const auto& c : cases)
    {
        const auto bubble = chatpopup::bubbleFor (c.message);
        EXPECT_EQ (bubble.lines, c.lines) << c.message.text;
        EXPECT_EQ (chatpopup::rowHeight (c.message), c.height) << c.message.text;
    }

    // Widths: a short line hugs its text, a wrapped one fills the 195 px wrap width, and a failure
    // line never lets its bubble be narrower than itself.
    const auto ok = chatpopup::bubbleFor (textMessage ("ok"));
    EXPECT_EQ (ok.wrapWidth, 195);
    EXPECT_EQ (ok.width, widgets::textWidth (chatpopup::textFont(), "ok") + 20);
    EXPECT_EQ (chatpopup::bubbleFor (textMessage (longText)).width, 215);
    const auto failure = chatpopup::failureLineText (ChatMessage::tooManyAtOnce);
    EXPECT_EQ (failure, "Not sent - too many messages at once");
    const auto failed = chatpopup::bubbleFor (textMessage ("ok", -1, ChatMessage::tooManyAtOnce));
    EXPECT_EQ (failed.width, widgets::textWidth (chatpopup::captionFont(), failure) + 20);
    EXPECT_EQ (failed.failureLine, failure);

    ChatMessage file;
    file.isFile = true;
    // The 70 is made up of 14 above the chip, 46 for the chip and 10 below it.
    EXPECT_EQ (chatpopup::rowHeight (file), 70);
}

TEST (ChatPopupLayout, RowsStackUpFromTheListBottomOwnOnTheRightOthersOnTheLeft)
{
    shell::ChatMessageList list;
    list.addPeerMessage ("Ana", 0, "hello", 7, 1, 1);
    list.addOwnMessage ("hi Ana", -1, 2, ChatMessage::deliveredOrPending);
    list.addFileMessage ("You", -1, 5, "mix.wav", 100);
    list.addFileMessage ("Ben", 1, 6, "bass.wav", 100);
    std::map<int, FileChipState> chips { { 5, complete() }, { 6, failedCheck() } };

    const auto w = editorWidth, h = editorHeight;
    const auto rows = chatpopup::visibleRows (list.messages(), chips, w, h, 0);
    ASSERT_EQ (rows.size(), 4u);

    const auto& bens = rows[0]; // newest first
    // With h = 560 the newest row ends at 418 and, being a file row of 70, starts at 348. The next
    // older row ends where this one starts.
    EXPECT_EQ (bens.bottom, h - 142);
    EXPECT_EQ (bens.chip, juce::Rectangle<int> (w - 304, bens.top + 14, 237, 46));
    // Buttons are laid out from the right and end 229 px into the 237 px chip, 8 short of its
    // edge. The wide second button takes 58, then come a gap of 5 and 42 for the first. Their 20
    // px of height leaves 13 above and below within the chip.
    EXPECT_EQ (bens.secondButton, juce::Rectangle<int> (w - 304 + 229 - 58, bens.top + 27, 58, 20));
    EXPECT_EQ (bens.firstButton, juce::Rectangle<int> (w - 304 + 229 - 58 - 5 - 42, bens.top + 27, 42, 20));
    const auto& mine = rows[1];
    EXPECT_EQ (mine.bottom, bens.top);
    // Own chips and own bubbles share a right edge: 435 + 237 = 672, and 396 + 276 = 672.
    EXPECT_EQ (mine.chip.getX(), w - 265);
    EXPECT_EQ (mine.secondButton, juce::Rectangle<int> (w - 265 + 229 - 22, mine.top + 27, 22, 20));
    EXPECT_TRUE (mine.firstButton.isEmpty());
    const auto& own = rows[2];
    EXPECT_EQ (own.bubble.getRight(), w - 304 + 276);
    EXPECT_EQ (own.bubble.getY(), own.top + 14);
    const auto& anas = rows[3];
    EXPECT_EQ (anas.bubble.getX(), w - 304);
    // The bar chip takes 21 px above the bubble, which therefore starts at 35 instead of 14. Bars
    // are stored from zero and shown from one, so bar 7 reads "bar 8".
    EXPECT_EQ (anas.bubble.getY(), anas.top + 35);
    EXPECT_EQ (anas.barChip, juce::Rectangle<int> (w - 304, anas.top + 14, widgets::textWidth (chatpopup::captionFont(), "bar 8") + 28, 18));

    // Rows pushed below the list are skipped; the walk ends at the first row wholly above it.
    EXPECT_TRUE (chatpopup::visibleRows (list.messages(), chips, w, h, 5000).empty());
    // Scrolling moves the rows down. At 100 the newest would start at 348 + 100 = 448 and is left
    // out; at 77 it starts at 425 and is still placed.
    const auto partly = chatpopup::visibleRows (list.messages(), chips, w, h, 100);
    ASSERT_EQ (partly.size(), 3u);
    EXPECT_EQ (partly.front().message->fileId, 5) << "the newest starts below the list";
    const auto justIn = chatpopup::visibleRows (list.messages(), chips, w, h, 77);
    EXPECT_EQ (justIn.front().message->fileId, 6) << "its top 1 px above the list's lower edge";
}

TEST (ChatPopupLayout, ScrollingStaysBetweenTheNewestAndTheOldestLineAndRevealsLiftTheLine)
{
    shell::ChatMessageList list;
    EXPECT_EQ (chatpopup::clampScroll (40, list.messages()), 0) << "nothing to scroll";
    for (int i = 0; i < 10; ++i)
        list.addPeerMessage ("Ana", 0, "line " + juce::String (i), -1, (std::uint64_t) i + 1, 1);
    const auto content = chatpopup::contentHeight (list.messages());
    EXPECT_EQ (content, 10 * 53);
    // The list shows 298 px at a time, so 530 px of content can scroll by at most 530 - 298 = 232.
    EXPECT_EQ (chatpopup::clampScroll (10000, list.messages()), content - 298);
    EXPECT_EQ (chatpopup::clampScroll (-5, list.messages()), 0);

    EXPECT_EQ (chatpopup::revealOffset (list.messages(), 10), 0) << "the newest line needs no scrolling";
    EXPECT_EQ (chatpopup::revealOffset (list.messages(), 5), 6 * 53 - 157);
    EXPECT_EQ (chatpopup::revealOffset (list.messages(), 1), content - 298) << "held to the oldest line";
    EXPECT_FALSE (chatpopup::revealOffset (list.messages(), 77).has_value());
}

TEST (ChatFileChips, SizesAndSubtitlesFollowTheFirstMatchingRule)
{
    struct Size
    {
        std::int64_t bytes;
        const char* text;
    };
    // KB are cut off and MB are rounded to one decimal: one byte below a megabyte reads 1023 KB,
    // while one byte below a gigabyte reads 1024.0 MB. The unit is chosen from the byte count,
    // before any rounding.
    const Size sizes[] = { { 0, "0 B" },           { 1023, "1023 B" },         { 1024, "1 KB" },
                           { 1048575, "1023 KB" }, { 1048576, "1.0 MB" },      { 5400000, "5.1 MB" },
                           { 1073741823, "1024.0 MB" }, { 1073741824, "1.00 GB" }, { 268435456, "256.0 MB" } };
    for (const auto& s : sizes)
        EXPECT_EQ (filechip::sizeText (s.bytes), s.text) << s.bytes;

    auto receiving = FileChipState();
    receiving.partsPresent = 3;
    receiving.partsTotal = 8;
    auto noParts = FileChipState();
    auto busy = failedCheck();
    busy.failedVerification = false;
    busy.busy = true;
    auto ready = complete();
    auto dragOut = complete();
    dragOut.hasLocalCopy = true;
    auto ownState = [] (int upload, bool localCopy = false)
    {
        auto s = complete();
        s.mine = true;
        s.uploadState = upload;
        s.uploadDone = 62;
        s.uploadTotal = 100;
        s.hasLocalCopy = localCopy;
        return s;
    };
    auto sharedWithHub = complete();
    sharedWithHub.sharedWithHub = true;
    // A total of 0 has to read as 0% even with 62 done, where a plain percentage would divide by
    // zero.
    auto zeroTotal = ownState (FileChipState::uploading);
    zeroTotal.uploadTotal = 0;

    struct Case
    {
        const FileChipState* state;
        bool armed;
        const char* suffix;
    };
    const auto own0 = ownState (0), own1 = ownState (1), own2 = ownState (2), own2Local = ownState (2, true), own3 = ownState (3),
               own4 = ownState (4), own9 = ownState (9), failed = failedCheck();
    // The overlaps show the order of the rules: no state gives the size alone even when armed, a
    // failed check outweighs the armed prompt, and a complete chip that is busy reads as
    // preparing. An upload state without a rule of its own, here 9, falls through to the ready
    // text. Percentages are cut off, so 3 of 8 parts, which is 37.5, shows as 37. The table keeps
    // pointers, so each state needs a named variable.
    const Case cases[] = {
        { nullptr, true, "" },
        { &ready, true, " \xc2\xb7 click \xc3\x97 again to discard" },
        { &sharedWithHub, true, " \xc2\xb7 click \xc3\x97 again to stop sharing for everyone" },
        { &failed, true, " \xc2\xb7 failed verification \xc2\xb7 retry or discard" },
        { &failed, false, " \xc2\xb7 failed verification \xc2\xb7 retry or discard" },
        { &busy, false, " \xc2\xb7 preparing\xe2\x80\xa6" },
        { &own0, false, " \xc2\xb7 waiting for hub" },
        { &own1, false, " \xc2\xb7 sharing 62%" },
        { &zeroTotal, false, " \xc2\xb7 sharing 0%" },
        { &own2, false, " \xc2\xb7 shared \xc2\xb7 click to save" },
        { &own2Local, false, " \xc2\xb7 shared \xc2\xb7 drag out" },
        { &own3, false, " \xc2\xb7 not shared \xc2\xb7 click to retry" },
        { &own4, false, " \xc2\xb7 no longer shared \xc2\xb7 click to share again" },
        { &own9, false, " \xc2\xb7 ready \xc2\xb7 click to save" },
        { &ready, false, " \xc2\xb7 ready \xc2\xb7 click to save" },
        { &dragOut, false, " \xc2\xb7 drag out \xc2\xb7 click to save" },
        { &receiving, false, " \xc2\xb7 receiving 37%" },
        { &noParts, false, " \xc2\xb7 receiving 0%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (filechip::subtitle (2048, c.state, c.armed), "2 KB" + utf8 (c.suffix)) << c.suffix;
}

TEST (ChatFileChips, ButtonsAndClicksFollowTheChipState)
{
    auto busyFailed = failedCheck();
    busyFailed.busy = true;
    auto incomplete = FileChipState();
    incomplete.partsTotal = 3;
    auto ownWaiting = complete();
    ownWaiting.mine = true;
    auto ownShared = ownWaiting;
    ownShared.uploadState = FileChipState::shared;
    auto ownFailed = failedCheck();
    ownFailed.mine = true;
    const auto ready = complete(), failed = failedCheck();

    struct Case
    {
        const char* name;
        const FileChipState* state;
        bool retry, second, wide, saves;
        filechip::BodyClick click;
    };
    using Click = filechip::BodyClick;
    // Busy outranks a failed check, so such a chip offers no buttons while work is under way. A
    // failed one can be retried or discarded but not saved. An own file waiting for the Hub could
    // be saved, yet a click on its body retries the sharing; once it is shared, the same click
    // saves.
    const Case cases[] = {
        { "no state", nullptr, false, false, false, false, Click::nothing },
        { "busy and failed", &busyFailed, false, false, false, false, Click::nothing },
        { "failed", &failed, true, true, true, false, Click::nothing },
        { "ready", &ready, false, true, false, true, Click::save },
        { "incomplete", &incomplete, false, true, false, false, Click::nothing },
        { "own, waiting for the hub", &ownWaiting, false, true, false, true, Click::retry },
        { "own, shared", &ownShared, false, true, false, true, Click::save },
        { "own, failed", &ownFailed, true, true, true, false, Click::nothing },
    };
    for (const auto& c : cases)
    {
        const auto buttons = filechip::buttonsFor (c.state);
        EXPECT_EQ (buttons.retry, c.retry) << c.name;
        EXPECT_EQ (buttons.second, c.second) << c.name;
        EXPECT_EQ (buttons.wideSecond, c.wide) << c.name;
        EXPECT_EQ (filechip::canSave (c.state), c.saves) << c.name;
        EXPECT_EQ (filechip::bodyClick (c.state), c.click) << c.name;
    }
    // The narrow button keeps its cross when armed, so there the subtitle has to ask for the
    // second click; the wide one changes its own text.
    EXPECT_EQ (filechip::secondButtonCaption ({ false, true, false }, true), utf8 ("\xc3\x97"));
    EXPECT_EQ (filechip::secondButtonCaption ({ true, true, true }, false), "Discard");
    EXPECT_EQ (filechip::secondButtonCaption ({ true, true, true }, true), "Confirm");
}

TEST (ChatColours, SendersKeepOneOfTheSixLaterColoursAndFilesFallBackToTheirSlot)
{
    std::set<int> seen;
    // The factor 0x10001 repeats the key above its lowest 16 bits, and 199 such keys are enough to
    // reach all six colours.
    for (std::uint64_t key = 1; key < 200; ++key)
    {
        const auto colour = shell::senderColourIndex (key * 0x10001);
        EXPECT_GE (colour, 6);
        EXPECT_LE (colour, 11);
        EXPECT_EQ (colour, shell::senderColourIndex (key * 0x10001));
        seen.insert (colour);
    }
    EXPECT_EQ (seen.size(), 6u) << "every one of the six is used";
    EXPECT_EQ (shell::senderColourIndex ((1ull << 40) + 7), shell::senderColourIndex ((1ull << 40) + 7));

    EXPECT_EQ (shell::sharedFileColourIndex (true, 99, 2), -1);
    EXPECT_EQ (shell::sharedFileColourIndex (false, 99, 2), shell::senderColourIndex (99));
    EXPECT_EQ (shell::sharedFileColourIndex (false, 0, 3), 2);
    // Without a sender key the colour is the slot less one. Slot 0 would give -1, which marks an
    // own file, so it is held at 0.
    EXPECT_EQ (shell::sharedFileColourIndex (false, 0, 0), 0);

    EXPECT_EQ (shell::authorPaletteIndex (true, 4), tokens::colour::textMuted);
    EXPECT_EQ (shell::authorPaletteIndex (false, -1), tokens::colour::accent);
    EXPECT_EQ (shell::authorPaletteIndex (false, 3), tokens::colour::firstLane + 3);
    EXPECT_EQ (shell::authorPaletteIndex (false, 40), tokens::colour::firstLane + 11);
}

TEST (ChatPopup, TakesThePointerOnlyInsideItsOpenBox)
{
    PopupRig rig;
    auto& popup = rig.popup;
    const auto box = popup.frame().box;
    EXPECT_EQ (box, juce::Rectangle<int> (editorWidth - 316, editorHeight - 484, 300, 400));
    EXPECT_FALSE (popup.hitTest (box.getCentreX(), box.getCentreY())) << "closed: the editor gets every click";
    EXPECT_FALSE (popup.inputEditor().isVisible());

    popup.setOpen (true);
    EXPECT_EQ (rig.take(), "opened, unread 0");
    EXPECT_TRUE (popup.inputEditor().isVisible());
    EXPECT_EQ (popup.inputEditor().getBounds(), juce::Rectangle<int> (editorWidth - 304, editorHeight - 124, 202, 30));
    EXPECT_TRUE (popup.hitTest (box.getX(), box.getY()));
    EXPECT_TRUE (popup.hitTest (box.getRight() - 1, box.getBottom() - 1));
    // The right and bottom edges are exclusive, as in juce::Rectangle: with x 384 and width 300,
    // 683 is inside and 684 belongs to the editor.
    EXPECT_FALSE (popup.hitTest (box.getRight(), box.getCentreY()));
    EXPECT_FALSE (popup.hitTest (box.getX() - 1, box.getCentreY()));
    EXPECT_FALSE (popup.hitTest (box.getCentreX(), box.getBottom()));

    const auto openImage = gui_test::render (popup);
    EXPECT_TRUE (gui_test::coloursNear (openImage.getPixelAt (box.getX() + 230, box.getY() + 18), vantrope()[tokens::colour::surface]));
    popup.setOpen (false);
    const auto closedImage = gui_test::render (popup);
    EXPECT_EQ (closedImage.getPixelAt (box.getX() + 230, box.getY() + 18), juce::Colour()) << "a closed popup draws nothing";
}

TEST (ChatPopup, ReturnSendsTheTrimmedLineAndAnArmedPinGivesItTheCurrentBarFromZero)
{
    PopupRig rig;
    auto& popup = rig.popup;
    gui_test::TestWindow window (popup, editorArea);
    window.click (centreOf (popup.frame().closeControl)); // closed: nothing there to click
    popup.setOpen (true);
    rig.take();

    auto& input = popup.inputEditor();
    typeAndReturn (window, input, "   ");
    EXPECT_EQ (rig.take(), "") << "blank lines are not sent";

    typeAndReturn (window, input, "  bounce it  ");
    EXPECT_EQ (rig.take(), "send bounce it @-1");
    EXPECT_TRUE (input.isEmpty());
    EXPECT_EQ (popup.messages().size(), 0u) << "the editor adds the line once the log has it";

    // A bar before 0 is sent as 0, because negative bars mean no bar and the line would lose its
    // pin.
    popup.getCurrentBar = [] { return -3; };
    window.click (centreOf (popup.frame().pin));
    EXPECT_TRUE (popup.isPinArmed());
    EXPECT_TRUE (popup.isTimerRunning()) << "the pin strip follows the playhead";
    typeAndReturn (window, input, "pinned");
    EXPECT_EQ (rig.take(), "send pinned @0");
    EXPECT_FALSE (popup.isPinArmed());
    EXPECT_FALSE (popup.isTimerRunning());

    popup.getCurrentBar = [] { return 16; };
    // The pin toggles, and sending a line uses it up, so it has to be clicked again for the next
    // one: on, off, and on once more below.
    window.click (centreOf (popup.frame().pin));
    window.click (centreOf (popup.frame().pin));
    EXPECT_FALSE (popup.isPinArmed()) << "pin again cancels";
    window.click (centreOf (popup.frame().pin));
    typeAndReturn (window, input, "at sixteen");
    EXPECT_EQ (rig.take(), "send at sixteen @16");

    popup.addOwnMessage ("at sixteen", 16, 9, ChatMessage::deliveredOrPending);
    EXPECT_EQ (rig.take(), "markers");
    popup.addPeerMessage ("Ana", 0, "no bar", -4, 10, 1);
    EXPECT_EQ (rig.take(), "") << "only lines with a bar move the markers";
    EXPECT_EQ (popup.messages().back().bar, -1);

    // The bar chip takes the listener to the bar of the line.
    popup.addPeerMessage ("Ben", 1, "here", 3, 11, 2);
    rig.take();
    const auto rows = popup.visibleRows();
    window.click (centreOf (rows.front().barChip));
    EXPECT_EQ (rig.take(), "reveal bar 3 peer 2");
}

TEST (ChatPopup, HeaderAndInputRowControls)
{
    PopupRig rig;
    auto& popup = rig.popup;
    gui_test::TestWindow window (popup, editorArea);
    popup.setOpen (true);
    rig.take();
    // The frame has a place for Restore even while it is not offered, so the same point can be
    // clicked before and after setRestorableCount.
    const auto f = popup.frame();

    window.click (centreOf (f.attach));
    EXPECT_EQ (rig.take(), "attach");
    popup.setHubReachable (false);
    window.click (centreOf (f.attach));
    EXPECT_EQ (rig.take(), "") << "no Hub, no sharing";

    window.click (centreOf (f.restoreButton));
    EXPECT_EQ (rig.take(), "") << "no Restore without discarded files";
    popup.setRestorableCount (2);
    window.click (centreOf (f.restoreButton));
    EXPECT_EQ (rig.take(), "restore");

    // The popup reports the sum of both counts: 3 + 0, then 3 + 1 = 4. The -2 counts as 0, which
    // leaves the sum at 3, so nothing is said.
    popup.setUnreadChat (3);
    popup.setUnreadFiles (-2);
    popup.setUnreadFiles (1);
    popup.setUnreadChat (3);
    EXPECT_EQ (rig.take(), "unread 3, unread 4") << "only changes are reported, negatives count as 0";

    window.moveTo (centreOf (f.closeControl));
    EXPECT_EQ (popup.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    window.click (centreOf (f.closeControl));
    EXPECT_FALSE (popup.isOpen());
    EXPECT_EQ (rig.take(), "closed, unread 4");
}

TEST (ChatPopup, TheSecondClickOnTheCrossWithinFourSecondsDiscards)
{
    gui_test::HeldUiClock clock;
    PopupRig rig;
    auto& popup = rig.popup;
    gui_test::TestWindow window (popup, editorArea);
    popup.setOpen (true);
    auto shared = complete();
    shared.sharedWithHub = true;
    popup.setSharedFiles ({ fileRow (7, complete()), fileRow (8, failedCheck()), fileRow (9, shared) }, 1);
    rig.take();

    // The point can be reused below because a discard is only reported: the row stays in place
    // until setSharedFiles leaves its file out.
    const auto cross = centreOf (rig.rowOf (7).secondButton);
    window.click (cross);
    EXPECT_EQ (popup.armedFile(), 7);
    EXPECT_EQ (rig.take(), "");
    EXPECT_TRUE (filechip::subtitle (5400000, &popup.fileChips().at (7), true).endsWith (utf8 ("click \xc3\x97 again to discard")));
    const auto& p = vantrope();
    // The drawn cross has blended edges, so the test asks which of two colours its strongest ink
    // is nearer to instead of comparing for equality.
    const auto armedInk = inkIn (gui_test::render (popup), rig.rowOf (7).secondButton, p[tokens::colour::raisedBackground]);
    EXPECT_LT (distance (armedInk, p[tokens::colour::danger]), distance (armedInk, p[tokens::colour::textMuted]))
        << "the armed cross is drawn in the danger colour";
    const auto restingInk = inkIn (gui_test::render (popup), rig.rowOf (9).secondButton, p[tokens::colour::raisedBackground]);
    EXPECT_LT (distance (restingInk, p[tokens::colour::textMuted]), distance (restingInk, p[tokens::colour::danger]));

    clock.advance (3999);
    popup.timerCallback();
    EXPECT_EQ (popup.armedFile(), 7) << "still within its four seconds";
    window.click (cross);
    EXPECT_EQ (rig.take(), "discard 7");
    EXPECT_EQ (popup.armedFile(), 0);

    // Waiting longer than four seconds returns the chip to normal; the next click arms again.
    window.click (cross);
    clock.advance (4001);
    // One tick is enough: it drops the arming and, with nothing else to time, stops the timer. The
    // four seconds count from the latest arming and not from the first.
    EXPECT_EQ (gui_test::tickUntilStopped (popup), 1);
    EXPECT_EQ (popup.armedFile(), 0);
    window.click (cross);
    EXPECT_EQ (popup.armedFile(), 7);
    EXPECT_EQ (rig.take(), "");

    // A click anywhere else in the popup disarms it; so does closing.
    window.click (centreOf (popup.frame().title));
    EXPECT_EQ (popup.armedFile(), 0);
    window.click (cross);
    popup.setOpen (false);
    EXPECT_EQ (popup.armedFile(), 0);
    popup.setOpen (true);
    rig.take();

    // A chip that failed verification has "Retry" and a wide button that reads "Discard" and
    // then "Confirm"; the confirmation still needs the second click.
    const auto failed = rig.rowOf (8);
    EXPECT_TRUE (failed.buttons.wideSecond);
    window.click (centreOf (failed.secondButton));
    EXPECT_EQ (popup.armedFile(), 8);
    EXPECT_EQ (filechip::secondButtonCaption (failed.buttons, true), "Confirm");
    window.click (centreOf (rig.rowOf (8).secondButton));
    EXPECT_EQ (rig.take(), "discard 8");
    window.click (centreOf (rig.rowOf (8).firstButton));
    EXPECT_EQ (rig.take(), "retry 8");

    // A press that slides off the button before release does nothing.
    const auto other = centreOf (rig.rowOf (9).secondButton);
    window.moveTo (other);
    window.press (other);
    window.release (other + juce::Point<float> (0.0f, 9.0f));
    EXPECT_EQ (popup.armedFile(), 0);
    EXPECT_EQ (rig.take(), "");
}

TEST (ChatPopup, AChipIsSavedOrRetriedByAClickAndDraggedOutByAPressThatMoves)
{
    PopupRig rig;
    auto& popup = rig.popup;
    gui_test::TestWindow window (popup, editorArea);
    popup.setOpen (true);
    auto ownWaiting = FileChipState();
    auto receiving = FileChipState();
    receiving.partsTotal = 4;
    popup.setSharedFiles ({ fileRow (1, complete()), fileRow (2, ownWaiting, true), fileRow (3, receiving) }, 1);
    rig.take();

    // A point 20 px in from the chip's corner is clear of the buttons, which begin 124 px in at
    // the earliest (229 - 58 - 5 - 42).
    const auto body = [&] (int id) { return rig.rowOf (id).chip.toFloat().getTopLeft() + juce::Point<float> (20.0f, 20.0f); };
    window.click (body (1));
    window.click (body (2));
    window.click (body (3));
    EXPECT_EQ (rig.take(), "save 1, retry 2") << "an incomplete chip has nothing to save yet";

    const auto from = body (1);
    window.moveTo (from);
    window.press (from);
    // A press while the button is already down moves the pointer as a drag. After 5 px it can
    // still become a click; from 8 px on it is a drag out, reported once however far it goes, and
    // the release no longer counts as a click.
    window.press (from + juce::Point<float> (5.0f, 0.0f));
    EXPECT_EQ (rig.take(), "") << "not yet 8 px";
    window.press (from + juce::Point<float> (8.0f, 0.0f));
    window.press (from + juce::Point<float> (30.0f, 0.0f));
    window.release (from + juce::Point<float> (30.0f, 0.0f));
    EXPECT_EQ (rig.take(), "drag 1") << "once, and no save on release";
}

TEST (ChatPopup, TheWheelScrollsTowardsOlderLinesWithinTheList)
{
    PopupRig rig;
    auto& popup = rig.popup;
    gui_test::TestWindow window (popup, editorArea);
    popup.setOpen (true);
    for (int i = 0; i < 12; ++i)
        popup.addPeerMessage ("Ana", 0, "line " + juce::String (i), -1, (std::uint64_t) i + 1, 1);
    const auto list = centreOf (popup.frame().list);

    window.wheel (list, 0.125f);
    EXPECT_EQ (popup.scrollPosition(), 12);
    window.wheel (list, -1.0f);
    EXPECT_EQ (popup.scrollPosition(), 0) << "never below the newest line";
    window.wheel (list, 50.0f);
    EXPECT_EQ (popup.scrollPosition(), 12 * 53 - 298) << "never past the oldest";
    window.wheel (centreOf (popup.frame().title), -1.0f);
    EXPECT_EQ (popup.scrollPosition(), 12 * 53 - 298) << "the header does not scroll the list";
    popup.addPeerMessage ("Ana", 0, "newer", -1, 13, 1);
    // The thirteenth row raises the limit to 13 * 53 - 298 = 391, so 338 is still in range and is
    // left alone.
    EXPECT_EQ (popup.scrollPosition(), 12 * 53 - 298) << "a peer's line leaves the reader where they are";
    popup.addOwnMessage ("mine", -1, 14, ChatMessage::deliveredOrPending);
    EXPECT_EQ (popup.scrollPosition(), 0) << "an own line brings the newest into view";
}

TEST (ChatPopup, RevealOpensScrollsAndHighlightsUntilTheFirstTickAfter1400ms)
{
    gui_test::HeldUiClock clock;
    PopupRig rig;
    auto& popup = rig.popup;
    // Each line has a bar here, so its row is 74 px high instead of 53.
    for (int i = 0; i < 12; ++i)
        popup.addPeerMessage ("Ana", 0, "line " + juce::String (i), i, (std::uint64_t) i + 1, 1);
    rig.take();

    popup.revealMessage (999);
    EXPECT_FALSE (popup.isOpen()) << "an unknown id changes nothing";
    EXPECT_EQ (rig.take(), "");

    const auto id = popup.messages()[4].id;
    popup.revealMessage (id);
    EXPECT_TRUE (popup.isOpen());
    EXPECT_EQ (popup.revealedMessage(), id);
    // Index 4 is the fifth of twelve, so 8 rows reach from it to the newest: 8 * 74 - 157 = 435,
    // below the limit of 12 * 74 - 298 = 590. The row's top then lies at 560 - 142 - 157 = 261.
    EXPECT_EQ (popup.scrollPosition(), 8 * 74 - 157);
    const auto rows = popup.visibleRows();
    const auto revealed = std::find_if (rows.begin(), rows.end(), [id] (const auto& row) { return row.message->id == id; });
    ASSERT_NE (revealed, rows.end());
    EXPECT_EQ (revealed->top, editorHeight - 142 - 157);

    // The highlight ends once more than 1400 ms have passed, so a tick at exactly 1400 keeps it.
    // The tick 250 ms later ends it and, with nothing left to time, stops the timer.
    clock.advance (1400);
    popup.timerCallback();
    EXPECT_EQ (popup.revealedMessage(), id) << "lasts the whole 1400 ms";
    clock.advance (250);
    popup.timerCallback();
    EXPECT_EQ (popup.revealedMessage(), 0u);
    EXPECT_FALSE (popup.isTimerRunning());

    popup.revealMessage (id);
    popup.setOpen (false);
    EXPECT_EQ (popup.revealedMessage(), 0u) << "closing ends the highlight";
    EXPECT_EQ (popup.scrollPosition(), 0);
}

TEST (ChatPopup, SharedFilesAddUpdateAndRemoveTheirMessages)
{
    gui_test::HeldUiClock clock;
    PopupRig rig;
    auto& popup = rig.popup;
    popup.setOpen (true);
    rig.take();

    auto ben = fileRow (3, FileChipState());
    ben.colour = 14;
    // setSharedFiles takes the whole current list and not a change: new ids add a message, known
    // ones update their chip, and ids left out are removed. The second argument is the load
    // generation, which tells a removal within one load from a reload.
    popup.setSharedFiles ({ fileRow (2, complete(), true), ben }, 1);
    ASSERT_EQ (popup.messages().size(), 2u);
    EXPECT_EQ (popup.messages()[0].author, "You");
    EXPECT_EQ (popup.messages()[0].colourIndex, -1);
    EXPECT_EQ (popup.messages()[1].author, "Ben");
    EXPECT_EQ (popup.messages()[1].colourIndex, 11);
    EXPECT_EQ (rig.take(), "unread 0") << "the editor hears of new files";

    ben.state.partsPresent = 1;
    popup.setSharedFiles ({ fileRow (2, complete(), true), ben }, 1);
    EXPECT_EQ (popup.fileChips().at (3).partsPresent, 1);
    EXPECT_EQ (popup.messages().size(), 2u) << "a changed file keeps its one message";
    EXPECT_EQ (rig.take(), "");

    // A file that leaves takes its message, its arming and its highlight with it; without a new
    // load generation that is no reload.
    popup.armFile (3);
    popup.revealMessage (popup.messages()[1].id);
    popup.setSharedFiles ({ fileRow (2, complete(), true) }, 1);
    EXPECT_EQ (popup.messages().size(), 1u);
    EXPECT_EQ (popup.fileChips().count (3), 0u);
    EXPECT_EQ (popup.armedFile(), 0);
    EXPECT_EQ (popup.revealedMessage(), 0u);

    // A reload that removes files says so once.
    popup.setSharedFiles ({ fileRow (2, complete(), true), fileRow (4, FileChipState()) }, 1);
    // Generation 2 drops file 2 and so adds the notice. The repeat has the same generation, and
    // generation 3 removes nothing, so neither adds another.
    popup.setSharedFiles ({ fileRow (4, FileChipState()) }, 2);
    popup.setSharedFiles ({ fileRow (4, FileChipState()) }, 2);
    popup.setSharedFiles ({ fileRow (4, FileChipState()) }, 3);
    auto reloads = 0;
    for (const auto& m : popup.messages())
        reloads += m.text == "Project reloaded. The shared files below are the ones this project contains." ? 1 : 0;
    EXPECT_EQ (reloads, 1) << "a new generation that removed nothing is no news";
    EXPECT_TRUE (popup.messages().back().isSystem);

    popup.setSharedFiles ({}, 3);
    EXPECT_TRUE (popup.fileChips().empty());
}

TEST (ChatPopup, DropsReachTheEditorOnlyInsideTheOpenBox)
{
    PopupRig rig;
    auto& popup = rig.popup;
    const auto box = popup.frame().box;
    const juce::StringArray files { "/tmp/a.wav", "/tmp/b.wav" };
    // Interest depends on the list alone, so a closed popup still says yes; whether it is open and
    // the pointer is inside the box is checked on enter, move and drop.
    EXPECT_TRUE (popup.isInterestedInFileDrag (files));
    EXPECT_FALSE (popup.isInterestedInFileDrag ({}));

    popup.fileDragEnter (files, box.getCentreX(), box.getCentreY());
    EXPECT_FALSE (popup.isDropTargetShown());
    popup.filesDropped (files, box.getCentreX(), box.getCentreY());
    EXPECT_EQ (rig.take(), "") << "closed: ignored";

    popup.setOpen (true);
    rig.take();
    popup.fileDragMove (files, box.getCentreX(), box.getCentreY());
    EXPECT_TRUE (popup.isDropTargetShown());
    const auto image = gui_test::render (popup);
    EXPECT_TRUE (gui_test::coloursNear (image.getPixelAt (box.getX() + 1, box.getCentreY()), vantrope()[tokens::colour::accent], 24))
        << "the box is ringed in the accent";
    popup.fileDragMove (files, box.getX() - 5, box.getCentreY());
    EXPECT_FALSE (popup.isDropTargetShown());
    popup.filesDropped (files, box.getX() - 5, box.getCentreY());
    EXPECT_EQ (rig.take(), "") << "outside the box: ignored";

    popup.fileDragEnter (files, box.getCentreX(), box.getCentreY());
    popup.filesDropped (files, box.getCentreX(), box.getCentreY());
    // The drop itself has to clear the ring, as no exit call comes between it and this check.
    EXPECT_FALSE (popup.isDropTargetShown());
    EXPECT_EQ (rig.take(), "dropped /tmp/a.wav+/tmp/b.wav") << "the whole list; the editor takes one";
}
