/*
 * Animates and paints an on/off switch. The state in on changes at once, while knob travels
 * between 0 and 1 and drives both the knob's place and the track colour. Clicks and activation
 * keys go through flip, which calls setOn and then reports; setOn called from outside stays
 * silent. A timer runs only during a swing, and snapToEnd ends one early.
 */
#include "GKToggle.h"

#include "Fonts.h"
#include "WidgetPaint.h"

namespace gantrook::rewrite::widgets
{
namespace
{
constexpr float stepSeconds = 1.0f / 60.0f;
// At a sixtieth of a second per tick, a swing takes about nine ticks.
constexpr float swingSeconds = 0.15f;
constexpr int tickMs = 16;
constexpr int trackWidth = 30;
constexpr int trackHeight = 18;
constexpr int textLeft = 40;
} // namespace

GKToggle::GKToggle()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    makeKeyboardReachable (*this);
}

GKToggle::~GKToggle()
{
    // Ends the ticks before the members they use are destroyed.
    stopTimer();
}

void GKToggle::setOn (bool shouldBeOn, bool animate)
{
    // An unchanged state leaves a swing already under way to finish, whatever animate says.
    if (on == shouldBeOn)
        return;
    on = shouldBeOn;
    if (animate && ! reduceMotion)
    {
        // Starting from the knob's present place lets a change in mid-swing turn back smoothly
        // instead of jumping to an end first.
        animationStart = knob;
        elapsed = 0.0f;
        startTimer (tickMs);
    }
    else
    {
        snapToEnd();
    }
}

void GKToggle::snapToEnd()
{
    stopTimer();
    knob = on ? 1.0f : 0.0f;
    repaint();
}

void GKToggle::setLabels (const juce::String& newLabel, const juce::String& newDetail)
{
    label = newLabel;
    detail = newDetail;
    repaint();
}

void GKToggle::setReduceMotion (bool shouldReduce)
{
    if (reduceMotion == shouldReduce)
        return;
    reduceMotion = shouldReduce;
    // Only a running swing needs cutting short; at rest the knob is already at its end.
    if (reduceMotion && isTimerRunning())
        snapToEnd();
}

void GKToggle::setOnChange (std::function<void (bool)> callback)
{
    onChange = std::move (callback);
}

void GKToggle::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    repaint();
}

void GKToggle::timerCallback()
{
    elapsed += stepSeconds;
    const auto t = juce::jmin (elapsed / swingSeconds, 1.0f);
    const auto target = on ? 1.0f : 0.0f;
    const auto remaining = 1.0f - t;
    // Cubic ease-out: fast at first, slow at the end. Halfway through the time, t = 0.5 gives 1 -
    // 0.125 = 0.875 of the way.
    knob = animationStart + (target - animationStart) * (1.0f - remaining * remaining * remaining);
    if (t >= 1.0f)
    {
        // Sets the exact end value, free of rounding from the interpolation.
        knob = target;
        stopTimer();
    }
    repaint();
}

void GKToggle::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;

    const auto& p = *palette;
    const auto factor = enabledFactor (*this);
    const auto trackTop = (getHeight() - trackHeight) / 2;
    const juce::Rectangle<float> track (0.0f, (float) trackTop, (float) trackWidth, (float) trackHeight);

    g.setColour (faded (p[tokens::colour::border].interpolatedWith (p[tokens::colour::accent], knob), factor));
    g.fillRoundedRectangle (track, 9.0f);

    juce::Path knobShape;
    // The knob is 14 wide with a margin of 2 in a track of 30, which leaves 12 of travel: x runs
    // from 2 to 14.
    knobShape.addEllipse (knob * 12.0f + 2.0f, (float) trackTop + 2.0f, 14.0f, 14.0f);
    juce::DropShadow (juce::Colours::black.withAlpha (0.4f * factor), 2, { 0, 1 }).drawForPath (g, knobShape);
    g.setColour (faded (juce::Colours::white, factor));
    g.fillPath (knobShape);

    const auto textWidthAvailable = juce::jmax (0, getWidth() - textLeft);
    // Centres the text block: 18 for the label alone, or 35 with a detail line that starts 20
    // below the label's top and is 15 high.
    const auto labelTop = juce::jmax (0, (getHeight() - (detail.isNotEmpty() ? 35 : 18)) / 2);
    g.setColour (faded (p[on ? tokens::colour::textPrimary : tokens::colour::textSecondary], factor));
    g.setFont (sansFont (14.56f));
    g.drawText (label, textLeft, labelTop, textWidthAvailable, 18, juce::Justification::centredLeft, true);

    if (detail.isNotEmpty())
    {
        g.setColour (faded (p[tokens::colour::textMuted], factor));
        g.setFont (sansFont (12.32f));
        g.drawFittedText (detail, textLeft, labelTop + 20, textWidthAvailable, juce::jmax (15, getHeight() - labelTop - 20),
                          juce::Justification::topLeft, 2);
    }

    paintFocusRing (g, *this, p, 4.0f);
}

void GKToggle::flip()
{
    // The state is set before the callback runs, so a listener that asks isOn gets the new value.
    setOn (! on, true);
    if (onChange)
        onChange (on);
}

void GKToggle::mouseDown (const juce::MouseEvent&)
{
    // Tested here because JUCE still delivers mouse presses to a disabled component.
    if (isEnabled())
        flip();
}

bool GKToggle::keyPressed (const juce::KeyPress& key)
{
    // Returning false leaves the key unused, so JUCE can offer it to the parent components.
    if (! isActivationKey (key) || ! isEnabled())
        return false;
    flip();
    return true;
}

void GKToggle::enablementChanged()
{
    updateCursorForEnablement (*this);
    repaint();
}

} // namespace gantrook::rewrite::widgets
