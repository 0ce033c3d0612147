#pragma once

#include <ui/panels/pairing/PanelShadow.h>
#include <ui/shell/Region.h>
#include <ui/widgets/GKButton.h>

#include <functional>

namespace gantrook::rewrite::shell
{
/** The four-step tour a new user sees over the whole editor: where the plug-in belongs, the
    display name, hosting and joining. The owner wires Back, Skip and Next and decides when the
    tour ends. Message thread only. */
class FirstRunOverlay : public Region
{
public:
    static constexpr int stepCount = 4;

    enum PageKind : int
    {
        namePage = 1,
        hostPage = 2,
        joinPage = 3,
        masterBusPage = 4,
    };

    struct Step
    {
        const char* label;
        const char* title;
        const char* body;
        int pageKind;
    };

    /** The step table: step s uses entry s - 1. */
    static const Step& stepInfo (int step);

    FirstRunOverlay();

    /** Clamps into 1..4, captions Next ("Get started" on the last step) and shows Back from step 2. */
    void setStep (int newStep);
    void setPairingCode (const juce::String& code);
    void setStreamerMode (bool on);
    void setDisplayName (const juce::String& name);
    void setPalette (const tokens::Palette* newPalette) override;

    int getStep() const noexcept { return step; }
    /** The text the host step's code box shows. */
    juce::String shownCodeText() const;

    widgets::GKButton backButton, skipButton, nextButton;
    juce::TextEditor nameEditor;
    std::function<void (juce::String)> onNameCommitted;

    bool hitTest (int, int) override { return true; }
    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void commitName();
    void paintMasterBus (juce::Graphics& g, int cx, int cy) const;
    void paintName (juce::Graphics& g, int cx, int cy) const;
    void paintHost (juce::Graphics& g, int cx, int cy) const;
    void paintJoin (juce::Graphics& g, int cx, int cy) const;

    PanelShadow cardShadow { juce::Colours::black.withAlpha ((juce::uint8) 153), 60, { 0, 30 }, 12.0f };
    int step = 1;
    juce::String pairingCode;
    bool streamerMode = false;
};

} // namespace gantrook::rewrite::shell
