/*
 * Draws beat ticks from the left edge at the minor step, then labels the major steps unless
 * compact. Ticks and labels take their positions from the same mapping call, so they line up.
 */
#include "GKBeatRuler.h"

#include "Fonts.h"
#include "ValueMapping.h"

#include <cmath>

namespace gantrook::rewrite::widgets
{
void GKBeatRuler::paint (juce::Graphics& g)
{
    // Also refuses a NaN beat count, which no comparison below would stop.
    if (palette == nullptr || ! (beats > 0.0f))
        return;
    const auto& p = *palette;
    const auto major = mapping::rulerMajorStep (beats);
    const auto minor = mapping::rulerMinorStep (beats);
    const auto last = (double) std::ceil (beats);
    const auto tickHeight = compact ? 8.0f : 12.0f;

    for (double s = 0; s <= last; s += minor)
    {
        // The exact comparison relies on the summed minor steps landing precisely on multiples of
        // major.
        const auto isMajor = std::fmod (s, (double) major) == 0.0;
        g.setColour (isMajor ? p[tokens::colour::textMuted].withAlpha (0.6f) : p[tokens::colour::textFaint].withAlpha (0.3f));
        g.fillRect (mapping::rulerTickX (s, beats, getWidth()), 0.0f, 1.0f, tickHeight);
    }
    if (compact)
        return;

    g.setFont (monoFont (9.0f));
    g.setColour (p[tokens::colour::textMuted]);
    // Stops short of last, unlike the ticks, so a span of 8 beats gets no label at 8.
    for (double t = 0; t < last; t += major)
        g.drawText (mapping::rulerLabel ((int) t, beats), (int) (mapping::rulerTickX (t, beats, getWidth()) + 2.5f), 12, 30, 10, juce::Justification::topLeft, false);
}

} // namespace gantrook::rewrite::widgets
