#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace gantrook::rewrite::shell
{
/** The playlist's thin horizontal scroll bar: it rests faint and thin, and shows fully while the
    user scrolls or points at it, then fades back. Range, dragging and listeners are the framework's. */
class SlimScrollBar : public juce::ScrollBar
{
public:
    static constexpr float restingAlpha = 0.35f;
    static constexpr int holdTicks = 80;

    /** Draws the bar: thin and faint at rest, thicker and stronger while pointed at or dragged. */
    class SlimLnf : public juce::LookAndFeel_V4
    {
    public:
        void drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool isScrollbarVertical,
                            int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;

        const tokens::Palette* palette = nullptr;
    };

    /** Eases the bar's opacity towards its target every 16 ms while it fades or holds. */
    class FadeTimer : public juce::Timer
    {
    public:
        explicit FadeTimer (SlimScrollBar& owner) : bar (owner) {}
        void timerCallback() override;

    private:
        SlimScrollBar& bar;
    };

    SlimScrollBar();
    ~SlimScrollBar() override;

    /** Shows the bar fully for about 1.3 s, then lets it fade back. */
    void showBriefly();
    void setPalette (const tokens::Palette* newPalette);
    void setReduceMotion (bool shouldReduce) { noFade = shouldReduce; }

    float currentAlpha() const noexcept { return alpha; }
    FadeTimer& fadeTimer() noexcept { return fader; }

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

private:
    void fadeStep();

    SlimLnf lnf;
    FadeTimer fader { *this };
    float alpha = restingAlpha;
    float targetAlpha = restingAlpha;
    int remainingHold = 0;
    bool hovered = false;
    bool noFade = false;
};

} // namespace gantrook::rewrite::shell
