#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gantrook::rewrite::widgets
{
/** A rounded status label in one of five tones, with an optional dot. It has no disabled look:
    it states a fact, and a press on it is always reported. */
class GKPill : public juce::Component
{
public:
    enum Tone { neutral = 0, accent = 1, success = 2, warning = 3, danger = 4 };

    void setPalette (const tokens::Palette* newPalette);
    void setState (int newTone, const juce::String& newCaption, bool shouldShowDot);
    int getIdealWidth() const;

    std::function<void()> onClick;

    int getTone() const noexcept { return tone; }
    bool isHovered() const noexcept { return hovered; }

    struct ToneColours
    {
        juce::Colour fill, text, dot;
    };
    /** The tone's colours in a palette; an unknown tone is a transparent fill with white text and dot. */
    static ToneColours coloursFor (const tokens::Palette& palette, int tone);

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    const tokens::Palette* palette = nullptr;
    int tone = neutral;
    juce::String caption;
    bool showDot = true;
    bool hovered = false;
};

} // namespace gantrook::rewrite::widgets
