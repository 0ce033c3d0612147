#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace gantrook::rewrite::widgets
{
/** The cache usage bar: the used share filled in the accent, a caption over the whole bar. */
class GKUsageBar : public juce::Component
{
public:
    void setPalette (const tokens::Palette* newPalette);
    /** The fraction is kept within 0..1. */
    void setUsage (float newFraction, const juce::String& newCaption);

    float getFraction() const noexcept { return fraction; }

    void paint (juce::Graphics& g) override;

private:
    const tokens::Palette* palette = nullptr;
    float fraction = 0.0f;
    juce::String caption;
};

} // namespace gantrook::rewrite::widgets
