/*
 * Works out where the chat popup's parts and rows lie from the editor's size, the messages and the
 * scroll offset; it draws nothing and keeps no state. Rows are stacked upwards from the newest
 * message, and scrolling, revealing and placing all take a row's height from rowHeight, so they
 * agree on where it lies. bubbleFor measures a text with bubbleText, the layout the painter also
 * draws with. A change to a row's spacing has to reach both rowHeight and visibleRows, or rows
 * overlap and the scroll range no longer fits.
 */
#include "ChatPopupLayout.h"

#include <ui/widgets/Fonts.h>

#include <cmath>
#include <set>

namespace gantrook::rewrite::shell::chatpopup
{
namespace
{
constexpr int authorHeight = 12;
constexpr int bubbleGap = 14;        // from the row's top to its bubble or chip
constexpr int pinnedBubbleGap = 35;  // the same below a bar chip
constexpr int rowPadding = 10;       // below the bubble
// A bar chip starts 14 px below the row's top and is 18 high, which leaves 3 px before the bubble
// at 35.
constexpr int barChipHeight = 18;
constexpr int chipWidth = 237, chipHeight = 46;
constexpr int chipButtonsRightInset = 8; // buttons end at chip x + 229
constexpr int chipButtonsTop = 13;
constexpr int chipButtonHeight = 20;
constexpr int narrowSecondWidth = 22, wideSecondWidth = 58, retryWidth = 42, buttonGap = 5;
constexpr int bubblePadding = 20;    // ten each side
constexpr int bubbleVerticalPadding = 12;

// The newest row rests 8 px above the list's lower edge; with the same margin at the top, the 314
// px list shows 298 px of content.
int listBottomMargin (int h) { return h - 142; }
int listTop (int h) { return h - 448; }
int listBottom (int h) { return h - 134; }

// Capped at 256 px, so that a bubble widened by it, with 20 px of padding, still fits the 276 px
// row.
int failureLineWidth (const juce::String& line)
{
    return juce::jmin (widgets::textWidth (captionFont(), line), rowWidth - bubblePadding);
}
} // namespace

Frame frameFor (int w, int h)
{
    Frame f;
    f.box = { w - 316, h - 484, boxWidth, boxHeight };
    f.title = { w - 304, h - 484, 200, 36 };
    f.closeControl = { w - 48, h - 477, 24, 22 };
    f.restoreButton = { w - 144, h - 477, 90, 22 };
    f.headerDivider = { w - 316, h - 449, 300, 1 };
    f.list = { w - 316, listTop (h), 300, 314 };
    f.listClip = { w - 315, h - 447, 298, 312 };
    f.inputDivider = { w - 316, listBottom (h), 300, 1 };
    f.input = { w - 304, h - 124, 202, 30 };
    f.attach = { w - 94, h - 124, 30, 30 };
    f.pin = { w - 58, h - 124, 30, 30 };
    // Spans h - 158 to h - 138, so it lies over the bottom of the list and takes no room from it.
    f.pinStrip = { w - 308, h - 158, 284, 20 };
    return f;
}

juce::Font textFont()
{
    return widgets::sansFont (14.56f);
}

juce::Font captionFont()
{
    return widgets::sansFont (13.44f);
}

juce::String failureLineText (int failure)
{
    if (failure == ChatMessage::noHubReachable)
        return "Not sent - no hub is reachable";
    if (failure == ChatMessage::tooManyAtOnce)
        return "Not sent - too many messages at once";
    return {};
}

juce::GlyphArrangement bubbleText (const juce::String& text, juce::Point<float> firstBaseline, int wrapWidth)
{
    const auto font = textFont();
    juce::GlyphArrangement glyphs;
    // The extra leading is the line step less the font's own height, which keeps baselines 17 px
    // apart whatever that height is.
    glyphs.addJustifiedText (font, text, firstBaseline.x, firstBaseline.y, (float) wrapWidth, juce::Justification::left,
                             (float) lineStep - font.getHeight());
    return glyphs;
}

Bubble bubbleFor (const ChatMessage& message)
{
    Bubble b;
    b.failureLine = failureLineText (message.failure);
    const auto f = b.failureLine.isEmpty() ? 0 : failureLineWidth (b.failureLine);
    // floor (0.78 * 276) is 215, and less 20 of padding the words wrap at 195; a wider failure
    // line raises this so that they fill the widened bubble.
    b.wrapWidth = juce::jmax ((int) std::floor (0.78 * rowWidth) - bubblePadding, f);

    const auto glyphs = bubbleText (message.text, {}, b.wrapWidth);
    std::set<float> baselines;
    // Glyphs of one line share a baseline, so the distinct baselines give the number of lines
    // after wrapping. A text without glyphs still counts as one line.
    for (const auto& glyph : glyphs)
        baselines.insert (glyph.getBaselineY());
    b.lines = juce::jmax (1, (int) baselines.size());

    const auto laidOutWidth = (int) std::ceil (glyphs.getBoundingBox (0, -1, false).getWidth());
    b.width = juce::jmax (juce::jmin (laidOutWidth, b.wrapWidth), f) + bubblePadding;
    // One line gives 17 + 12 = 29 px, and a failure line makes that 46.
    b.height = b.lines * lineStep + bubbleVerticalPadding + (b.failureLine.isEmpty() ? 0 : lineStep);
    return b;
}

int rowHeight (const ChatMessage& message)
{
    if (message.isFile)
        return fileRowHeight;
    // A one-line message takes 14 + 10 + 29 = 53 px, or 35 + 10 + 29 = 74 when it is pinned to a
    // bar.
    return (message.bar >= 0 ? pinnedBubbleGap : bubbleGap) + rowPadding + bubbleFor (message).height;
}

int contentHeight (const std::deque<ChatMessage>& messages)
{
    int total = 0;
    for (const auto& m : messages)
        total += rowHeight (m);
    return total;
}

int clampScroll (int offset, const std::deque<ChatMessage>& messages)
{
    // With 500 px of content the offset ends at 500 - 298 = 202; content that fits the list stays
    // at 0.
    return juce::jlimit (0, juce::jmax (0, contentHeight (messages) - visibleContentHeight), offset);
}

std::optional<int> revealOffset (const std::deque<ChatMessage>& messages, std::uint64_t id)
{
    int newer = 0;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    {
        const auto height = rowHeight (*it);
        // With 200 px of newer rows and a height of 53 this gives 200 + 53 - 157 = 96. The clamp
        // wins near either end of the content, where the row then lies higher or lower than the
        // lift.
        if (it->id == id)
            return clampScroll (juce::jmax (0, newer + height - revealLift), messages);
        newer += height;
    }
    return std::nullopt;
}

juce::String barChipLabel (int bar)
{
    return "bar " + juce::String (bar + 1);
}

bool isOwn (const ChatMessage& message)
{
    return ! message.isSystem && message.colourIndex < 0;
}

// The rows hold pointers into messages, so they can be used only as long as those elements stay in
// place.
std::vector<RowPlacement> visibleRows (const std::deque<ChatMessage>& messages, const std::map<int, FileChipState>& chips, int w,
                                       int h, int scrollOffset)
{
    std::vector<RowPlacement> rows;
    const auto x0 = w - 304;
    const auto rightEdge = x0 + rowWidth;
    auto bottom = listBottomMargin (h) + scrollOffset;

    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    {
        const auto& m = *it;
        RowPlacement row;
        row.message = &m;
        row.bottom = bottom;
        row.top = bottom - rowHeight (m);
        bottom = row.top;
        // A row scrolled below the list is skipped, as older ones may still reach in; once a row
        // ends above the list, the rest lie higher still and the walk stops.
        if (row.top >= listBottom (h))
            continue;
        if (row.bottom <= listTop (h))
            break;

        const auto own = isOwn (m);
        const auto alignedX = [&] (int width) { return own ? rightEdge - width : x0; };
        row.author = { x0, row.top, rowWidth, authorHeight };

        if (m.isFile)
        {
            row.chip = { alignedX (chipWidth), row.top + bubbleGap, chipWidth, chipHeight };
            const auto found = chips.find (m.fileId);
            row.buttons = filechip::buttonsFor (found == chips.end() ? nullptr : &found->second);
            // Buttons are placed from the right, and retry takes its place from the second
            // button's left edge, so that one comes first: a wide second spans chip x + 171 to 229
            // and retry 124 to 166.
            const auto buttonsRight = row.chip.getX() + chipWidth - chipButtonsRightInset;
            const auto buttonsY = row.top + bubbleGap + chipButtonsTop;
            if (row.buttons.second)
            {
                const auto width = row.buttons.wideSecond ? wideSecondWidth : narrowSecondWidth;
                row.secondButton = { buttonsRight - width, buttonsY, width, chipButtonHeight };
            }
            if (row.buttons.retry)
                row.firstButton = { row.secondButton.getX() - buttonGap - retryWidth, buttonsY, retryWidth, chipButtonHeight };
        }
        else
        {
            auto bubbleTop = row.top + bubbleGap;
            if (m.bar >= 0)
            {
                // The 28 px are 17 before the label, where the diamond is drawn, and 11 after it.
                const auto width = widgets::textWidth (captionFont(), barChipLabel (m.bar)) + 28;
                row.barChip = { alignedX (width), row.top + bubbleGap, width, barChipHeight };
                bubbleTop = row.top + pinnedBubbleGap;
            }
            row.shape = bubbleFor (m);
            row.bubble = { alignedX (row.shape.width), bubbleTop, row.shape.width, row.shape.height };
            // The line ends 23 - 17 = 6 px above the bubble's lower edge, half of the vertical
            // padding.
            if (row.shape.failureLine.isNotEmpty())
                row.failureLine = { row.bubble.getX() + 10, row.bubble.getBottom() - 23, juce::jmax (row.shape.width - bubblePadding, 0),
                                    lineStep };
        }
        rows.push_back (row);
    }
    return rows;
}

} // namespace gantrook::rewrite::shell::chatpopup
