#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace gantrook::rewrite::widgets
{
/** The square icon-only button of toolbars, headers and toasts. It acts on the press; a press on
    a disabled one is reported separately, so the owner can say why it is off. */
class GKIconButton : public juce::Component, public juce::SettableTooltipClient
{
public:
    enum Variant { neutral = 0, danger = 1, accent = 2 };

    GKIconButton();

    void setPalette (const tokens::Palette* newPalette);
    void setIcon (int newIconId);
    void setVariant (int newVariant);
    int getVariant() const noexcept { return variant; }

    /** Rebuilds the icon in the variant's colour, hover and enablement included. */
    void refreshIcon();

    std::function<void()> onClick;
    std::function<void()> onDisabledClick;

    bool isHovered() const noexcept { return hovered; }
    bool hasIconDrawable() const noexcept { return icon != nullptr; }

    /** The icon colour before the enabled factor. */
    juce::Colour iconColour() const;

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void enablementChanged() override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

private:
    void press();

    const tokens::Palette* palette = nullptr;
    int iconId = 0;
    int variant = neutral;
    std::unique_ptr<juce::Drawable> icon;
    bool hovered = false;
};

} // namespace gantrook::rewrite::widgets
