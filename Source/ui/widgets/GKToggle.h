#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gantrook::rewrite::widgets
{
/** An animated on/off switch with a label and an optional detail line below it. */
class GKToggle : public juce::Component, public juce::Timer
{
public:
    GKToggle();
    ~GKToggle() override;

    /** Sets the state without reporting it; animates the knob unless told not to or motion is reduced. */
    void setOn (bool shouldBeOn, bool animate);
    void setLabels (const juce::String& newLabel, const juce::String& newDetail);
    void setReduceMotion (bool shouldReduce);
    void setOnChange (std::function<void (bool)> callback);
    void setPalette (const tokens::Palette* newPalette);

    bool isOn() const noexcept { return on; }
    float getKnobPosition() const noexcept { return knob; }

    /** One animation step: a fixed sixtieth of a second, whatever the real interval, so a stalled
        message thread makes the knob skip frames rather than jump. */
    void timerCallback() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void enablementChanged() override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

private:
    void flip();
    void snapToEnd();

    const tokens::Palette* palette = nullptr;
    bool on = true;
    bool reduceMotion = false;
    float knob = 1.0f;
    float animationStart = 1.0f;
    float elapsed = 0.0f;
    juce::String label, detail;
    std::function<void (bool)> onChange;
};

} // namespace gantrook::rewrite::widgets
