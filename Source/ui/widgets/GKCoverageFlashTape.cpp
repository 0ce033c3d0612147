/*
 * Paints a strip of coverage cells and animates short flashes on them. addFlash queues a flash,
 * timerCallback ages and removes it, and heatOf turns its age into a heat from 1 to 0 that drives
 * bar height, opacity and glow. The timer starts through startTicking, which resets the time base
 * first. With no flash pending a tick repaints nothing, so an owner that moves wavePhase or
 * another public field must repaint itself.
 */
#include "GKCoverageFlashTape.h"

#include <ui/shell/SharedUiClock.h>

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::widgets
{
namespace
{
constexpr int tickMs = 50;
constexpr float flashSeconds = 0.5f;
constexpr float defaultLevel = 0.6f;

// Keeps computed alphas in range: at heat 1 the sine in paintGlow can round to just below zero.
juce::Colour withClampedAlpha (juce::Colour colour, float alpha)
{
    return colour.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}
} // namespace

GKCoverageFlashTape::GKCoverageFlashTape()
{
    startTicking();
}

GKCoverageFlashTape::~GKCoverageFlashTape()
{
    // Ends the ticks while the members they use still exist, as the Timer base is destroyed after
    // them.
    stopTimer();
}

void GKCoverageFlashTape::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    repaint();
}

void GKCoverageFlashTape::setCells (std::vector<juce::uint8> newCells)
{
    cells = std::move (newCells);
    repaint();
}

void GKCoverageFlashTape::setLevels (std::vector<float> newLevels)
{
    levels = std::move (newLevels);
    repaint();
}

void GKCoverageFlashTape::setFraction (float newFraction)
{
    fraction = juce::jlimit (0.0f, 1.0f, newFraction);
    repaint();
}

void GKCoverageFlashTape::addFlash (int cell)
{
    // Checked against the present cells only. If setCells later shortens the strip, the flash
    // matches no painted cell and simply ages out.
    if (cell < 0 || cell >= (int) cells.size())
        return;
    flashes.push_back ({ cell, 0.0f });
    if (! isTimerRunning())
        startTicking();
}

void GKCoverageFlashTape::setPaused (bool shouldPause)
{
    if (paused == shouldPause)
        return;
    paused = shouldPause;
    // With flashes pending the timer runs on so they can finish; timerCallback then stops it on
    // the first tick that finds the list empty.
    if (paused && flashes.empty())
    {
        stopTimer();
        repaint();
        return;
    }
    if (! isTimerRunning())
        startTicking();
}

void GKCoverageFlashTape::setDimmed (bool shouldDim)
{
    if (dimmed == shouldDim)
        return;
    dimmed = shouldDim;
    repaint();
}

void GKCoverageFlashTape::setOnCellClick (std::function<void (int, juce::Point<int>)> callback)
{
    onCellClick = std::move (callback);
}

void GKCoverageFlashTape::startTicking()
{
    // Without this reset, time spent stopped would count towards the age of the first new flash.
    lastTick = shell::sharedUiClockMs();
    startTimer (tickMs);
}

void GKCoverageFlashTape::timerCallback()
{
    const auto now = shell::sharedUiClockMs();
    // Milliseconds to seconds, held within 0.001 to 0.5. A stall of 2 s counts as 0.5 s, which is
    // still enough to end the flashes then pending.
    const auto dt = juce::jlimit (0.001f, 0.5f, (float) (now - lastTick) * 0.001f);
    lastTick = now;

    if (flashes.empty())
    {
        if (paused)
            stopTimer();
        return;
    }
    for (auto& flash : flashes)
        flash.age += dt;
    flashes.erase (std::remove_if (flashes.begin(), flashes.end(), [] (const Flash& f) { return f.age >= flashSeconds; }), flashes.end());
    repaint();
}

float GKCoverageFlashTape::heatOf (int cell) const
{
    auto heat = 0.0f;
    for (const auto& flash : flashes)
        if (flash.cell == cell)
            heat = juce::jmax (heat, juce::jmax (0.0f, 1.0f - 2.0f * flash.age));
    return heat;
}

float GKCoverageFlashTape::cellWidth() const
{
    const auto n = (float) cells.size();
    // Shares the width left after the 1 px gaps: 10 cells in 109 px are 10 px each. Callers rule
    // out an empty strip first, since n is the divisor. At the 1 px minimum a long strip runs past
    // the right edge.
    return juce::jmax (1.0f, ((float) getWidth() - (n - 1.0f)) / n);
}

juce::Colour GKCoverageFlashTape::tapeColour() const
{
    return colour.getAlpha() != 0 ? colour : (*palette)[tokens::colour::accent];
}

float GKCoverageFlashTape::barHeight (int cell, float heat) const
{
    const auto h = (float) getHeight();
    // Uncovered cells rest at 2 px and swell to 8 px at full heat, within the strip height.
    if (cells[(size_t) cell] == 0)
        return juce::jmin (6.0f * heat + 2.0f, h);
    auto level = juce::jlimit (0.0f, 1.0f, (size_t) cell < levels.size() ? levels[(size_t) cell] : defaultLevel);
    // At amplitude 0.35 the factor swings between 0.65 and 1.35, so a level of 0.6 moves between
    // 0.39 and 0.81.
    if (live && waveAmplitude > 0.0f)
        level = juce::jlimit (0.0f, 1.0f, (std::sin (0.32f * (float) cell - wavePhase) * waveAmplitude + 1.0f) * level);
    const auto base = juce::jmax (3.0f, h - 4.0f);
    // For a 24 px strip and level 0.6, base is 20 and the bar 12 px, or 18 px at full heat. The
    // inner minimum keeps a covered cell of level 0 visible.
    return juce::jmin (juce::jmax (level * base, 3.0f) + 6.0f * heat, h);
}

void GKCoverageFlashTape::paint (juce::Graphics& g)
{
    if (palette == nullptr || cells.empty())
        return;
    const auto& p = *palette;
    const auto c = cellWidth();
    const auto h = (float) getHeight();
    const auto tone = tapeColour();

    for (int i = 0; i < (int) cells.size(); ++i)
    {
        const auto heat = heatOf (i);
        const auto barH = barHeight (i, heat);
        const juce::Rectangle<float> bar ((float) i * (c + 1.0f), (h - barH) / 2.0f, c, barH);
        if (cells[(size_t) i] == 0)
            g.setColour (p[tokens::colour::textFaint].withAlpha (0.4f));
        else
            g.setColour (tone.withAlpha (dimmed ? 0.45f : juce::jmin (0.95f + 0.05f * heat, 1.0f)));
        g.fillRoundedRectangle (bar, 1.0f);
        // Pausing hides the glow, though a fading flash still affects the bar height. The glow
        // spills over neighbours, and the next bar is painted on top of it.
        if (heat > 0.0f && ! paused)
            paintGlow (g, bar, heat, tone);
    }
    // Dimming hides the thin playhead but leaves the glowing style visible.
    if (showPlayhead && ! (dimmed && playheadStyle == 1))
        paintPlayhead (g, tone);
}

void GKCoverageFlashTape::paintGlow (juce::Graphics& g, juce::Rectangle<float> cell, float heat, juce::Colour tone) const
{
    // As heat falls from 1 to 0 the halo shrinks from 4 px to 1 px beyond the bar. The first ring
    // stays at 4 px (3u + j) while the second drifts from 4 px out to 6 px (5u + j).
    const auto j = 3.0f * heat + 1.0f;
    const auto u = 1.0f - heat;
    g.setColour (withClampedAlpha (tone, 0.3f * heat));
    g.fillRoundedRectangle (cell.expanded (j), j + 1.0f);
    g.setColour (withClampedAlpha (tone, 0.26f * heat));
    g.drawRoundedRectangle (cell.expanded (3.0f * u + j), 3.0f * u + j + 1.0f, 1.0f);
    g.setColour (withClampedAlpha (tone, 0.14f * heat));
    g.drawRoundedRectangle (cell.expanded (5.0f * u + j), 5.0f * u + j + 1.0f, 1.0f);
    // The white outline is faint at both ends of a flash and peaks at heat 0.5, a quarter of a
    // second in.
    g.setColour (withClampedAlpha (juce::Colours::white, 0.6f * std::sin (juce::MathConstants<float>::pi * heat)));
    g.drawRoundedRectangle (cell.getX() + 0.5f, cell.getY() + 0.5f, cell.getWidth() - 1.0f, cell.getHeight() - 1.0f, 1.0f, 1.0f);
}

void GKCoverageFlashTape::paintPlayhead (juce::Graphics& g, juce::Colour tone) const
{
    const auto x = (float) getWidth() * fraction;
    const auto top = -3.0f;
    const auto height = (float) getHeight() + 6.0f;
    const auto line = [&] (float width, juce::Colour lineColour) {
        g.setColour (lineColour);
        g.fillRect (x - width / 2.0f, top, width, height);
    };
    // Both styles draw wide, faint layers first so that the narrow, strong core ends up on top.
    if (playheadStyle == 1)
    {
        line (5.0f, tone.withAlpha ((juce::uint8) 51));
        line (1.0f, tone.withAlpha ((juce::uint8) 204));
        return;
    }
    const auto bright = (*palette)[tokens::colour::accentBright];
    line (10.0f, bright.withAlpha ((juce::uint8) 41));
    line (5.0f, bright.withAlpha ((juce::uint8) 71));
    line (3.0f, bright.withAlpha ((juce::uint8) 242));
}

void GKCoverageFlashTape::mouseDown (const juce::MouseEvent& event)
{
    const auto n = (int) cells.size();
    if (n == 0 || ! onCellClick)
        return;
    const auto c = cellWidth();
    // Divides by cell plus gap, so a gap belongs to the cell on its left. With 10 px cells, x = 25
    // gives index 2, and the callback receives that cell's centre, x = 27, in local coordinates.
    // Positions beyond either end clamp to the end cells.
    const auto index = juce::jlimit (0, n - 1, (int) (event.position.x / (c + 1.0f)));
    onCellClick (index, { (int) ((float) index * (c + 1.0f) + c / 2.0f), getHeight() / 2 });
}

} // namespace gantrook::rewrite::widgets
