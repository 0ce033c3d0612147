/*
 * Animates and paints the cover shown while the editor starts. The owner calls tick() repeatedly
 * with a millisecond counter; each step recomputes the pulse and, after beginFadeOut(), the fade,
 * which paint() combines. Once the fade reaches zero the overlay hides itself and further ticks do
 * nothing.
 */
#include "LoadingOverlay.h"

#include <ui/shell/BrandArt.h>
#include <ui/tokens/Palette.h>

#include <cmath>

namespace gantrook::rewrite::shell
{
float loadingPulse (juce::uint32 elapsedMs)
{
    const auto t = (double) elapsedMs / 1000.0;
    // The sine is mapped to 0..1 first: 0 ms gives 0.775, 350 ms gives 1.0 and 1050 ms gives 0.55.
    return (float) (0.55 + 0.45 * (0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * t / 1.4)));
}

float loadingFade (juce::uint32 elapsedMs)
{
    const auto seconds = (double) elapsedMs / 1000.0;
    return (float) juce::jlimit (0.0, 1.0, 1.0 - seconds / 0.22);
}

LoadingOverlay::LoadingOverlay() : logo (createBrandLogo())
{
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
}

void LoadingOverlay::setThemeId (int id)
{
    themeId = id;
    repaint();
}

bool LoadingOverlay::tick (juce::uint32 now)
{
    if (finished)
        return false;
    if (! started)
    {
        started = true;
        startMs = now;
    }
    // Unsigned differences: a wrap of the counter is harmless.
    pulseFactor = loadingPulse (now - startMs);
    if (fading)
    {
        // Both readings must come from the same counter: one earlier than the fade's start would
        // wrap to a huge elapsed time and end the fade at once.
        fadeFactor = loadingFade (now - fadeStartMs);
        if (fadeFactor <= 0.0f)
        {
            finished = true;
            setVisible (false);
            return false;
        }
    }
    repaint();
    return true;
}

void LoadingOverlay::beginFadeOut (juce::uint32 now)
{
    if (fading || finished)
        return;
    fading = true;
    fadeStartMs = now;
    // What lies beneath shows through while it fades.
    setOpaque (false);
}

juce::Rectangle<float> LoadingOverlay::logoBox() const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The width is capped: 800 gives 496, and from about 904 upwards it stays 560.
    const auto d = juce::jmin (560.0f, 0.62f * w);
    return { w / 2.0f - d / 2.0f, h / 4.0f, d, h / 2.0f };
}

void LoadingOverlay::paint (juce::Graphics& g)
{
    const auto& palette = tokens::paletteFor (static_cast<tokens::ThemeId> (themeId));
    const auto background = palette[tokens::colour::windowBackground];
    const auto alpha = juce::jmin (255, juce::roundToInt ((float) background.getAlpha() * fadeFactor));
    g.fillAll (background.withAlpha ((juce::uint8) alpha));
    if (logo == nullptr)
        return;
    // The logo takes both factors, while the background only fades.
    logo->drawWithin (g, logoBox(), juce::RectanglePlacement::centred, pulseFactor * fadeFactor);
}

} // namespace gantrook::rewrite::shell
