#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace gantrook::rewrite::shell
{
/** Widths below which the footer drops a text of its own. */
namespace footerBreakpoint
{
inline constexpr int buildLine = 780;
inline constexpr int version = 500;
} // namespace footerBreakpoint

/** What the footer's layout needs measured; a chip width of 0 means the chip is not offered. */
struct FooterMeasures
{
    int width = 0, height = 0;
    int badgeIdealWidth = 0;
    int chatTextWidth = 0, updatesTextWidth = 0, sessionsTextWidth = 0;
    std::vector<int> leftTextWidths;
};

struct FooterLayout
{
    juce::Rectangle<int> badge;
    juce::Rectangle<int> chat, updates, sessions; // empty when not shown
    juce::Rectangle<int> leftTextArea;
    int leftTextLimit = 0; // a left text may not reach past this x
};

FooterLayout layoutFooter (const FooterMeasures& m);

/** One of the small texts on the footer's left. */
struct FooterText
{
    juce::String text;
    bool isStatus = false; // the session status, drawn in the info colour
};

/** The left texts in order: maker, version (from 500 px), status (when any), build line (from 780 px). */
std::vector<FooterText> footerLeftTexts (int width, const juce::String& versionText, const juce::String& statusText,
                                         const juce::String& buildStamp);

/** How many of the left texts are drawn: they start at x 20, 25 px apart, and the first one that
    would reach past the limit is dropped whole with every one after it. */
int footerLeftTextsThatFit (const std::vector<int>& widths, int limit);

/** "Chat", or "Chat (N)" with unread messages. */
juce::String footerChatLabel (int unread);

} // namespace gantrook::rewrite::shell
