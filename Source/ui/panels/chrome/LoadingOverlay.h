#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace gantrook::rewrite::shell
{
/** The logo's opacity factor t milliseconds into the pulse: 0.55..1.0 over a 1.4 s period,
    starting mid-range. */
float loadingPulse (juce::uint32 elapsedMs);

/** The overlay's opacity t milliseconds into its 220 ms fade-out: 1 down to 0. */
float loadingFade (juce::uint32 elapsedMs);

/** Covers the editor while it builds itself: the theme's window background with the logo gently
    pulsing, fading out when the editor reveals its interface. It paints before any palette has
    been handed out, so it looks its theme up itself. Clicks pass through it. The editor drives it
    with its own timer and clock. Message thread only. */
class LoadingOverlay : public juce::Component
{
public:
    static constexpr int fadeMs = 220;

    LoadingOverlay();

    /** Any id outside the themes paints as the default theme. Always repaints. */
    void setThemeId (int id);

    /** One animation step at a millisecond-counter reading; false once the overlay is done. */
    bool tick (juce::uint32 now);

    /** Starts the fade-out; nothing when fading or done already. */
    void beginFadeOut (juce::uint32 now);

    float pulse() const noexcept { return pulseFactor; }
    float fade() const noexcept { return fadeFactor; }
    bool isFading() const noexcept { return fading; }
    bool isFinished() const noexcept { return finished; }
    bool hasLogo() const noexcept { return logo != nullptr; }

    /** Where the logo is fitted at the current size. */
    juce::Rectangle<float> logoBox() const;

    void paint (juce::Graphics& g) override;

private:
    std::unique_ptr<juce::Drawable> logo;
    int themeId = 8;
    bool started = false;
    juce::uint32 startMs = 0;
    juce::uint32 fadeStartMs = 0;
    bool fading = false;
    bool finished = false;
    float pulseFactor = 1.0f;
    float fadeFactor = 1.0f;
};

} // namespace gantrook::rewrite::shell
