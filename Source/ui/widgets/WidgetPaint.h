#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace gantrook::rewrite::widgets
{
/** 1 while the component and all its parents are enabled, else 0.45: disabled controls draw every
    colour at that share of its alpha. */
float enabledFactor (const juce::Component& component);

/** The colour with its alpha multiplied by a factor, rounded, at most 255. */
juce::Colour faded (juce::Colour colour, float factor);

/** A hovered fill: alpha raised by 0.06, at most fully opaque. */
juce::Colour hoverFill (juce::Colour colour);

/** A hovered caption: each channel moved a tenth of the way towards white. */
juce::Colour hoverText (juce::Colour colour);

/** The outline rectangle of a component: half a pixel in, one pixel smaller, never negative. */
juce::Rectangle<float> outlineBounds (const juce::Component& component);

/** Pointing hand while enabled, the arrow while disabled. */
void updateCursorForEnablement (juce::Component& component);

/** Space and Return activate a focused control. */
bool isActivationKey (const juce::KeyPress& key);

/** A one-pixel ring in the accent-bright colour while the control holds the keyboard focus. */
void paintFocusRing (juce::Graphics& g, const juce::Component& component, const tokens::Palette& palette, float cornerRadius);

/** A control that Tab can reach but a click never focuses, so pointer use shows no ring. */
void makeKeyboardReachable (juce::Component& component);

} // namespace gantrook::rewrite::widgets
