#pragma once

#include "ChatFileChips.h"
#include "ChatMessageList.h"

#include <juce_graphics/juce_graphics.h>

#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace gantrook::rewrite::shell
{
namespace chatpopup
{
inline constexpr int boxWidth = 300;
inline constexpr int boxHeight = 400;
inline constexpr int rowWidth = 276;
/** How much of the list's content shows at once: the list less its top and bottom margins. */
inline constexpr int visibleContentHeight = 298;
inline constexpr int lineStep = 17;
inline constexpr int firstBaselineInBubble = 18;
inline constexpr int fileRowHeight = 70;
/** A reveal puts the top of the line this far above the lower edge of the list's content. */
inline constexpr int revealLift = 157;
inline constexpr juce::uint32 revealLifetimeMs = 1400;
inline constexpr int timerPeriodMs = 250;
inline constexpr int maxInputLength = 200;

/** Where everything of the popup lies in an editor area of width w and height h: the box keeps
    to the lower right corner, above the footer. */
struct Frame
{
    juce::Rectangle<int> box, title, closeControl, restoreButton, headerDivider;
    juce::Rectangle<int> list, listClip, inputDivider, input, attach, pin, pinStrip;
};
Frame frameFor (int w, int h);

juce::Font textFont();    // 14.56 px: lines, the input, the pin strip
juce::Font captionFont(); // 13.44 px: names, chips, failure lines

/** "Not sent - no hub is reachable", "Not sent - too many messages at once", or empty when sent. */
juce::String failureLineText (int failure);

/** A text line's bubble: its size and the width its words wrap at. */
struct Bubble
{
    int width = 0, height = 0, wrapWidth = 0, lines = 1;
    juce::String failureLine;
};
Bubble bubbleFor (const ChatMessage& message);

/** The words of a line laid out as its bubble shows them: wrapped at the bubble's wrap width, the
    first baseline at the given point, one line every 17 px. */
juce::GlyphArrangement bubbleText (const juce::String& text, juce::Point<float> firstBaseline, int wrapWidth);

int rowHeight (const ChatMessage& message);
int contentHeight (const std::deque<ChatMessage>& messages);
/** The scroll offset (upwards from the newest line) held between 0 and the oldest line. */
int clampScroll (int offset, const std::deque<ChatMessage>& messages);
/** The offset that shows the message with that id 157 px above the list's lower content edge;
    none when no message has that id. */
std::optional<int> revealOffset (const std::deque<ChatMessage>& messages, std::uint64_t id);

/** "bar " and the bar counted from 1. */
juce::String barChipLabel (int bar);

/** Lines other than notices without a lane colour are the user's own, drawn on the right. */
bool isOwn (const ChatMessage& message);

/** A message's place in the list as it is drawn and clicked; empty rectangles for parts it lacks. */
struct RowPlacement
{
    const ChatMessage* message = nullptr;
    int top = 0, bottom = 0;
    juce::Rectangle<int> author, barChip, bubble, failureLine, chip, firstButton, secondButton;
    Bubble shape;
    filechip::Buttons buttons;
};

/** The rows that reach into the list, newest first. */
std::vector<RowPlacement> visibleRows (const std::deque<ChatMessage>& messages, const std::map<int, FileChipState>& chips, int w,
                                       int h, int scrollOffset);
} // namespace chatpopup

} // namespace gantrook::rewrite::shell
