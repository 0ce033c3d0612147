/*
 * Draws a blurred shadow behind a card from a small cached image. draw() builds the image on its
 * first call and again when the card's width or height differs from the cached size, then
 * stretches it into place. Moving the card reuses the cache, since position and offset enter only
 * into the target rectangle.
 */
#include "PanelShadow.h"

namespace gantrook::rewrite::shell
{
PanelShadow::PanelShadow (juce::Colour shadowColour, int shadowRadius, juce::Point<int> shadowOffset, float corner)
    : colour (shadowColour), radius (shadowRadius), offset (shadowOffset), cornerRadius (corner)
{
}

void PanelShadow::draw (juce::Graphics& g, juce::Rectangle<int> card)
{
    // Room on each side for the blur to fade out before the image edge would cut it off.
    const auto margin = radius + 1;
    const auto size = juce::Point<int> (card.getWidth(), card.getHeight());
    if (image.isNull() || size != imageCardSize)
    {
        imageCardSize = size;
        // The division rounds down, so one pixel is added to cover the whole area: a 252 px card
        // with radius 80 needs 414 px, and 414 / 4 + 1 = 104 pixels stretch to 416.
        image = juce::Image (juce::Image::ARGB, (card.getWidth() + 2 * margin) / scale + 1, (card.getHeight() + 2 * margin) / scale + 1, true);
        juce::Graphics small (image);
        juce::Path shape;
        const auto s = (float) scale;
        shape.addRoundedRectangle ((float) margin / s, (float) margin / s, (float) card.getWidth() / s, (float) card.getHeight() / s, cornerRadius / s);
        // The framework's blur spreads as the square root of its radius, so a quarter-size image
        // needs a sixteenth of it for the same spread on screen.
        juce::DropShadow (colour, juce::jmax (1, juce::roundToInt ((float) radius / (s * s))), {}).drawForPath (small, shape);
    }
    const juce::Rectangle<float> target ((float) (card.getX() - margin + offset.x), (float) (card.getY() - margin + offset.y),
                                         (float) (image.getWidth() * scale), (float) (image.getHeight() * scale));
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, target, juce::RectanglePlacement::stretchToFit);
}

} // namespace gantrook::rewrite::shell
