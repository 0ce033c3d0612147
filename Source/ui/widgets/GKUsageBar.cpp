/*
 * Paints a share between 0 and 1 as a partly filled bar with a centred caption. setUsage cleans up
 * the share before storing it, so paint can use it directly as a factor of the width.
 */
#include "GKUsageBar.h"

#include "Fonts.h"
#include "WidgetPaint.h"

#include <cmath>

namespace gantrook::rewrite::widgets
{
void GKUsageBar::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    repaint();
}

void GKUsageBar::setUsage (float newFraction, const juce::String& newCaption)
{
    // NaN (an empty cache divided by a zero quota) counts as nothing used.
    fraction = std::isnan (newFraction) ? 0.0f : juce::jlimit (0.0f, 1.0f, newFraction);
    caption = newCaption;
    repaint();
}

void GKUsageBar::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (p[tokens::colour::raisedBackground]);
    g.fillRoundedRectangle (bounds, 5.0f);
    g.setColour (p[tokens::colour::border]);
    g.drawRoundedRectangle (outlineBounds (*this), 5.0f, 1.0f);
    g.setColour (p[tokens::colour::accent].withAlpha ((juce::uint8) 82));
    // At width 200, a share of 0.25 fills 50. The accent is about a third opaque (82 of 255), so
    // the track and outline show through, and the caption is drawn last to stay on top.
    g.fillRoundedRectangle (bounds.withWidth (juce::jmax (0.0f, bounds.getWidth() * fraction)), 5.0f);
    g.setColour (p[tokens::colour::textPrimary]);
    g.setFont (monoFont (11.0f));
    g.drawText (caption, getLocalBounds(), juce::Justification::centred, true);
}

} // namespace gantrook::rewrite::widgets
