#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace gantrook::rewrite::shell
{
/** A byte count as the panels show sizes: "0 MB", whole KB and MB (rounded), GB with one decimal
    unless whole. */
juce::String formatByteSize (std::int64_t bytes);

namespace peersync
{
inline constexpr int cardWidth = 252;
inline constexpr int cardHeight = 292;
inline constexpr int maxOffsetBars = 256;

/** The card just below and left of an anchor, kept 8 px inside the popover. */
juce::Rectangle<int> cardBounds (juce::Point<int> anchor, int width, int height);

/** The offset after one step of whole bars (-1 or +1; 0 resets), in beats; a fractional offset
    snaps to whole bars first, and the result stays within +-256 bars. */
double steppedOffsetBeats (double offsetBeats, int stepBars);

/** "in sync", "+1 bar", "\u22122 bars", "+0.50 bars". */
juce::String offsetText (double offsetBeats);

/** Where the "Timeline offset" label and the offset text go on their row, between the card's
    left edge and the minus button. The row is too narrow for both at their natural widths, so
    the offset text, which is what the user reads, takes what it needs (its usual place at
    card x + 110 when it fits there, else further left) and the label gives way. */
struct OffsetRow
{
    juce::Rectangle<int> label, value;
};
OffsetRow offsetRow (juce::Rectangle<int> card, int minusX, int valueWidth);

/** The share of the cloud allowance in use, 0..1, and as a whole percentage 0..100. */
double quotaRatio (std::int64_t used, std::int64_t quota);
int quotaPercent (std::int64_t used, std::int64_t quota);
} // namespace peersync

} // namespace gantrook::rewrite::shell
