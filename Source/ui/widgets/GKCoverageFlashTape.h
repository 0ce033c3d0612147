#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace gantrook::rewrite::widgets
{
/** One stream's strip of coverage cells: covered cells as bars, newly received cells flashing for
    half a second, and the playhead. A 50 ms timer ages the flashes; it stops while paused with no
    flash pending and restarts on the next flash or unpause. */
class GKCoverageFlashTape : public juce::Component, public juce::Timer
{
public:
    struct Flash
    {
        int cell = 0;
        float age = 0.0f;
    };

    GKCoverageFlashTape();
    ~GKCoverageFlashTape() override;

    void setPalette (const tokens::Palette* newPalette);
    /** One byte per cell, non-zero = covered. */
    void setCells (std::vector<juce::uint8> newCells);
    /** Relative bar height per cell, 0..1; cells without one use 0.6. */
    void setLevels (std::vector<float> newLevels);
    /** Playhead position along the strip, kept within 0..1. */
    void setFraction (float newFraction);
    /** Starts a flash on a cell; cells outside the strip are ignored. */
    void addFlash (int cell);
    void setPaused (bool shouldPause);
    void setDimmed (bool shouldDim);
    void setOnCellClick (std::function<void (int, juce::Point<int>)> callback);

    /** The heat of a cell: 1 when a flash has just started, falling to 0 over half a second. */
    float heatOf (int cell) const;
    const std::vector<Flash>& pendingFlashes() const noexcept { return flashes; }
    float getFraction() const noexcept { return fraction; }

    /** Alpha 0 means the accent. */
    juce::Colour colour;
    bool showPlayhead = true;
    /** 1: thin line in the tape colour; 0: glowing line in the bright accent. */
    int playheadStyle = 1;
    /** While live the bars ripple with a sine over the cells. */
    bool live = true;
    float waveAmplitude = 0.35f;
    float wavePhase = 0.0f;

    void timerCallback() override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;

private:
    float cellWidth() const;
    juce::Colour tapeColour() const;
    float barHeight (int cell, float heat) const;
    void paintGlow (juce::Graphics& g, juce::Rectangle<float> cell, float heat, juce::Colour tone) const;
    void paintPlayhead (juce::Graphics& g, juce::Colour tone) const;
    void startTicking();

    const tokens::Palette* palette = nullptr;
    std::vector<juce::uint8> cells;
    std::vector<float> levels;
    std::vector<Flash> flashes;
    float fraction = 0.0f;
    bool dimmed = false;
    bool paused = false;
    juce::uint32 lastTick = 0;
    std::function<void (int, juce::Point<int>)> onCellClick;
};

} // namespace gantrook::rewrite::widgets
