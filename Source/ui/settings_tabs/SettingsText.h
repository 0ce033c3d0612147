#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace gantrook::rewrite::shell::settings_tabs
{
/** The height, rounded up to a whole pixel, of a text laid out in a font with word wrap at a width;
    0 for an empty text or a width below 8. Rows and headers measure their texts with it. */
int textHeight (const juce::String& text, const juce::Font& font, int width);

/** Draws a text wrapped exactly as textHeight measures it, top-left in an area, in the graphics
    a colour, showing at most maxLines lines and nothing below the area. */
void drawWrappedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Rectangle<int> area,
                      int maxLines);

/** A byte count as the settings show it: "B" below 1 KiB, then KB and MB with one decimal and GB
    with two (1536 gives "1.5 KB"). */
juce::String formatBytes (std::int64_t bytes);

/** A slider value as the whole number the settings store: halves go to the even neighbour, so
    99.5 and 100.5 both give 100. */
int roundHalfToEven (float value);

/** Monospaced 13.44 px: paths, sizes, counters, the bitrate. */
juce::Font valueFont();

/** Sans 14.56 px bold. */
juce::Font bodyBoldFont();

/** Sans 11.2 px bold with extra kerning, for upper-case section captions. */
juce::Font sectionCaptionFont();

/** Sans 14.56 px: labels and hints of every row. */
juce::Font bodyFont();

} // namespace gantrook::rewrite::shell::settings_tabs
