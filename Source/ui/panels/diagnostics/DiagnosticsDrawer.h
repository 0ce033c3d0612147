#pragma once

#include "DiagnosticsTexts.h"

#include <ui/panels/pairing/PanelShadow.h>
#include <ui/shell/Region.h>
#include <ui/widgets/GKButton.h>

#include <functional>
#include <optional>

namespace gantrook::rewrite::shell
{
/** The live counters of one instance on demand: what was captured, encoded and cached, the
    transport, playback, each peer link and a status strip with the build's version. Hidden until
    the footer asks for it; while shown it covers the editor and takes every click, and a click
    outside its panel closes it. It only reads: each paint takes one reading from its source,
    copied by the processor from the engine's atomics, so no field is ever read while an engine
    thread writes it. Message thread only. */
class DiagnosticsDrawer : public Region
{
public:
    using Source = std::function<diagnostics::Reading()>;

    DiagnosticsDrawer();

    void setOnHide (std::function<void()> callback) { onHide = std::move (callback); }
    /** Where readings come from; without a source the cards wait for audio. */
    void setSource (Source newSource) { source = std::move (newSource); }
    void setVersionText (const juce::String& text) { versionText = text; }

    /** The reading the last paint showed; none before the first paint or without a source. */
    const std::optional<diagnostics::Reading>& lastReading() const noexcept { return shown; }
    widgets::GKButton& hideButton() noexcept { return hide; }

    void setPalette (const tokens::Palette* newPalette) override;
    bool hitTest (int, int) override { return true; }
    void mouseDown (const juce::MouseEvent& event) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void paintBackdrop (juce::Graphics& g, juce::Rectangle<int> panel);
    static juce::Rectangle<int> cardBounds (juce::Rectangle<int> panel, int k);
    void paintCards (juce::Graphics& g, juce::Rectangle<int> panel, const diagnostics::Reading* reading) const;
    int paintPeerLinks (juce::Graphics& g, juce::Rectangle<int> panel, const diagnostics::Reading* reading) const;
    void paintStatusStrip (juce::Graphics& g, juce::Rectangle<int> panel, int top, const diagnostics::Reading* reading) const;
    void paintBox (juce::Graphics& g, juce::Rectangle<int> box) const;

    widgets::GKButton hide;
    std::function<void()> onHide;
    Source source;
    juce::String versionText;
    std::optional<diagnostics::Reading> shown;
    juce::Image backdrop;
    float backdropDensity = 1.0f;
    PanelShadow shadow { juce::Colours::black.withAlpha (0.6f), 70, { 0, 30 }, 14.0f };
};

} // namespace gantrook::rewrite::shell
