/*
 * Draws one tab's label and, when pressed while inactive, asks the switcher to activate its index.
 * The palette is fetched from the switcher at each paint, so the button stores no colours and
 * draws nothing while there is none.
 */
#include "TabButton.h"

#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell::settings_tabs
{
TabButton::TabButton (TabSwitcher& tabSwitcher, int tabIndex, juce::String tabLabel)
    : switcher (tabSwitcher), index (tabIndex), label (std::move (tabLabel))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void TabButton::mouseDown (const juce::MouseEvent&)
{
    if (! isActive())
        switcher.setActiveTab (index);
}

void TabButton::paint (juce::Graphics& g)
{
    const auto* palette = switcher.tabPalette();
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto accent = p[tokens::colour::accent];
    if (isActive())
    {
        // The cast picks the overload that takes a byte, where 26 of 255 is about 10% opacity.
        g.setColour (accent.withAlpha ((juce::uint8) 26));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
    }
    g.setColour (isActive() ? accent : p[tokens::colour::textSecondary]);
    g.setFont (widgets::monoFont (13.0f));
    g.drawText (label, juce::Rectangle<float> (10.0f, 0.0f, (float) getWidth() - 20.0f, (float) getHeight()),
                juce::Justification::centredLeft, true);
}

} // namespace gantrook::rewrite::shell::settings_tabs
