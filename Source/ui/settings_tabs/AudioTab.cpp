/*
 * Builds a settings page of labelled rows for audio encoding and playback, and passes the user's
 * changes on through callbacks. Stored values enter through setters that limit or round them to
 * what the controls can show. Chunk lengths are held as beats outside the control and as an index
 * inside it, so the table of lengths and the control's captions must keep the same order. The
 * bitrate row has no control; its value is painted straight onto the tab.
 */
#include "AudioTab.h"

#include "SettingsText.h"

#include <cmath>

namespace gantrook::rewrite::shell::settings_tabs
{
int nearestChunkLengthIndex (double beats)
{
    // No comparison with NaN is true, so a nearest entry cannot be determined and the first is
    // returned explicitly.
    if (std::isnan (beats))
        return 0;
    auto best = 0;
    // The strict comparison keeps the earlier entry on a tie: 3 beats is 1 away from both 2 and 4,
    // so index 3, meaning 2 beats, wins. A length of 100 ends at the last entry, 8.
    for (int i = 1; i < (int) AudioTab::chunkLengths.size(); ++i)
        if (std::abs (beats - AudioTab::chunkLengths[(size_t) i]) < std::abs (beats - AudioTab::chunkLengths[(size_t) best]))
            best = i;
    return best;
}

juce::String chunkLengthHint (bool editable)
{
    return editable ? "Bigger = smoother audio, more latency before peers hear a region. Set by the session host."
                    : juce::String::fromUTF8 ("Bigger = smoother audio, more latency before peers hear a region. Set by the host \xc2\xb7 read-only here.");
}

AudioTab::AudioTab()
{
    crossfade.setRange (0.0f, 20.0f, "ms");
    crossfade.setValue (5.0f);
    crossfade.onChange = [this] (float ms)
    {
        if (onCrossfadeChanged)
            onCrossfadeChanged (ms);
    };
    silenceGate.setOn (true, false);
    silenceGate.setOnChange ([this] (bool on)
    {
        if (onSilenceGateChanged)
            onSilenceGateChanged (on);
    });
    // One caption for each entry of chunkLengths, in the same order. "1 bar" stands for 4 beats,
    // and it is the initial choice at index 4.
    chunkLength.setItems ({ juce::String::fromUTF8 ("\xc2\xbc"), juce::String::fromUTF8 ("\xc2\xbd"), "1", "2", "1 bar", "2 bars" });
    chunkLength.setSelectedIndex (4);
    chunkLength.setOnChange ([this] (int index)
    {
        // Keeps the array access in range whatever index the control reports; -1, for example,
        // becomes 0.
        const auto chosen = juce::jlimit (0, (int) chunkLengths.size() - 1, index);
        if (onChunkLengthChanged)
            onChunkLengthChanged (chunkLengths[(size_t) chosen]);
    });

    // The row is remembered because paint() needs its position to draw the bitrate beside it.
    bitrateRow = addField ("Encoder bitrate", "Fixed for this release. Every peer encodes at the same rate.", nullptr);
    addField ("Crossfade", "Smooths the seam between adjacent chunks. 5 ms is inaudible.", &crossfade);
    addField ("Silence gate",
              "Silent chunks are skipped, not stored or sent; quiet tails are kept. Turn off to record silence as audio.",
              &silenceGate);
    chunkLengthRow = addField ("Chunk length", chunkLengthHint (true), &chunkLength);
}

void AudioTab::setContentPalette (const tokens::Palette* newPalette)
{
    crossfade.setPalette (newPalette);
    chunkLength.setPalette (newPalette);
    silenceGate.setPalette (newPalette);
}

void AudioTab::setCrossfadeMs (float milliseconds)
{
    crossfade.setValue (juce::jlimit (0.0f, 20.0f, milliseconds));
}

void AudioTab::setSilenceGate (bool on)
{
    silenceGate.setOn (on, false);
}

void AudioTab::setChunkLengthBeats (double beats)
{
    chunkLength.setSelectedIndex (nearestChunkLengthIndex (beats));
}

void AudioTab::setChunkLengthEditable (bool editable)
{
    // Skips the work only when both the enabled state and the hint already match, so a difference
    // in either is still corrected.
    if (chunkLength.isEnabled() == editable && chunkLengthRow->getHint() == chunkLengthHint (editable))
        return;
    chunkLength.setEnabled (editable);
    // A hint that wraps to a different number of lines changes the row's height, and only then is
    // a new layout needed.
    if (Field::setTextReportingHeightChange (chunkLengthRow, chunkLengthHint (editable)))
        resized();
}

void AudioTab::resized()
{
    // The base class goes first, so the control bounds set below are the ones that remain.
    TabBase::resized();
    for (auto& row : rows)
    {
        auto* control = row->getControl();
        if (control == nullptr)
            continue;
        // Measured from where the row puts every control, so laying out twice moves nothing.
        const auto x = Field::controlColumnX;
        // Can be negative when the row is narrower than the control column's offset; the slider
        // and the segmented control then get width 0. With 500 pixels available they stop at 380
        // and 320, and with 250 both take 250.
        const auto columnWidth = row->getWidth() - x;
        if (control == &crossfade)
            control->setBounds (x, 0, columnWidth > 0 ? juce::jmin (380, columnWidth) : 0, 36);
        else if (control == &chunkLength)
            control->setBounds (x, 4, juce::jlimit (0, 320, columnWidth), 30);
        else
            control->setBounds (x, 6, 46, 22);
    }
}

void AudioTab::paint (juce::Graphics& g)
{
    TabBase::paint (g);
    if (palette == nullptr)
        return;
    g.setColour ((*palette)[tokens::colour::textSecondary]);
    g.setFont (valueFont());
    // Takes its height from the row itself, so the text follows the row when the layout moves it.
    g.drawText (juce::String::fromUTF8 ("Opus \xc2\xb7 ") + juce::String (192) + " kbps stereo",
                Field::controlColumnX, bitrateRow->getY(), getWidth() - Field::controlColumnX, 28, juce::Justification::centredLeft,
                true);
}

} // namespace gantrook::rewrite::shell::settings_tabs
