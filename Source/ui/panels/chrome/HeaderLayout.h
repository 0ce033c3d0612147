#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace gantrook::rewrite::shell
{
/** Widths below which the header sheds parts, narrowest last. */
namespace headerBreakpoint
{
inline constexpr int fullChips = 940; // narrower: the sync chips show only their dots
inline constexpr int annotate = 780;  // narrower: no annotate button
inline constexpr int statusBox = 620; // narrower: no status box
} // namespace headerBreakpoint

/** What the header's layout needs measured. */
struct HeaderMeasures
{
    int width = 0, height = 0;
    int wordmarkWidth = 0;
    int statusTextWidth = 0; // the whole status text in the status font; unused without a status box
    bool hasStatusName = false;
    bool showsRevealButton = false; // streamer masking with a code to reveal
    int inviteWidth = 0, joinWidth = 0;
    std::array<int, 3> chipCaptionWidths {}; // Send, Receive, Freeze in the chips' font
};

/** Where everything of the header goes. Empty rectangles are parts that are not shown. */
struct HeaderLayout
{
    bool dotOnlyChips = false;
    juce::Rectangle<int> statusBox, reveal;
    juce::Rectangle<int> settings, cloud, invite, join, annotate;
    std::array<juce::Rectangle<int>, 3> chips; // Send, Receive, Freeze, left to right on screen
};

HeaderLayout layoutHeader (const HeaderMeasures& m);

/** Streamer mode hides a text behind one bullet per character, keeping hyphens and spaces. */
juce::String maskedText (const juce::String& text, bool masked);

/** The cloud-sync button's tooltip: on or off while it can be used, else why it cannot. */
juce::String cloudSyncTooltipText (bool buttonEnabled, bool on, const juce::String& statusText);

} // namespace gantrook::rewrite::shell
