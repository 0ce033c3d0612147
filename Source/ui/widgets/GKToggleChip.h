#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gantrook::rewrite::widgets
{
/** A compact on/off chip with a status dot and an optional caption. */
class GKToggleChip : public juce::Component, public juce::SettableTooltipClient
{
public:
    GKToggleChip();

    void setPalette (const tokens::Palette* newPalette);
    void setText (const juce::String& newCaption);
    /** Sets the state without reporting it. */
    void setOn (bool shouldBeOn);
    bool isOn() const noexcept { return on; }

    int getIdealWidth() const;

    /** Colours of the on state; a transparent colour means the palette's. Set before showing. */
    juce::Colour onDotColour;
    juce::Colour onTextColour;
    /** Only the dot, no caption. Set before showing. */
    bool dotOnly = false;

    std::function<void (bool)> onToggle;
    std::function<void()> onDisabledClick;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void enablementChanged() override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

private:
    void press();

    const tokens::Palette* palette = nullptr;
    juce::String caption;
    bool on = false;
};

} // namespace gantrook::rewrite::widgets
