#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gantrook::rewrite::widgets
{
/** A lane header's thin gain bar in the lane's colour, with the lane's level glowing behind it.
    Press and drag set the gain from the pointer; arrow keys and the wheel move it by 0.01. */
class GKGainSlider : public juce::Component
{
public:
    GKGainSlider();

    /** Sets the gain within 0..1 without reporting it. */
    void setGain (float newGain);
    /** A transparent colour means the accent. */
    void setLaneColour (juce::Colour newColour);
    void setPalette (const tokens::Palette* newPalette);

    float getGain() const noexcept { return gain; }

    /** The lane's output level 0..1, written by the owner before it repaints. */
    float level = 0.0f;
    std::function<void (float)> onChange;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void enablementChanged() override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

private:
    void changeByUser (float newGain);
    juce::Colour barColour() const;

    const tokens::Palette* palette = nullptr;
    juce::Colour laneColour;
    float gain = 0.7f;
};

} // namespace gantrook::rewrite::widgets
