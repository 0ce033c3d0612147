/*
 * Works out where the footer's parts go from measured text widths, without drawing or touching
 * components. layoutFooter packs the badge and chips from the right edge and derives the limit
 * that footerLeftTextsThatFit is meant to be given for the texts on the left. Both use
 * firstLeftTextX and leftTextStep, so the text area and the fitting rule follow the same spacing.
 */
#include "FooterLayout.h"

namespace gantrook::rewrite::shell
{
namespace
{
constexpr int chipHeight = 22;
constexpr int firstLeftTextX = 20;
constexpr int leftTextStep = 25; // text width plus divider spacing

juce::Rectangle<int> chipEndingAt (int rightAnchor, int textWidth, int height)
{
    return { rightAnchor - textWidth - 12, (height - chipHeight) / 2, textWidth + 12, chipHeight };
}
} // namespace

FooterLayout layoutFooter (const FooterMeasures& m)
{
    FooterLayout layout;
    const auto w = m.width, h = m.height, bw = m.badgeIdealWidth;
    const auto badgeHeight = juce::jmin (h, 40);
    layout.badge = { w - bw - 48, (h - badgeHeight) / 2, bw + 32, badgeHeight };

    // With width 1000, badge 100 and chat text 40, the badge spans 852 to 984, the anchor is 840,
    // chat spans 788 to 840 and the next chip ends at 776. A chip that isn't offered leaves the
    // anchor alone, so no gap opens.
    auto anchor = w - bw - 60;
    if (m.chatTextWidth > 0)
    {
        layout.chat = { w - m.chatTextWidth - bw - 72, (h - chipHeight) / 2, m.chatTextWidth + 12, chipHeight };
        anchor = layout.chat.getX() - 12;
    }
    if (m.updatesTextWidth > 0)
    {
        layout.updates = chipEndingAt (anchor, m.updatesTextWidth, h);
        anchor = layout.updates.getX() - 12;
    }
    if (m.sessionsTextWidth > 0)
        layout.sessions = chipEndingAt (anchor, m.sessionsTextWidth, h);

    auto leftmost = layout.badge.getX();
    // Empty chips sit at x 0 and would drag the limit to the left edge if counted.
    for (const auto& chip : { layout.chat, layout.updates, layout.sessions })
        if (! chip.isEmpty())
            leftmost = juce::jmin (leftmost, chip.getX());
    layout.leftTextLimit = leftmost - 12;

    auto total = 0;
    for (auto width : m.leftTextWidths)
        total += width + leftTextStep;
    layout.leftTextArea = { firstLeftTextX, 0, juce::jmin (total, w - 36), h };
    return layout;
}

std::vector<FooterText> footerLeftTexts (int width, const juce::String& versionText, const juce::String& statusText,
                                         const juce::String& buildStamp)
{
    std::vector<FooterText> texts { { "Halvecrest", false } };
    if (width >= footerBreakpoint::version)
        texts.push_back ({ versionText, false });
    if (statusText.isNotEmpty())
        texts.push_back ({ statusText, true });
    if (width >= footerBreakpoint::buildLine)
        texts.push_back ({ "[rtc] built " + buildStamp, false });
    return texts;
}

int footerLeftTextsThatFit (const std::vector<int>& widths, int limit)
{
    // With widths 80, 40 and 200 and limit 200, the texts start at 20, 125 and 190; the third
    // would end at 390, so the count is 2.
    auto x = firstLeftTextX;
    auto count = 0;
    for (auto width : widths)
    {
        if (x + width > limit)
            break;
        ++count;
        x += width + leftTextStep;
    }
    return count;
}

juce::String footerChatLabel (int unread)
{
    return unread <= 0 ? juce::String ("Chat") : "Chat (" + juce::String (unread) + ")";
}

} // namespace gantrook::rewrite::shell
