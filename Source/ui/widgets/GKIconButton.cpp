/*
 * Draws an icon-only button and reports its press on mouse-down, not on release. The icon's colour
 * is fixed when its drawable is built, so a change of palette, icon, variant, hover or enablement
 * runs refreshIcon before repainting. Mouse and keyboard meet in press, which picks the callback
 * by enablement.
 */
#include "GKIconButton.h"

#include "Icons.h"
#include "WidgetPaint.h"

namespace gantrook::rewrite::widgets
{
namespace
{
constexpr float cornerRadius = 7.0f;
} // namespace

GKIconButton::GKIconButton()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    makeKeyboardReachable (*this);
}

void GKIconButton::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    refreshIcon();
    repaint();
}

void GKIconButton::setIcon (int newIconId)
{
    iconId = newIconId;
    refreshIcon();
    repaint();
}

void GKIconButton::setVariant (int newVariant)
{
    if (variant == newVariant)
        return;
    variant = newVariant;
    refreshIcon();
    repaint();
}

juce::Colour GKIconButton::iconColour() const
{
    if (palette == nullptr)
        return {};
    const auto& p = *palette;
    // Hover alters the icon only in the default case, which also catches variant numbers outside
    // the enum.
    switch (variant)
    {
        case danger: return p[tokens::colour::danger];
        case accent: return p[tokens::colour::accentBright];
        default: return p[hovered ? tokens::colour::textPrimary : tokens::colour::textSecondary];
    }
}

// Without a palette the old icon stays. An icon id set earlier is not lost, since setPalette calls
// this again.
void GKIconButton::refreshIcon()
{
    if (palette == nullptr)
        return;
    icon = iconDrawable (iconId, faded (iconColour(), enabledFactor (*this)));
}

void GKIconButton::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;

    const auto& p = *palette;
    const auto factor = enabledFactor (*this);
    juce::Colour fill, border;
    switch (variant)
    {
        case danger:
            fill = faded (p[tokens::colour::danger].withAlpha ((juce::uint8) 51), factor);
            border = faded (p[tokens::colour::danger].withAlpha ((juce::uint8) 102), factor);
            break;
        case accent:
            fill = faded (p[tokens::colour::accent].withAlpha ((juce::uint8) 51), factor);
            border = faded (p[tokens::colour::accent].withAlpha ((juce::uint8) 140), factor);
            break;
        default:
            // The hovered surface needs no fading: hover starts only while enabled, and
            // enablementChanged clears it.
            fill = hovered ? p[tokens::colour::surface] : juce::Colours::transparentBlack;
            border = faded (p[tokens::colour::border], factor);
            break;
    }

    g.setColour (fill);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), cornerRadius);
    g.setColour (border);
    g.drawRoundedRectangle (outlineBounds (*this), cornerRadius, 1.0f);

    if (icon != nullptr)
    {
        // Aims at an icon 14 px wide but keeps a margin of at least 8: width 32 gives inset 9 and
        // 14 px, width 24 gives inset 8 and 8 px. The vertical inset is also taken from the width,
        // which suits a square button.
        const auto inset = juce::jmax (8, (getWidth() - 14) / 2);
        const juce::Rectangle<int> box (inset, inset, juce::jmax (0, getWidth() - 2 * inset), juce::jmax (0, getHeight() - 2 * inset));
        drawIconWithin (g, *icon, box.toFloat(), 1.0f);
    }

    paintFocusRing (g, *this, p, cornerRadius);
}

void GKIconButton::mouseEnter (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;
    hovered = true;
    refreshIcon();
    repaint();
}

void GKIconButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    refreshIcon();
    repaint();
}

void GKIconButton::press()
{
    if (! isEnabled())
    {
        if (onDisabledClick)
            onDisabledClick();
    }
    else if (onClick)
    {
        onClick();
    }
}

void GKIconButton::mouseDown (const juce::MouseEvent&)
{
    press();
}

bool GKIconButton::keyPressed (const juce::KeyPress& key)
{
    // A disabled button leaves the key unconsumed, so onDisabledClick is reached by mouse only.
    if (! isActivationKey (key) || ! isEnabled())
        return false;
    press();
    return true;
}

void GKIconButton::enablementChanged()
{
    updateCursorForEnablement (*this);
    // Hover is dropped on enabling as well as disabling, so a button enabled under a resting
    // pointer lights up only at the next mouseEnter.
    hovered = false;
    refreshIcon();
    repaint();
}

} // namespace gantrook::rewrite::widgets
