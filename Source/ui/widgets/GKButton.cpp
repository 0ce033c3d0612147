/*
 * Paints a caption with an optional icon and turns mouse and key input into onClick. Variant,
 * palette and hover state together decide the label, fill and border colours, which paint then
 * fades by the enabled factor. The icon is a drawable built in the label colour, so a change to
 * any of those three has to go through refreshIcon before the repaint. Sizes come from one metrics
 * table that both painting and the ideal width read.
 */
#include "GKButton.h"

#include "Fonts.h"
#include "Icons.h"
#include "WidgetPaint.h"

#include <cmath>

namespace gantrook::rewrite::widgets
{
namespace
{
constexpr float cornerRadius = 7.0f;
constexpr int iconGap = 8;
} // namespace

GKButton::GKButton()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    makeKeyboardReachable (*this);
}

void GKButton::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    refreshIcon();
    repaint();
}

void GKButton::setVariant (int newVariant)
{
    variant = newVariant;
    refreshIcon();
    repaint();
}

void GKButton::setSizeVariant (int newSize)
{
    size = newSize;
    refreshIcon();
    repaint();
}

void GKButton::setIcon (int newIconId)
{
    iconId = newIconId;
    // No method clears this flag again, so from here on the caption keeps its place to the right
    // of the icon box.
    hasIcon = true;
    refreshIcon();
    repaint();
}

void GKButton::setText (const juce::String& newCaption)
{
    caption = newCaption;
    repaint();
}

GKButton::SizeMetrics GKButton::metrics() const
{
    // In each row idealMargin is twice sideMargin and iconAllowance is iconBox plus iconGap
    // (medium: 2 * 14 = 28 and 14 + 8 = 22). Keep those sums when changing a size, or
    // getIdealWidth no longer matches the layout in paint.
    switch (size)
    {
        case small: return { 12, 10, 13.44f, 20, 20 };
        case large: return { 16, 18, 15.68f, 36, 24 };
        default: return { 14, 14, 14.56f, 28, 22 };
    }
}

int GKButton::getIdealWidth() const
{
    const auto m = metrics();
    return m.idealMargin + textWidth (sansFont (m.captionHeight), caption) + (hasIcon ? m.iconAllowance : 0);
}

juce::Colour GKButton::labelOnAccent (juce::Colour accent)
{
    // Weighted root-mean-square brightness, in which green counts most. Full green gives about
    // 0.83 and takes the dark label; full red gives about 0.49 and takes white.
    const auto r = accent.getFloatRed(), g = accent.getFloatGreen(), b = accent.getFloatBlue();
    const auto perceived = std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
    return perceived > 0.62f ? juce::Colour (0xff14100a) : juce::Colours::white;
}

juce::Colour GKButton::labelColour() const
{
    if (palette == nullptr)
        return {};
    const auto& p = *palette;
    // Returns before the hover step: a primary label depends on the plain accent alone, even while
    // the fill is accentBright.
    if (variant == primary)
        return labelOnAccent (p[tokens::colour::accent]);

    juce::Colour label;
    switch (variant)
    {
        case ghost: label = p[hovered ? tokens::colour::textPrimary : tokens::colour::textSecondary]; break;
        case danger: label = p[tokens::colour::danger]; break;
        default: label = p[tokens::colour::textPrimary]; break;
    }
    return hovered ? hoverText (label) : label;
}

juce::Colour GKButton::fillColour() const
{
    // Dereferences the palette unchecked, as borderColour does; paint returns early without one.
    const auto& p = *palette;
    juce::Colour fill;
    switch (variant)
    {
        case ghost: fill = hovered ? p[tokens::colour::surface] : juce::Colours::transparentBlack; break;
        case primary: fill = p[hovered ? tokens::colour::accentBright : tokens::colour::accent]; break;
        case danger: fill = juce::Colours::transparentBlack; break;
        default: fill = p[hovered ? tokens::colour::surfaceHover : tokens::colour::surface]; break;
    }
    return hovered ? hoverFill (fill) : fill;
}

juce::Colour GKButton::borderColour() const
{
    const auto& p = *palette;
    switch (variant)
    {
        // Alpha 0 makes paint skip the outline altogether.
        case primary: return juce::Colours::transparentBlack;
        case danger: return p[tokens::colour::danger].withAlpha ((juce::uint8) 76);
        default: return p[tokens::colour::border];
    }
}

void GKButton::refreshIcon()
{
    icon = (hasIcon && palette != nullptr) ? iconDrawable (iconId, labelColour()) : nullptr;
}

void GKButton::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;

    const auto factor = enabledFactor (*this);
    const auto m = metrics();

    g.setColour (faded (fillColour(), factor));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), cornerRadius);

    const auto border = faded (borderColour(), factor);
    if (border.getAlpha() > 0)
    {
        g.setColour (border);
        g.drawRoundedRectangle (outlineBounds (*this), cornerRadius, 1.0f);
    }

    auto captionStart = m.sideMargin;
    if (hasIcon)
    {
        if (icon != nullptr)
            drawIconWithin (g, *icon, juce::Rectangle<float> ((float) m.sideMargin, (float) (getHeight() - m.iconBox) / 2.0f,
                                                             (float) m.iconBox, (float) m.iconBox),
                            factor);
        // Advances even when no drawable was built, because getIdealWidth also goes by hasIcon.
        captionStart += m.iconBox + iconGap;
    }

    g.setColour (faded (labelColour(), factor));
    g.setFont (sansFont (m.captionHeight));
    // The width stops at 0 when the button is narrower than its margins and icon.
    g.drawText (caption, juce::Rectangle<int> (captionStart, 0, juce::jmax (0, getWidth() - m.sideMargin - captionStart), getHeight()),
                juce::Justification::centredLeft, true);

    paintFocusRing (g, *this, *palette, cornerRadius);
}

void GKButton::setHovered (bool shouldBeHovered)
{
    hovered = shouldBeHovered;
    refreshIcon();
    repaint();
}

void GKButton::mouseEnter (const juce::MouseEvent&)
{
    if (isEnabled())
        setHovered (true);
}

void GKButton::mouseExit (const juce::MouseEvent&)
{
    // Not tied to isEnabled, so a hover can't outlast the pointer leaving.
    setHovered (false);
}

void GKButton::mouseDown (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;
    // A danger button is merely armed here; mouseUp decides whether it acts.
    if (variant == danger)
        pressed = true;
    else if (onClick)
        onClick();
}

void GKButton::mouseUp (const juce::MouseEvent& event)
{
    if (variant != danger)
        return;
    // Disarms before the other tests, so a release outside the button or while disabled leaves no
    // press behind for a later one.
    const auto wasPressed = std::exchange (pressed, false);
    const auto at = event.position;
    const auto inside = at.x >= 0.0f && at.x < (float) getWidth() && at.y >= 0.0f && at.y < (float) getHeight();
    if (wasPressed && isEnabled() && inside && onClick)
        onClick();
}

// Acts at once for all variants, danger included, since a key has no drag-off to cancel with. A
// handled key is consumed even when onClick is empty.
bool GKButton::keyPressed (const juce::KeyPress& key)
{
    if (! isActivationKey (key) || ! isEnabled())
        return false;
    if (onClick)
        onClick();
    return true;
}

void GKButton::enablementChanged()
{
    updateCursorForEnablement (*this);
    // Drops hover and any armed press in both directions, so disabling a danger button mid-press
    // cancels it. A button enabled under the pointer stays unhovered until the next mouseEnter.
    hovered = false;
    pressed = false;
    refreshIcon();
    repaint();
}

} // namespace gantrook::rewrite::widgets
