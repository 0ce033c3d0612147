/*
 * Turns pointer positions and step counts into slider and gain values, and beats into ruler ticks
 * and labels. These are pure functions, so they can be called in any order. One reserved width
 * keeps the track length and the pointer mapping in step.
 */
#include "ValueMapping.h"

#include <cmath>

namespace gantrook::rewrite::widgets::mapping
{
namespace
{
constexpr int valueBoxAndGap = 94;
constexpr int stepsPerRange = 100;
} // namespace

int sliderTrackLength (int width)
{
    return width >= valueBoxAndGap + 1 ? width - valueBoxAndGap : 0;
}

float sliderValueAt (float x, int width, float minimum, float maximum)
{
    // At least 1, so the division below holds even when there is no track.
    const auto span = (float) juce::jmax (width - valueBoxAndGap, 1);
    return minimum + (maximum - minimum) * juce::jlimit (0.0f, 1.0f, x / span);
}

float sliderRatio (float value, float minimum, float maximum)
{
    // Not clamped: a value outside the range gives a ratio outside 0..1.
    return (value - minimum) / juce::jmax (maximum - minimum, 0.0001f);
}

juce::String sliderCaption (float value, const juce::String& unit, const juce::String& zeroText)
{
    const auto rounded = juce::roundToInt (value);
    if (rounded == 0 && zeroText.isNotEmpty())
        return zeroText;
    return juce::String (rounded) + " " + unit;
}

float gainAt (float x, int width)
{
    return juce::jlimit (0.0f, 1.0f, x / (float) (width >= 2 ? width : 1));
}

float nudged (float value, float minimum, float maximum, int steps)
{
    const auto step = (maximum - minimum) / (float) stepsPerRange;
    return juce::jlimit (minimum, maximum, value + step * (float) steps);
}

// Beyond 1024 beats the step is the power of two at or above an eighth of the count: 2000 / 8 =
// 250 gives 256.
int rulerMajorStep (float beats)
{
    if (beats <= 16.0f) return 4;
    if (beats <= 64.0f) return 16;
    if (beats <= 256.0f) return 32;
    if (beats <= 1024.0f) return 128;
    // Capped so that an absurd beat count cannot shift past the integer's width.
    return 1 << juce::jmin (30, (int) std::ceil (std::log2 (beats / 8.0f)));
}

int rulerMinorStep (float beats)
{
    const auto minor = rulerMajorStep (beats) / 4;
    return minor < 2 ? 1 : minor;
}

float rulerTickX (double beat, float beats, int width)
{
    return (float) (beat / beats) * (float) width - 0.5f;
}

juce::String rulerLabel (int beat, float beats)
{
    // Bars are four beats long and numbered from 1, so beat 64 is bar 17.
    return juce::String (beats <= 32.0f ? beat : beat / 4 + 1);
}

} // namespace gantrook::rewrite::widgets::mapping
