/*
 * Turns pointer, wheel and key input into a gain between 0 and 1 and draws it as a filled track
 * with a round knob. User input runs through changeByUser, which stores, reports and repaints,
 * while setGain skips the report, so an owner can push a value in without hearing it back as a
 * change. The level field is read only in paint and triggers no repaint of its own. Nothing is
 * drawn until a palette is set, and the palette is kept by pointer, so it must stay alive while
 * the slider uses it.
 */
#include "GKGainSlider.h"

#include "SliderInput.h"
#include "ValueMapping.h"
#include "WidgetPaint.h"

namespace gantrook::rewrite::widgets
{
namespace
{
constexpr float audibleLevel = 0.001f;
}

GKGainSlider::GKGainSlider()
{
    makeKeyboardReachable (*this);
    updateCursorForEnablement (*this);
}

void GKGainSlider::setGain (float newGain)
{
    gain = juce::jlimit (0.0f, 1.0f, newGain);
    repaint();
}

void GKGainSlider::setLaneColour (juce::Colour newColour)
{
    laneColour = newColour;
    repaint();
}

void GKGainSlider::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    repaint();
}

// Takes the value without setGain's clamp, so the range rests on what the mapping functions
// return. The gain is stored before the callback, so getGain already gives the new value inside
// it.
void GKGainSlider::changeByUser (float newGain)
{
    gain = newGain;
    if (onChange)
        onChange (gain);
    repaint();
}

void GKGainSlider::mouseDown (const juce::MouseEvent& event)
{
    if (isEnabled())
        changeByUser (mapping::gainAt (event.position.x, getWidth()));
}

// A drag repeats the press rule at the new position: the gain follows the pointer itself, not the
// distance moved, and the enabled check also applies mid-drag.
void GKGainSlider::mouseDrag (const juce::MouseEvent& event)
{
    mouseDown (event);
}

void GKGainSlider::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const auto steps = wheelSteps (wheel);
    // The base class hands an unused wheel event to the parent, so a surrounding view can still
    // scroll.
    if (! isEnabled() || steps == 0)
    {
        Component::mouseWheelMove (event, wheel);
        return;
    }
    changeByUser (mapping::nudged (gain, 0.0f, 1.0f, steps));
}

bool GKGainSlider::keyPressed (const juce::KeyPress& key)
{
    const auto steps = keySteps (key);
    if (! steps || ! isEnabled())
        return false;
    changeByUser (mapping::nudged (gain, 0.0f, 1.0f, *steps));
    return true;
}

void GKGainSlider::enablementChanged()
{
    updateCursorForEnablement (*this);
    repaint();
}

// Dereferences the palette unchecked, so call it only once one is set, as paint does. A
// default-constructed colour has alpha 0 and therefore selects the accent.
juce::Colour GKGainSlider::barColour() const
{
    return laneColour.getAlpha() != 0 ? laneColour : (*palette)[tokens::colour::accent];
}

void GKGainSlider::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto factor = enabledFactor (*this);
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto bar = barColour();
    // The track leaves 8 px of the height free, within limits: a height of 14 gives 6, a height of
    // 20 gives 7.
    const auto thickness = juce::jlimit (4.0f, 7.0f, h - 8.0f);
    const auto top = (h - thickness) / 2.0f;
    const auto radius = thickness / 2.0f;

    juce::Path track;
    track.addRoundedRectangle (0.0f, top, w, thickness, radius);
    g.setColour (faded (p[tokens::colour::windowBackground], factor));
    g.fillPath (track);
    {
        juce::Graphics::ScopedSaveState clip (g);
        // The meter and the gain bar are plain rectangles, and this clip gives them the track's
        // rounded ends. It must end before the knob is drawn, because the knob is taller than the
        // track.
        g.reduceClipRegion (track);
        if (level > audibleLevel)
        {
            juce::ColourGradient meter (faded (bar, factor), 0.0f, 0.0f, faded (p[tokens::colour::danger], factor), w, 0.0f, false);
            // The gradient spans the full width, not the lit part, so a colour marks a fixed
            // level: the lane colour holds up to 0.7, warning sits at 0.88 and danger at 1.
            meter.addColour (0.7, faded (bar, factor));
            meter.addColour (0.88, faded (p[tokens::colour::warning], factor));
            g.setGradientFill (meter);
            g.setOpacity (0.45f);
            g.fillRect (0.0f, top, juce::jmax (1.0f, w * level), thickness);
            g.setOpacity (1.0f);
        }
        // Drawn over the meter, so an opaque bar leaves only the part above the gain glowing: gain
        // 0.5 and level 0.8 show the glow from 50% to 80% of the width.
        g.setColour (faded (bar, factor));
        g.fillRect (0.0f, top, juce::jmax (0.0f, w * gain), thickness);
    }
    g.setColour (faded (p[tokens::colour::border], factor));
    g.drawRoundedRectangle (0.5f, top + 0.5f, w - 1.0f, thickness - 1.0f, radius, 1.0f);

    const auto knobRadius = juce::jlimit (4.5f, 7.0f, 0.4f * h);
    // The knob stays inside both ends, so it can part from the bar's end: at width 100 and radius
    // 7, a gain of 0.02 centres it at 7 while the bar ends at 2. The inner jmax keeps the upper
    // limit from falling below the lower one in a very narrow slider.
    const auto knobX = juce::jlimit (knobRadius, juce::jmax (knobRadius, w - knobRadius), w * gain);
    juce::Path knob;
    knob.addEllipse (juce::Rectangle<float> (knobRadius * 2.0f, knobRadius * 2.0f).withCentre ({ knobX, h / 2.0f }));
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) juce::roundToInt (102 * factor)), 2, { 0, 1 }).drawForPath (g, knob);
    g.setColour (faded (juce::Colours::white, factor));
    g.fillPath (knob);
    g.setColour (faded (bar, factor));
    g.drawEllipse (juce::Rectangle<float> (knobRadius * 2.0f, knobRadius * 2.0f).withCentre ({ knobX, h / 2.0f }).reduced (0.5f), 1.5f);
    if (hasKeyboardFocus (false))
    {
        g.setColour (p[tokens::colour::accentBright]);
        g.drawEllipse (juce::Rectangle<float> (knobRadius * 2.0f + 3.0f, knobRadius * 2.0f + 3.0f).withCentre ({ knobX, h / 2.0f }), 1.0f);
    }
}

} // namespace gantrook::rewrite::widgets
