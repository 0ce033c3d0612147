/*
 * Computes where the parts of a lane header go for a given size and lane, and supplies the texts
 * shown in it. The rectangles are worked out in sequence, because later ones depend on earlier
 * ones: the restore pill makes way for the capture box, and the tempo pill for the restore pill.
 * Pill widths are measured from the same text functions that supply their labels, so a changed
 * wording also changes the layout.
 */
#include "LaneHeaderLayout.h"

#include <ui/widgets/Fonts.h>

#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
constexpr int narrowHeaderWidth = 156;
constexpr int boxSize = 18;
constexpr int pillHeight = 16;

int pillWidth (const juce::String& text)
{
    return widgets::textWidth (widgets::sansFont (13.44f), text) + 12;
}
} // namespace

LaneHeaderLayout layoutLaneHeader (int h, int w, const LaneSpec& laneSpec, int hiddenCount, bool tempoMismatch)
{
    LaneHeaderLayout layout;
    layout.pad = h < 76 ? 6 : 10;
    layout.wide = w > narrowHeaderWidth;
    const auto pad = layout.pad;

    layout.swatch = { 10, pad, boxSize, boxSize };
    if (laneSpec.captureState != 0)
        layout.captureBox = { w - 28, pad, boxSize, boxSize };
    if (layout.wide)
    {
        // Mute keeps its place whether or not there is a solo box to its right, so the buttons
        // line up across lanes.
        layout.muteBox = { w - 52, h - pad - boxSize, boxSize, boxSize };
        if (laneSpec.sub == 0)
            layout.soloBox = { w - 28, h - pad - boxSize, boxSize, boxSize };
        // Ends at w - 58, 6 pixels short of the mute box.
        layout.gainSlider = { 10, h - pad - 17, w - 68, 16 };
    }
    else
    {
        layout.gainSlider = { 10, 1, 0, 16 };
    }

    // Height left between the top and bottom rows, counting 20 pixels for each. At h 66 the pad is
    // 6 and 14 remain, just enough for a second line; at 65 there is none.
    const auto avail = h - 2 * pad - 40;
    layout.hasSecondLine = avail >= 14;
    // Centres a 16 pixel pill in that space: h 100 leaves 40 pixels from y 30, so the pill starts
    // at 42.
    layout.secondLineY = pad + 20 + (avail - 16) / 2;

    if (hiddenCount > 0)
    {
        layout.restoreText = restorePillText (hiddenCount, laneSpec.peer == 0);
        const auto width = pillWidth (layout.restoreText);
        if (layout.hasSecondLine)
            layout.restorePill = { w - width - 10, layout.secondLineY, width, pillHeight };
        else
        {
            // The capture box begins at w - 28, so 24 more pixels end the pill at w - 34, leaving
            // a gap of 6.
            const auto besideCapture = layout.captureBox.isEmpty() ? 0 : 24;
            layout.restorePill = { w - width - besideCapture - 10, pad + 1, width, pillHeight };
            layout.restoreOnFirstRow = true;
        }
    }

    if (tempoMismatch && layout.hasSecondLine)
    {
        const auto width = pillWidth (tempoPillText());
        // A second line means the restore pill, if there is one, sits on it too, so the warning
        // goes 4 pixels to its left.
        const auto right = layout.restorePill.isEmpty() ? w - 10 : layout.restorePill.getX() - 4;
        // A narrow header with a restore offer has no room left for the warning; a pill cut off at
        // the lane's edge would read as a fault of its own.
        if (right - width >= 10)
            layout.tempoPill = { right - width, layout.secondLineY, width, pillHeight };
    }
    return layout;
}

juce::String restorePillText (int hiddenCount, bool ownLane)
{
    return juce::String (hiddenCount) + (ownLane ? " deleted" : " hidden") + juce::String::fromUTF8 (" \xc2\xb7 restore");
}

juce::String gainReadout (float gain)
{
    // Gains up to 0.001, which is -60 dB, read as minus infinity, and this also keeps zero and
    // negative values away from the logarithm. A gain of 0.5 reads -6.0 dB.
    if (gain <= 0.001f)
        return juce::String::fromUTF8 ("\xe2\x88\x92\xe2\x88\x9e dB");
    const auto db = 20.0 * std::log10 ((double) juce::jmax (gain, 0.0001f));
    return juce::String (db, 1) + " dB";
}

juce::String swatchInitials (const juce::String& title)
{
    // Takes the first two characters, not the first letter of each word: "Bass Gtr" gives "BA".
    return title.substring (0, 2).toUpperCase();
}

juce::String laneTitle (const LaneSpec& laneSpec)
{
    return laneSpec.nameOverride.isNotEmpty() ? laneSpec.nameOverride : laneSpec.name;
}

juce::String laneSubtitle (const LaneSpec& laneSpec)
{
    // Being offline wins over a subtitle override.
    if (laneSpec.offline)
        return juce::String::fromUTF8 ("Offline \xc2\xb7 cached");
    return laneSpec.subtitleOverride.isNotEmpty() ? laneSpec.subtitleOverride : laneSpec.subtitle;
}

juce::String silentCaption (float width, bool ownLane)
{
    // Picks the longest caption for the width. The limits are exclusive, so exactly 260 gets the
    // shorter text, and 64 or less gets an empty string.
    if (width > 260.0f)
        return juce::String::fromUTF8 (ownLane ? "captured silence \xc2\xb7 check input routing" : "received silence \xc2\xb7 their input was silent");
    if (width > 130.0f)
        return ownLane ? "captured silence" : "received silence";
    if (width > 64.0f)
        return "silent";
    return {};
}

juce::String tempoPillText()
{
    return juce::String::fromUTF8 ("\xe2\x89\xa0 tempo");
}

} // namespace gantrook::rewrite::shell
