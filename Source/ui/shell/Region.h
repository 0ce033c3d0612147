#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace gantrook::rewrite::shell
{
/** The base of every editor panel: a component that knows the current theme's palette. A panel
    without a palette draws nothing that needs colours. */
class Region : public juce::Component
{
public:
    Region() = default;

    /** Stores the palette (which lives for the whole process) and repaints. A panel overriding it
        stores and repaints too, then hands the same pointer to its children that paint. */
    virtual void setPalette (const tokens::Palette* newPalette)
    {
        palette = newPalette;
        repaint();
    }

protected:
    const tokens::Palette* palette = nullptr;
};

} // namespace gantrook::rewrite::shell
