#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace gantrook::rewrite::widgets
{
/** The editor's text button, with an optional leading icon. Ghost, secondary and primary buttons
    act on the press; a danger button acts only when released over itself, so dragging off it
    cancels a destructive action. */
class GKButton : public juce::Component
{
public:
    enum Variant { ghost = 0, secondary = 1, primary = 2, danger = 3 };
    enum Size { small = 0, medium = 1, large = 2 };

    GKButton();

    void setPalette (const tokens::Palette* newPalette);
    void setVariant (int newVariant);
    void setSizeVariant (int newSize);
    void setIcon (int iconId);
    void setText (const juce::String& newCaption);

    /** The width that shows the whole caption (and icon) in the current size. */
    int getIdealWidth() const;

    /** Rebuilds the icon in the current label colour (hover included); drops it without a palette. */
    void refreshIcon();

    std::function<void()> onClick;

    int getVariant() const noexcept { return variant; }
    const juce::String& getText() const noexcept { return caption; }
    bool isHovered() const noexcept { return hovered; }
    bool hasIconDrawable() const noexcept { return icon != nullptr; }

    /** The label colour before the enabled factor: by variant, brightened while hovered. */
    juce::Colour labelColour() const;

    /** White or near-black, whichever reads on the accent. */
    static juce::Colour labelOnAccent (juce::Colour accent);

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void enablementChanged() override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

private:
    struct SizeMetrics
    {
        int iconBox;
        int sideMargin;
        float captionHeight;
        int idealMargin;
        int iconAllowance;
    };
    SizeMetrics metrics() const;
    juce::Colour fillColour() const;
    juce::Colour borderColour() const;
    void setHovered (bool shouldBeHovered);

    const tokens::Palette* palette = nullptr;
    int variant = secondary;
    int size = medium;
    juce::String caption;
    bool hasIcon = false;
    int iconId = 4;
    std::unique_ptr<juce::Drawable> icon;
    bool hovered = false;
    bool pressed = false;
};

} // namespace gantrook::rewrite::widgets
