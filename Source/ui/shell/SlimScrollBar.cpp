/*
 * Fades a scroll bar between a resting and a full opacity and draws it as two rounded strips.
 * Hovering or showBriefly asks for full opacity and starts the fade timer; each tick then moves
 * the opacity part of the way, and the timer stops itself once the bar is back at rest. The
 * drawing object is a member with its own palette pointer.
 */
#include "SlimScrollBar.h"

#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
constexpr int fadeTickMs = 16;
// Each tick covers 18 % of the remaining distance, so the first step from 0.35 towards 1 reaches
// 0.467.
constexpr float easing = 0.18f;
constexpr float snapDistance = 0.01f;
constexpr float idleInsetShare = 0.32f;
} // namespace

SlimScrollBar::SlimScrollBar() : juce::ScrollBar (false)
{
    setLookAndFeel (&lnf);
    setAlpha (restingAlpha);
}

SlimScrollBar::~SlimScrollBar()
{
    fader.stopTimer();
    // Detaches lnf before it is destroyed, since the base class outlives this class's members.
    setLookAndFeel (nullptr);
}

void SlimScrollBar::showBriefly()
{
    // 80 ticks of 16 ms make 1280 ms; a further call during the hold starts the count afresh.
    remainingHold = holdTicks;
    if (noFade)
    {
        alpha = targetAlpha = 1.0f;
        setAlpha (1.0f);
        return;
    }
    if (! fader.isTimerRunning())
        fader.startTimer (fadeTickMs);
}

void SlimScrollBar::setPalette (const tokens::Palette* newPalette)
{
    lnf.palette = newPalette;
    repaint();
}

void SlimScrollBar::mouseEnter (const juce::MouseEvent& event)
{
    juce::ScrollBar::mouseEnter (event);
    hovered = true;
    showBriefly();
}

void SlimScrollBar::mouseExit (const juce::MouseEvent& event)
{
    juce::ScrollBar::mouseExit (event);
    hovered = false;
    showBriefly();
}

void SlimScrollBar::FadeTimer::timerCallback()
{
    bar.fadeStep();
}

void SlimScrollBar::fadeStep()
{
    // The hold is not used up while the pointer is on the bar, and mouseExit refills it.
    if (hovered)
        targetAlpha = 1.0f;
    else if (remainingHold >= 1)
    {
        --remainingHold;
        targetAlpha = 1.0f;
    }
    else
        targetAlpha = restingAlpha;

    alpha += (targetAlpha - alpha) * easing;
    // Easing only approaches the target, so the last hundredth is jumped; the stop test below
    // compares for equality and relies on this.
    if (std::abs (alpha - targetAlpha) < snapDistance)
        alpha = targetAlpha;
    setAlpha (alpha);

    if (targetAlpha == restingAlpha && alpha == restingAlpha && ! isMouseOver (true))
        fader.stopTimer();
}

void SlimScrollBar::SlimLnf::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                            bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                                            bool isMouseDown)
{
    juce::ignoreUnused (bar);
    if (thumbSize < 1 || width < 1 || height < 1)
        return;
    const auto active = isMouseOver || isMouseDown;
    const auto track = palette != nullptr ? (*palette)[tokens::colour::border] : juce::Colour (0xff20272e);
    const auto thumb = palette != nullptr ? (*palette)[active ? tokens::colour::textFaint : tokens::colour::borderStrong]
                                          : juce::Colour (0xff2c353d);
    const auto thickness = (float) (isScrollbarVertical ? width : height);
    // A bar 10 px thick gets a strip of 3.6 px at rest (inset 3.2) and 8 px when active. The clamp
    // below keeps a 1 px bar from a negative width.
    const auto inset = active ? 1.0f : idleInsetShare * thickness;
    const auto across = juce::jmax (0.0f, thickness - 2.0f * inset);

    juce::Rectangle<float> trackArea, thumbArea;
    if (isScrollbarVertical)
    {
        trackArea = { (float) x + inset, (float) y, across, (float) height };
        thumbArea = { (float) x + inset, (float) thumbStartPosition, across, (float) thumbSize };
    }
    else
    {
        trackArea = { (float) x, (float) y + inset, (float) width, across };
        thumbArea = { (float) thumbStartPosition, (float) y + inset, (float) thumbSize, across };
    }
    const auto radius = juce::jmin ((float) thumbSize, across) / 2.0f;
    g.setColour (track.withAlpha (active ? 0.4f : 0.22f));
    g.fillRoundedRectangle (trackArea, radius);
    g.setColour (thumb.withAlpha (active ? 0.98f : 0.8f));
    g.fillRoundedRectangle (thumbArea, radius);
}

} // namespace gantrook::rewrite::shell
