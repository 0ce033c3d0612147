/*
 * Paints a small chip and switches its state on a click or an activation key. Both inputs end in
 * press, which flips the state, repaints and reports through onToggle, while setOn changes the
 * state silently. The caption affects getIdealWidth but never the bounds, so after setText the
 * owner has to lay the chip out again if it should fit.
 */
#include "GKToggleChip.h"

#include "Fonts.h"
#include "WidgetPaint.h"

namespace gantrook::rewrite::widgets
{
namespace
{
constexpr float cornerRadius = 7.0f;
} // namespace

GKToggleChip::GKToggleChip()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    makeKeyboardReachable (*this);
}

void GKToggleChip::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    repaint();
}

void GKToggleChip::setText (const juce::String& newCaption)
{
    caption = newCaption;
    repaint();
}

void GKToggleChip::setOn (bool shouldBeOn)
{
    if (on == shouldBeOn)
        return;
    on = shouldBeOn;
    repaint();
}

int GKToggleChip::getIdealWidth() const
{
    // The 35 is 24 before the caption (margin 10, dot 7, gap 7) and 11 after it; paint subtracts
    // the same 35, so a caption 50 wide asks for 85 and gets its 50 back.
    return dotOnly ? 26 : textWidth (bodyFont(), caption) + 35;
}

void GKToggleChip::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;

    const auto& p = *palette;
    const auto factor = enabledFactor (*this);
    const auto w = (float) getWidth(), h = (float) getHeight();

    g.setColour (p[tokens::colour::surface]);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), cornerRadius);
    g.setColour (faded (p[on ? tokens::colour::borderStrong : tokens::colour::border], factor));
    g.drawRoundedRectangle (outlineBounds (*this), cornerRadius, 1.0f);

    // A default-constructed juce::Colour has alpha 0, so an override that was never set falls back
    // to the palette.
    const auto dotColour = on ? (onDotColour.getAlpha() != 0 ? onDotColour : p[tokens::colour::success])
                              : p[tokens::colour::textFaint];
    g.setColour (faded (dotColour, factor));
    g.fillEllipse (dotOnly ? w / 2.0f - 3.5f : 10.0f, h / 2.0f - 3.5f, 7.0f, 7.0f);

    if (! dotOnly)
    {
        const auto textColour = on ? (onTextColour.getAlpha() != 0 ? onTextColour : p[tokens::colour::textPrimary])
                                   : p[tokens::colour::textMuted];
        g.setColour (faded (textColour, factor));
        g.setFont (bodyFont());
        g.drawText (caption, 24, 0, getWidth() - 35, getHeight(), juce::Justification::centredLeft, true);
    }

    paintFocusRing (g, *this, p, cornerRadius);
}

void GKToggleChip::press()
{
    // A disabled chip keeps its state and only tells the owner about the click. Just the mouse
    // gets this far, because keyPressed turns keys away while disabled.
    if (! isEnabled())
    {
        if (onDisabledClick)
            onDisabledClick();
        return;
    }
    // State and repaint come before the callback, so the listener sees the new state and may call
    // setOn itself without being overwritten.
    on = ! on;
    repaint();
    if (onToggle)
        onToggle (on);
}

void GKToggleChip::mouseDown (const juce::MouseEvent&)
{
    press();
}

bool GKToggleChip::keyPressed (const juce::KeyPress& key)
{
    if (! isActivationKey (key) || ! isEnabled())
        return false;
    press();
    return true;
}

void GKToggleChip::enablementChanged()
{
    updateCursorForEnablement (*this);
    repaint();
}

} // namespace gantrook::rewrite::widgets
