#pragma once

#include "Region.h"

namespace gantrook::rewrite::shell
{
/** A one-pixel accent frame over the whole editor that never takes a click. */
class EdgeGlow : public Region
{
public:
    void setOn (bool shouldBeOn)
    {
        if (on == shouldBeOn)
            return;
        on = shouldBeOn;
        repaint();
    }

    bool isOn() const noexcept { return on; }

    bool hitTest (int, int) override { return false; }

    void paint (juce::Graphics& g) override
    {
        if (palette == nullptr || ! on)
            return;
        g.setColour ((*palette)[tokens::colour::accent].withAlpha ((juce::uint8) 102));
        // A one-pixel line centred half a pixel in, so it covers the outermost pixels exactly.
        g.drawRect (getLocalBounds().toFloat(), 1.0f);
    }

private:
    bool on = true;
};

} // namespace gantrook::rewrite::shell
