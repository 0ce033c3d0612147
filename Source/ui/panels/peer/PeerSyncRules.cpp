/*
 * Holds the popover's arithmetic and text formatting as functions without state: card placement,
 * offset steps in bars, sizes and quota shares. Offsets come in and go out as beats and are
 * handled here as bars of four beats.
 */
#include "PeerSyncRules.h"

#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
constexpr std::int64_t kib = 1024;
constexpr std::int64_t mib = 1048576;
constexpr std::int64_t gib = 1073741824;
constexpr double wholeTolerance = 1e-9;

// The callers raise the upper limit to at least the lower one, so a popover too small for the card
// puts it at 8 px.
int clampBetween (int value, int low, int high)
{
    return value < low ? low : juce::jmin (value, high);
}

/** The offset in bars, a value that is not a number counting as none. */
double barsOf (double offsetBeats)
{
    return std::isfinite (offsetBeats) ? offsetBeats * 0.25 : 0.0;
}
} // namespace

juce::String formatByteSize (std::int64_t bytes)
{
    if (bytes <= 0)
        return "0 MB";
    // Adding half a unit before dividing rounds to the nearest. 300 bytes would give 0 and is
    // raised to 1 KB; 1,572,864 bytes give 2 MB.
    if (bytes < mib)
        return juce::String (juce::jmax<std::int64_t> (1, (bytes + 512) / kib)) + " KB";
    if (bytes < gib)
        return juce::String ((bytes + 524288) / mib) + " MB";
    if (bytes % gib == 0)
        return juce::String (bytes / gib) + " GB";
    return juce::String ((double) bytes / (double) gib, 1) + " GB";
}

namespace peersync
{
juce::Rectangle<int> cardBounds (juce::Point<int> anchor, int width, int height)
{
    const auto x = clampBetween (anchor.x - 24, 8, juce::jmax (width - cardWidth - 8, 8));
    const auto y = clampBetween (anchor.y + 12, 8, juce::jmax (height - cardHeight - 8, 8));
    return { x, y, cardWidth, cardHeight };
}

double steppedOffsetBeats (double offsetBeats, int stepBars)
{
    if (stepBars == 0)
        return 0.0;
    // Six beats are 1.5 bars, which round to 2; one step up gives 3 bars, returned as 12 beats.
    const auto bars = std::round (barsOf (offsetBeats)) + stepBars;
    return juce::jlimit ((double) -maxOffsetBars, (double) maxOffsetBars, bars) * 4.0;
}

juce::String offsetText (double offsetBeats)
{
    const auto bars = barsOf (offsetBeats);
    if (std::abs (bars) < wholeTolerance)
        return "in sync";
    const auto sign = bars > 0.0 ? juce::String ("+") : juce::String::charToString ((juce::juce_wchar) 0x2212);
    const auto whole = std::round (bars);
    // The tolerance absorbs floating-point residue, so 3.0000000001 bars reads "+3 bars" and not
    // "+3.00 bars".
    if (std::abs (bars - whole) < wholeTolerance)
    {
        const auto magnitude = (std::int64_t) std::abs (whole);
        return sign + juce::String (magnitude) + (magnitude == 1 ? " bar" : " bars");
    }
    return sign + juce::String (std::abs (bars), 2) + " bars";
}

OffsetRow offsetRow (juce::Rectangle<int> card, int minusX, int valueWidth)
{
    const auto left = card.getX() + 12, top = card.getY() + 106;
    const auto right = minusX - 6;
    // With the card at x = 0, minus at 150 and a value 50 px wide, the value moves from 110 to 94
    // and the label shrinks to 78 px. The value won't start left of the label's own left edge.
    const auto valueX = juce::jlimit (left, card.getX() + 110, right - valueWidth);
    return { { left, top, juce::jlimit (0, 96, valueX - 4 - left), 22 }, { valueX, top, juce::jmax (0, right - valueX), 22 } };
}

double quotaRatio (std::int64_t used, std::int64_t quota)
{
    if (quota < 1)
        return 0.0;
    return juce::jlimit (0.0, 1.0, (double) used / (double) quota);
}

int quotaPercent (std::int64_t used, std::int64_t quota)
{
    if (quota < 1)
        return 0;
    // Rounds half up: 1 of 8 is 12.5% and shows as 13. Use beyond the quota stays at 100.
    return (int) juce::jlimit (0.0, 100.0, std::floor ((double) used * 100.0 / (double) quota + 0.5));
}
} // namespace peersync

} // namespace gantrook::rewrite::shell
