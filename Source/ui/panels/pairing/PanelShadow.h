#pragma once

#include <juce_graphics/juce_graphics.h>

namespace gantrook::rewrite::shell
{
/** The wide soft shadow under a floating card, as the framework's drop shadow of the card's
    rounded rectangle looks. The framework blurs a full-size image with twice the radius in
    passes on every paint, which for a radius of 80 costs far more than a 33 ms pulse allows; this
    blurs a quarter-size image once per card size and stretches it, which the wide blur hides. */
class PanelShadow
{
public:
    PanelShadow (juce::Colour colour, int radius, juce::Point<int> offset, float cornerRadius);

    void draw (juce::Graphics& g, juce::Rectangle<int> card);

private:
    static constexpr int scale = 4;

    juce::Colour colour;
    int radius;
    juce::Point<int> offset;
    float cornerRadius;
    juce::Image image;
    juce::Point<int> imageCardSize;
};

} // namespace gantrook::rewrite::shell
