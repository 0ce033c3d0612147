#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::widgets
{
/** Pixel-to-value mappings of the sliders and the beat ruler, kept apart from painting so that
    every number a user can reach is checked on its own. */
namespace mapping
{
/** The slider field's track: the width less the 80 px value box and its 14 px gap; none below 95 px. */
int sliderTrackLength (int width);

/** The value under a pointer at x on a slider field of this width, limited to the range. */
float sliderValueAt (float x, int width, float minimum, float maximum);

/** How far along the track a value sits, 0..1 within the range. */
float sliderRatio (float value, float minimum, float maximum);

/** The value box text: the value rounded to a whole number, a blank and the unit, or the zero text
    when the rounded value is 0 and a zero text is given. */
juce::String sliderCaption (float value, const juce::String& unit, const juce::String& zeroText);

/** The gain under a pointer at x on a gain bar of this width, 0..1. */
float gainAt (float x, int width);

/** A value moved by a number of steps, each a hundredth of the range, and kept within it: what
    arrow keys and the wheel do. */
float nudged (float value, float minimum, float maximum, int steps);

/** Beats between labelled ticks of a ruler showing this many beats. */
int rulerMajorStep (float beats);

/** Beats between ticks: a quarter of the major step, at least 1. */
int rulerMinorStep (float beats);

/** The left edge of a ruler's one-pixel tick for a beat: the beat's position less half a pixel,
    so the tick is centred on it. */
float rulerTickX (double beat, float beats, int width);

/** The label of the major tick at a beat: the beat itself on short rulers, else its bar number. */
juce::String rulerLabel (int beat, float beats);

} // namespace mapping
} // namespace gantrook::rewrite::widgets
