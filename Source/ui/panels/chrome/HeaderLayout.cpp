/*
 * Turns the measured widths of the header's texts and buttons into rectangles, and words the
 * masked status texts and the cloud tooltip. Nothing here touches a component or keeps state: the
 * caller measures, passes the numbers in, and applies the result. Parts that do not fit keep their
 * default empty rectangle.
 */
#include "HeaderLayout.h"

namespace gantrook::rewrite::shell
{
namespace
{
constexpr int wordmarkX = 16;
constexpr int iconButtonSize = 34;
constexpr int smallButtonHeight = 26;
constexpr int chipHeight = 26;
constexpr int dotChipWidth = 26;
constexpr int chipGap = 6;
} // namespace

HeaderLayout layoutHeader (const HeaderMeasures& m)
{
    HeaderLayout layout;
    const auto w = m.width;
    const auto cy = m.height / 2;
    layout.dotOnlyChips = w < headerBreakpoint::fullChips;
    const auto annotateShown = w >= headerBreakpoint::annotate;

    if (m.hasStatusName && w >= headerBreakpoint::statusBox)
    {
        // The extra 30 pixels are 21 before the text, where the dot sits, and 9 after it.
        layout.statusBox = { wordmarkX + m.wordmarkWidth + 14, cy - 13, m.statusTextWidth + 30, 26 };
        if (m.showsRevealButton)
            layout.reveal = { layout.statusBox.getRight() + 6, cy - 17, iconButtonSize, iconButtonSize };
    }

    layout.settings = { w - 50, cy - 17, iconButtonSize, iconButtonSize };
    layout.cloud = { w - 90, cy - 17, iconButtonSize, iconButtonSize };
    const auto e = w - 96;
    layout.invite = { e - m.inviteWidth, cy - smallButtonHeight / 2, m.inviteWidth, smallButtonHeight };
    layout.join = { e - m.inviteWidth - m.joinWidth - 6, cy - smallButtonHeight / 2, m.joinWidth, smallButtonHeight };
    // Lies 6 pixels right of Join's left edge, so both branches below leave 18 pixels between the
    // chips and their right-hand neighbour.
    const auto joinLeftOfGap = e - m.inviteWidth - m.joinWidth;

    auto chipRunEnd = joinLeftOfGap - 24;
    if (annotateShown)
    {
        layout.annotate = { joinLeftOfGap - 46, cy - 17, iconButtonSize, iconButtonSize };
        chipRunEnd = joinLeftOfGap - 64;
    }

    // Runs backwards because the chips are packed from the right. A 40 pixel caption gives a 75
    // pixel chip, and the next one ends 6 pixels left of it.
    for (int i = 2; i >= 0; --i)
    {
        const auto t = layout.dotOnlyChips ? dotChipWidth : m.chipCaptionWidths[(size_t) i] + 35;
        layout.chips[(size_t) i] = { chipRunEnd - t, cy - chipHeight / 2, t, chipHeight };
        chipRunEnd -= t + chipGap;
    }
    return layout;
}

juce::String maskedText (const juce::String& text, bool masked)
{
    if (! masked || text.isEmpty())
        return text;
    juce::String result;
    // Masking "AB-12" yields two bullets, the hyphen and two bullets.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        result += (c == '-' || c == ' ') ? juce::String::charToString (c) : juce::String::charToString ((juce::juce_wchar) 0x2022);
    }
    return result;
}

juce::String cloudSyncTooltipText (bool buttonEnabled, bool on, const juce::String& statusText)
{
    if (buttonEnabled)
        return on ? "Cloud sync - on" : "Cloud sync - off";
    if (statusText.isNotEmpty())
        return "Cloud sync - " + statusText;
    return "Cloud sync - unavailable";
}

} // namespace gantrook::rewrite::shell
