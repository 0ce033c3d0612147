/*
 * Edits a number in a range set by the owner, with a track and knob on the left and the value as
 * text in a box on the right. User changes are reported in two stages: onChange for each new value
 * and onCommit when the gesture is complete, which is the release of a drag or straight after a
 * wheel or key step. The dragging flag ties press, drag and release together. Values set through
 * setValue reach neither callback.
 */
#include "GKSliderField.h"

#include "Fonts.h"
#include "SliderInput.h"
#include "ValueMapping.h"
#include "WidgetPaint.h"

namespace gantrook::rewrite::widgets
{
namespace
{
// The box is placed this far after the length that mapping::sliderTrackLength returns, so gap and
// box width must fit the space that function leaves free.
constexpr int valueBoxGap = 14;
constexpr int valueBoxWidth = 80;
} // namespace

GKSliderField::GKSliderField()
{
    makeKeyboardReachable (*this);
    updateCursorForEnablement (*this);
}

// The stored value is not clamped again here, so call setValue afterwards. Called before, it would
// still use the old range: with 0..1 in force, 20 becomes 1.
void GKSliderField::setRange (float newMinimum, float newMaximum, const juce::String& newUnit)
{
    minimum = newMinimum;
    maximum = newMaximum;
    unit = newUnit;
    repaint();
}

void GKSliderField::setValue (float newValue)
{
    // jlimit needs its upper bound at or above the lower one; with the maximum below the minimum,
    // the result is the minimum.
    value = juce::jlimit (minimum, juce::jmax (minimum, maximum), newValue);
    repaint();
}

void GKSliderField::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    repaint();
}

// Stores the value as given, relying on the mapping functions for the range. Since commit reads
// the field later, a setValue call made inside onChange also decides what is committed.
void GKSliderField::changeByUser (float newValue)
{
    value = newValue;
    if (onChange)
        onChange (value);
    repaint();
}

void GKSliderField::commit()
{
    if (onCommit)
        onCommit (value);
}

void GKSliderField::mouseDown (const juce::MouseEvent& event)
{
    // A disabled slider must not change a setting that its owner has switched off.
    if (! isEnabled())
        return;
    // Set only by an enabled press, so a press on a disabled slider starts no gesture even if the
    // slider is enabled before the release.
    dragging = true;
    changeByUser (mapping::sliderValueAt (event.position.x, getWidth(), minimum, maximum));
}

void GKSliderField::mouseDrag (const juce::MouseEvent& event)
{
    if (dragging)
        changeByUser (mapping::sliderValueAt (event.position.x, getWidth(), minimum, maximum));
}

void GKSliderField::mouseUp (const juce::MouseEvent&)
{
    if (! dragging)
        return;
    dragging = false;
    commit();
}

void GKSliderField::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const auto steps = wheelSteps (wheel);
    // An unused wheel event goes on to the parent through the base class, so the surrounding view
    // can scroll.
    if (! isEnabled() || steps == 0)
    {
        Component::mouseWheelMove (event, wheel);
        return;
    }
    changeByUser (mapping::nudged (value, minimum, maximum, steps));
    commit();
}

bool GKSliderField::keyPressed (const juce::KeyPress& key)
{
    const auto steps = keySteps (key);
    if (! steps || ! isEnabled())
        return false;
    changeByUser (mapping::nudged (value, minimum, maximum, *steps));
    commit();
    return true;
}

void GKSliderField::enablementChanged()
{
    // A slider disabled mid-drag never sees its release; its gesture ends here, uncommitted.
    if (! isEnabled())
        dragging = false;
    updateCursorForEnablement (*this);
    repaint();
}

void GKSliderField::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto factor = enabledFactor (*this);
    const auto h = (float) getHeight();
    const auto trackLength = mapping::sliderTrackLength (getWidth());
    const auto length = (float) trackLength;
    const auto ratio = mapping::sliderRatio (value, minimum, maximum);

    g.setColour (faded (p[tokens::colour::border], factor));
    g.fillRoundedRectangle (0.0f, h / 2.0f - 2.0f, length, 4.0f, 2.0f);
    g.setColour (faded (p[tokens::colour::accent], factor));
    g.fillRoundedRectangle (0.0f, h / 2.0f - 2.0f, ratio * length, 4.0f, 2.0f);
    // The filled part ends at the knob's centre, so the knob covers its rounded end: a ratio of
    // 0.25 on a 200 px track puts both at 50.
    const juce::Point<float> knobCentre (ratio * length, h / 2.0f);
    g.fillEllipse (juce::Rectangle<float> (18.0f, 18.0f).withCentre (knobCentre));
    g.setColour (faded (juce::Colours::white, factor));
    // The 14 px white disc on the 18 px accent disc leaves an accent ring 2 px wide.
    g.fillEllipse (juce::Rectangle<float> (14.0f, 14.0f).withCentre (knobCentre));

    const juce::Rectangle<int> box (trackLength + valueBoxGap, 0, valueBoxWidth, getHeight());
    g.setColour (faded (p[tokens::colour::raisedBackground], factor));
    g.fillRoundedRectangle (box.toFloat(), 5.0f);
    g.setColour (faded (p[tokens::colour::border], factor));
    // The half-pixel inset puts the 1 px stroke on whole pixels inside the box instead of
    // spreading it over two.
    g.drawRoundedRectangle (length + valueBoxGap + 0.5f, 0.5f, valueBoxWidth - 1.0f, h - 1.0f, 5.0f, 1.0f);
    g.setColour (faded (p[tokens::colour::textPrimary], factor));
    g.setFont (sansFont (13.44f));
    g.drawText (mapping::sliderCaption (value, unit, zeroText), box, juce::Justification::centred, true);

    // The focus ring is 20 px across, just outside the knob, and is not faded by the enabled
    // factor.
    if (hasKeyboardFocus (false))
    {
        g.setColour (p[tokens::colour::accentBright]);
        g.drawEllipse (juce::Rectangle<float> (20.0f, 20.0f).withCentre (knobCentre), 1.0f);
    }
}

} // namespace gantrook::rewrite::widgets
