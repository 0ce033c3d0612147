#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace gantrook::rewrite::widgets
{
/** The footer's badge telling whether the peers' mix is live; it pulses while it is. Paint only:
    its owner sets the hover state and the pulse time. */
class GKMixBadge : public juce::Component
{
public:
    void setPalette (const tokens::Palette* newPalette);
    void setPeerMixLive (bool live);
    void setPeersPresent (bool present);
    void setHovered (bool isHovered);
    void setReduceMotion (bool shouldReduce);
    /** Moves the pulse to a point of its 1.8 s cycle; ignored while motion is reduced or the mix is not live. */
    void setPulseTime (juce::int64 milliseconds);

    int getIdealWidth() const;
    juce::String text() const;
    bool isLive() const noexcept { return peerMixLive && peersPresent; }
    float getPulsePhase() const noexcept { return phase; }

    static juce::Font badgeFont();

    void paint (juce::Graphics& g) override;

private:
    const tokens::Palette* palette = nullptr;
    bool peerMixLive = true;
    bool peersPresent = false;
    bool hovered = false;
    bool reduceMotion = false;
    float phase = 0.0f;
};

} // namespace gantrook::rewrite::widgets
