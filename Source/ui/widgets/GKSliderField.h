#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gantrook::rewrite::widgets
{
/** The settings tabs' horizontal slider with its value box. Press and drag set the value from the
    pointer; arrow keys and the wheel move it by a hundredth of the range, Page keys by a tenth,
    Home and End to the ends. Every user change is reported, even one that lands on the same value;
    owners whose change is costly listen to the commit instead, which comes once per gesture. */
class GKSliderField : public juce::Component
{
public:
    GKSliderField();

    /** Stores the range and unit; the value is left as it is. */
    void setRange (float newMinimum, float newMaximum, const juce::String& newUnit);
    /** Sets the value within the range, without reporting it. */
    void setValue (float newValue);
    void setPalette (const tokens::Palette* newPalette);

    float getValue() const noexcept { return value; }
    /** True from a press until its release: the value the user is dragging is not final yet. */
    bool isDragging() const noexcept { return dragging; }

    /** Shown instead of the number when the value rounds to 0, e.g. "off". */
    juce::String zeroText;
    std::function<void (float)> onChange;
    /** The value once a gesture ends: on the release that ends a press or drag, and after every
        key or wheel step. */
    std::function<void (float)> onCommit;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void enablementChanged() override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

private:
    void changeByUser (float newValue);
    void commit();

    const tokens::Palette* palette = nullptr;
    float minimum = 0.0f, maximum = 100.0f, value = 50.0f;
    juce::String unit;
    bool dragging = false;
};

} // namespace gantrook::rewrite::widgets
