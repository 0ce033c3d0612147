#pragma once

#include <ui/shell/LaneFacts.h>

#include <juce_graphics/juce_graphics.h>

namespace gantrook::rewrite::shell
{
/** Where everything of a lane header sits, for one lane height and header width. Absent parts have
    empty rectangles. */
struct LaneHeaderLayout
{
    int pad = 6;
    bool wide = true;                    // a 248 px header: gain slider, readout, M and S boxes
    juce::Rectangle<int> swatch;
    juce::Rectangle<int> captureBox;
    juce::Rectangle<int> muteBox;
    juce::Rectangle<int> soloBox;
    juce::Rectangle<int> gainSlider;
    bool hasSecondLine = false;
    int secondLineY = 0;
    juce::String restoreText;
    juce::Rectangle<int> restorePill;
    bool restoreOnFirstRow = false;      // without a second line the pill takes the readout's place
    juce::Rectangle<int> tempoPill;
};

/** The header of a lane of this height and header width showing what the lane is, a restore offer for
    hiddenCount takes and perhaps a tempo warning. */
LaneHeaderLayout layoutLaneHeader (int height, int headerWidth, const LaneSpec& laneSpec, int hiddenCount, bool tempoMismatch);

/** "3 hidden · restore" on a peer's lane, "3 deleted · restore" on the own one. */
juce::String restorePillText (int hiddenCount, bool ownLane);

/** The header's gain figure: "−∞ dB" at silence, else decibels with one decimal. */
juce::String gainReadout (float gain);

/** The swatch letters: the title's first two characters, upper-cased. */
juce::String swatchInitials (const juce::String& title);

/** The title and second line a header shows: overrides win, and an offline lane says so. */
juce::String laneTitle (const LaneSpec& laneSpec);
juce::String laneSubtitle (const LaneSpec& laneSpec);

/** What a silent stretch of this width says: nothing when narrow, more as it widens. */
juce::String silentCaption (float width, bool ownLane);

/** The "≠ tempo" pill's text. */
juce::String tempoPillText();

} // namespace gantrook::rewrite::shell
