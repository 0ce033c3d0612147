/*
 * Turns whole-pixel layout numbers and palette colours into the panel's cards, labels, icons and
 * avatars. The helpers keep no state between calls: each painter sets the colour, gradient or font
 * it needs, so none depends on what was drawn before. They don't restore the graphics context, so
 * code that draws directly after them must set its own colour. Since later calls paint over
 * earlier ones, backgrounds have to come first.
 */
#pragma once

// Drawing elements the pairing panel's pages share: cards, dashed outlines, section labels, the
// shrinking code font, avatars and icons.

#include <ui/tokens/Palette.h>
#include <ui/widgets/Fonts.h>
#include <ui/widgets/Icons.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace gantrook::rewrite::shell::pairpaint
{
using R = juce::Rectangle<float>;

// Replaces the colour's alpha instead of scaling it; 0.35 becomes byte 89. Alpha must lie in 0..1,
// as the cast to a byte would wrap other values.
inline juce::Colour at (juce::Colour c, float alpha) { return c.withAlpha ((juce::uint8) juce::roundToInt (alpha * 255.0f)); }
inline juce::Colour atByte (juce::Colour c, int alpha) { return c.withAlpha ((juce::uint8) alpha); }

inline R rect (int x, int y, int w, int h) { return { (float) x, (float) y, (float) w, (float) h }; }

/** The outline's rectangle: half a pixel in, one pixel smaller, never negative. */
inline R outlineOf (R r) { return { r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f), juce::jmax (0.0f, r.getHeight() - 1.0f) }; }

// The outline goes over the fill and is inset by half a pixel, so its 1 px stroke stays within r.
inline void card (juce::Graphics& g, R r, float corner, juce::Colour fill, juce::Colour outline)
{
    g.setColour (fill);
    g.fillRoundedRectangle (r, corner);
    g.setColour (outline);
    g.drawRoundedRectangle (outlineOf (r), corner, 1.0f);
}

inline void dashedOutline (juce::Graphics& g, R r, float corner, juce::Colour colour)
{
    juce::Path shape;
    shape.addRoundedRectangle (outlineOf (r), corner);
    juce::Path dashed;
    const float dashes[] = { 6.0f, 4.0f };
    // The stroke comes back as a closed shape for each dash, hence the fill below instead of a
    // stroke. The last argument counts the entries in dashes and must be even: 6 px on, 4 px off.
    juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt).createDashedStroke (dashed, shape, dashes, 2);
    g.setColour (colour);
    g.fillPath (dashed);
}

// Draws a single line and ends it with an ellipsis when it is too wide.
inline void text (juce::Graphics& g, const juce::String& s, const juce::Font& font, juce::Colour colour, R r, juce::Justification j)
{
    g.setFont (font);
    g.setColour (colour);
    g.drawText (s, r, j, true);
}

// Wraps to the given number of lines and may squeeze the glyphs to fit. JUCE takes whole-pixel
// bounds here, hence the rounding.
inline void fitted (juce::Graphics& g, const juce::String& s, const juce::Font& font, juce::Colour colour, R r, juce::Justification j, int lines)
{
    g.setFont (font);
    g.setColour (colour);
    g.drawFittedText (s, r.toNearestInt(), j, lines);
}

inline void sectionLabel (juce::Graphics& g, const tokens::Palette& p, const juce::String& s, R r)
{
    text (g, s, widgets::sansFont (9.0f, true).withExtraKerningFactor (0.12f), p[tokens::colour::textMuted], r, juce::Justification::topLeft);
}

/** Mono bold at the target size, or smaller (never below 11 px) so that the code fits the width. */
inline juce::Font codeFont (const juce::String& code, float size, float widthLimit)
{
    auto font = widgets::monoFont (size, true);
    const auto width = font.getStringWidthFloat (code);
    // Scales the size by limit over width: at 24 px a code 420 wide with a limit of 350 gets 20
    // px. Once the 11 px floor applies, the code can still be too wide, and text() then cuts it
    // with an ellipsis.
    if (code.isNotEmpty() && width > widthLimit)
        font = widgets::monoFont (juce::jmax (widthLimit * size / width, 11.0f), true);
    return font;
}

inline void icon (juce::Graphics& g, int iconId, juce::Colour colour, R area)
{
    // An id that yields no drawable paints nothing.
    if (auto drawable = widgets::iconDrawable (iconId, colour))
        widgets::drawIconWithin (g, *drawable, area, 1.0f);
}

/** A lane-coloured avatar disc with a glow and a white initial. */
inline void laneAvatar (juce::Graphics& g, juce::Colour c, int glowAlpha, int glowRadius, const juce::String& name, R r)
{
    juce::Path circle;
    circle.addEllipse (r);
    juce::DropShadow (atByte (c, glowAlpha), glowRadius, {}).drawForPath (g, circle);
    g.setGradientFill (juce::ColourGradient (c, r.getTopLeft(), c.interpolatedWith (juce::Colours::black, 0.4f), r.getBottomRight(), false));
    g.fillPath (circle);
    // An empty name gives an empty initial, which leaves a plain disc.
    text (g, name.substring (0, 1), widgets::sansFont (11.0f, true), juce::Colour (0xffffffff), r, juce::Justification::centred);
}

} // namespace gantrook::rewrite::shell::pairpaint
