#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace gantrook::rewrite::shell
{
/** The small panel in which the user picks the colour of the instance's own lane: automatic (by
    name) or one of the theme's twelve lane colours. Colours other lanes use are struck through and
    cannot be picked, unless it is the current choice. The owner fills it, shows it in a call-out
    box and closes it when told of a pick. */
class ColorPickerPopover : public juce::Component
{
public:
    static constexpr int automatic = -1;
    static constexpr int panelWidth = 196;
    static constexpr int panelHeight = 108;

    ColorPickerPopover() { setSize (panelWidth, panelHeight); }

    /** The choice at a point of the panel: automatic, a lane colour index, or none. Taken colours
        other than the current one are not offered. */
    std::optional<int> choiceAt (juce::Point<int> at) const;

    const tokens::Palette* palette = nullptr;
    int current = automatic;
    std::set<int> taken;
    std::function<void (int)> onPick;

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& event) override;

    /** Shows a picker in a call-out box pointing at a 16 by 16 area at a point of a component. */
    static void launch (std::unique_ptr<ColorPickerPopover> picker, juce::Component& anchor, juce::Point<int> at);

private:
    static juce::Rectangle<int> swatchBounds (int index);
};

} // namespace gantrook::rewrite::shell
