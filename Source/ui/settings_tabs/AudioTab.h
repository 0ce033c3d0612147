#pragma once

#include "TabBase.h"

#include <ui/widgets/GKSegmented.h>
#include <ui/widgets/GKSliderField.h>
#include <ui/widgets/GKToggle.h>

#include <array>
#include <functional>

namespace gantrook::rewrite::shell::settings_tabs
{
/** The first settings tab: the fixed encoder bitrate, the crossfade between adjacent chunks, the
    silence gate and the chunk length the session host sets. */
class AudioTab : public TabBase
{
public:
    /** The chunk lengths the choice offers, in beats, shortest first. */
    static constexpr std::array<double, 6> chunkLengths { 0.25, 0.5, 1.0, 2.0, 4.0, 8.0 };

    AudioTab();

    juce::String getTitle() const override { return "Audio"; }
    juce::String getSubtitle() const override { return "Encoding and playback parameters."; }
    void setContentPalette (const tokens::Palette* newPalette) override;

    /** Shows a stored crossfade, limited to 0..20 ms; nothing is reported. */
    void setCrossfadeMs (float milliseconds);
    void setSilenceGate (bool on);
    /** Selects the offered length nearest to a length in beats; nothing is reported. */
    void setChunkLengthBeats (double beats);
    /** Only the session host may change the chunk length; the row's hint says who sets it. */
    void setChunkLengthEditable (bool editable);

    float getCrossfadeMs() const noexcept { return crossfade.getValue(); }
    bool isSilenceGateOn() const noexcept { return silenceGate.isOn(); }
    int getChunkLengthIndex() const noexcept { return chunkLength.getSelectedIndex(); }
    bool isChunkLengthEditable() const { return chunkLength.isEnabled(); }
    Field* getChunkLengthRow() const noexcept { return chunkLengthRow; }

    /** Every change while the user drags, in milliseconds. */
    std::function<void (float)> onCrossfadeChanged;
    std::function<void (bool)> onSilenceGateChanged;
    /** The chosen length in beats. */
    std::function<void (double)> onChunkLengthChanged;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    Field* bitrateRow = nullptr;
    Field* chunkLengthRow = nullptr;
    widgets::GKSliderField crossfade;
    widgets::GKToggle silenceGate;
    widgets::GKSegmented chunkLength;
};

/** The index of the offered chunk length nearest to a length in beats, the shorter on a tie; the
    first for a length that is not a number. */
int nearestChunkLengthIndex (double beats);

/** The chunk-length row's hint while the choice is or is not editable here. */
juce::String chunkLengthHint (bool editable);

} // namespace gantrook::rewrite::shell::settings_tabs
