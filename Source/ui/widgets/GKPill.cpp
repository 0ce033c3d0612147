/*
 * Draws a rounded label whose fill, text and dot colours come from its tone, and passes presses to
 * onClick. coloursFor alone turns a tone into colours; paint then adjusts the fill and text, but
 * not the dot, while the pointer is over the pill. setState can change the ideal width, so the
 * owner should lay the pill out again after it.
 */
#include "GKPill.h"

#include "Fonts.h"
#include "WidgetPaint.h"

namespace gantrook::rewrite::widgets
{
void GKPill::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    repaint();
}

void GKPill::setState (int newTone, const juce::String& newCaption, bool shouldShowDot)
{
    tone = newTone;
    caption = newCaption;
    showDot = shouldShowDot;
    repaint();
}

int GKPill::getIdealWidth() const
{
    // Mirrors paint: the text starts at 22 with a dot or at 10 without, and 10 px stay free on the
    // right, giving 32 or 20. The font size must match paint's too.
    return textWidth (sansFont (13.44f), caption) + (showDot ? 32 : 20);
}

GKPill::ToneColours GKPill::coloursFor (const tokens::Palette& p, int tone)
{
    using namespace tokens::colour;
    switch (tone)
    {
        case neutral: return { p[textSecondary].withAlpha (0.08f), p[textSecondary], p[textMuted] };
        // The Tone enumerators accent, success, warning and danger hide the palette entries of the
        // same names despite the using directive. Without the full qualification these names would
        // mean the tone, not the palette entry.
        case accent: return { p[tokens::colour::accent].withAlpha (0.14f), p[accentBright], p[tokens::colour::accent] };
        case success: return { p[tokens::colour::success].withAlpha (0.14f), p[successTint], p[tokens::colour::success] };
        case warning: return { p[tokens::colour::warning].withAlpha (0.14f), p[warningTint], p[tokens::colour::warning] };
        case danger: return { p[tokens::colour::danger].withAlpha (0.14f), p[dangerTint], p[tokens::colour::danger] };
        default: return { juce::Colours::transparentBlack, juce::Colours::white, juce::Colours::white };
    }
}

void GKPill::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;

    const auto colours = coloursFor (*palette, tone);
    g.setColour (hovered ? hoverFill (colours.fill) : colours.fill);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    auto textLeft = 10;
    if (showDot)
    {
        g.setColour (colours.dot);
        g.fillEllipse (10.0f, (float) getHeight() / 2.0f - 3.0f, 6.0f, 6.0f);
        textLeft = 22;
    }

    g.setColour (hovered ? hoverText (colours.text) : colours.text);
    g.setFont (sansFont (13.44f));
    // The caption gets the space between textLeft and the right margin, never below 0, and is cut
    // with an ellipsis when it does not fit.
    g.drawText (caption, textLeft, 0, juce::jmax (0, getWidth() - 10 - textLeft), getHeight(), juce::Justification::centredLeft, true);
}

void GKPill::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void GKPill::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void GKPill::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

} // namespace gantrook::rewrite::widgets
