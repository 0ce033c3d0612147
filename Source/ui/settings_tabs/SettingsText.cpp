/*
 * Measures, draws and formats text for the settings tabs. Measuring and drawing build their lines
 * through one shared layout helper, so the height a tab reserves matches the lines it later
 * paints. The rest turns numbers into shown or stored values and fixes the fonts the tabs share.
 */
#include "SettingsText.h"

#include <ui/widgets/Fonts.h>

#include <cmath>

namespace gantrook::rewrite::shell::settings_tabs
{
namespace
{
juce::TextLayout wrappedLayout (const juce::String& text, const juce::Font& font, int width, juce::Colour colour)
{
    juce::AttributedString block;
    block.setText (text);
    block.setFont (font);
    block.setColour (colour);
    block.setJustification (juce::Justification::topLeft);
    block.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout (block, (float) width);
    return layout;
}
} // namespace

int textHeight (const juce::String& text, const juce::Font& font, int width)
{
    if (text.isEmpty() || width < 8)
        return 0;
    return (int) std::ceil (wrappedLayout (text, font, width, {}).getHeight());
}

void drawWrappedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Rectangle<int> area,
                      int maxLines)
{
    if (text.isEmpty() || area.getWidth() < 8 || area.getHeight() <= 0 || maxLines < 1)
        return;
    const auto layout = wrappedLayout (text, font, area.getWidth(), colour);
    auto shownHeight = (float) area.getHeight();
    // The clip ends at the bottom of the last permitted line: with five lines and maxLines 3 that
    // is the line at index 2.
    if (layout.getNumLines() > maxLines)
        shownHeight = juce::jmin (shownHeight, layout.getLine (maxLines - 1).getLineBoundsY().getEnd());
    // Restores the caller's clip region on return; without it later drawing would stay cut to this
    // text.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (area.withHeight ((int) std::ceil (shownHeight)));
    layout.draw (g, area.toFloat().withHeight (juce::jmax (layout.getHeight(), (float) area.getHeight())));
}

juce::String formatBytes (std::int64_t bytes)
{
    constexpr std::int64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    // The unit is chosen before rounding, so 1048575 bytes still counts as KB.
    if (bytes < kib)
        return juce::String (bytes) + " B";
    if (bytes < mib)
        return juce::String ((double) bytes / (double) kib, 1) + " KB";
    if (bytes < gib)
        return juce::String ((double) bytes / (double) mib, 1) + " MB";
    return juce::String ((double) bytes / (double) gib, 2) + " GB";
}

int roundHalfToEven (float value)
{
    const auto whole = std::floor (value);
    const auto fraction = value - whole;
    // 99.5 splits into 99 and 0.5, and 99 is odd, so it gives 100; 100.5 has the even 100 below it
    // and stays there.
    if (fraction > 0.5f || (fraction == 0.5f && std::fmod (whole, 2.0f) != 0.0f))
        return (int) whole + 1;
    return (int) whole;
}

juce::Font valueFont()
{
    return widgets::monoFont (13.44f);
}

juce::Font bodyBoldFont()
{
    return widgets::sansFont (14.56f, true);
}

juce::Font sectionCaptionFont()
{
    return widgets::sansFont (11.2f, true).withExtraKerningFactor (0.12f);
}

juce::Font bodyFont()
{
    return widgets::sansFont (14.56f);
}

} // namespace gantrook::rewrite::shell::settings_tabs
