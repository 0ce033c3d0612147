#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace gantrook::rewrite::widgets
{
/** Beat ticks under the coverage strips, labelled by beat on short spans and by bar on long ones. */
class GKBeatRuler : public juce::Component
{
public:
    void setPalette (const tokens::Palette* newPalette)
    {
        palette = newPalette;
        repaint();
    }

    /** Beats across the full width; the owner writes both fields and repaints. */
    float beats = 0.0f;
    /** Shorter ticks and no labels. */
    bool compact = false;

    void paint (juce::Graphics& g) override;

private:
    const tokens::Palette* palette = nullptr;
};

} // namespace gantrook::rewrite::widgets
