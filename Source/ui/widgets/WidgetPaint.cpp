/*
 * Gives widgets one shared look and keyboard behaviour through stateless helpers that read a
 * component's state at the moment of the call.
 */
#include "WidgetPaint.h"

namespace gantrook::rewrite::widgets
{
float enabledFactor (const juce::Component& component)
{
    return component.isEnabled() ? 1.0f : 0.45f;
}

juce::Colour faded (juce::Colour colour, float factor)
{
    // Capping before the cast keeps a factor above 1 from wrapping the 8-bit alpha; 200 at 0.45
    // becomes 90.
    const auto alpha = juce::jmin (255, juce::roundToInt ((float) colour.getAlpha() * factor));
    return colour.withAlpha ((juce::uint8) alpha);
}

juce::Colour hoverFill (juce::Colour colour)
{
    return colour.withAlpha (juce::jmin (1.0f, colour.getFloatAlpha() + 0.06f));
}

juce::Colour hoverText (juce::Colour colour)
{
    return colour.brighter (0.1f);
}

juce::Rectangle<float> outlineBounds (const juce::Component& component)
{
    // A width of 100 gives edges at 0.5 and 99.5, so a one-pixel stroke fills whole pixels inside
    // the component.
    return { 0.5f, 0.5f, (float) juce::jmax (0, component.getWidth() - 1), (float) juce::jmax (0, component.getHeight() - 1) };
}

void updateCursorForEnablement (juce::Component& component)
{
    // The cursor does not follow later changes by itself: call this again whenever enablement
    // changes.
    component.setMouseCursor (component.isEnabled() ? juce::MouseCursor::PointingHandCursor
                                                    : juce::MouseCursor::NormalCursor);
}

bool isActivationKey (const juce::KeyPress& key)
{
    // Comparing with a bare key code matches only without modifiers, so Shift+Return does not
    // activate.
    return key == juce::KeyPress::spaceKey || key == juce::KeyPress::returnKey;
}

void paintFocusRing (juce::Graphics& g, const juce::Component& component, const tokens::Palette& palette, float cornerRadius)
{
    if (! component.hasKeyboardFocus (false))
        return;
    g.setColour (palette[tokens::colour::accentBright]);
    g.drawRoundedRectangle (outlineBounds (component), cornerRadius, 1.0f);
}

void makeKeyboardReachable (juce::Component& component)
{
    component.setWantsKeyboardFocus (true);
    component.setMouseClickGrabsKeyboardFocus (false);
}

} // namespace gantrook::rewrite::widgets
