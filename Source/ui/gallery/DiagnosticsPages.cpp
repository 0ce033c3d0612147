/*
 * Shows the diagnostics drawer filled from fixed numbers instead of a running session. The page's
 * mode decides whether the drawer gets a source at all; with one, each call of the source builds
 * the same reading again.
 */
#include "GalleryFamilies.h"

#include <ui/panels/diagnostics/DiagnosticsDrawer.h>

namespace gantrook::rewrite::gallery
{
namespace
{
shell::diagnostics::Reading sampleReading()
{
    shell::diagnostics::Reading reading;
    reading.sampleRate = 44100.0;
    auto& c = reading.counters;
    // At 44100 Hz this is 120 seconds of audio, or 236 beats at 118 bpm, which fits the position
    // of 236.5 below.
    c.capturedSamples = 5292000;
    c.droppedSamples = 0;
    c.nanScrubbed = 0;
    c.bpm = 118.0;
    c.positionPpq = 236.5;
    c.playing = true;
    c.encodedChunks = 59;
    c.skippedChunks = 1;
    c.silentGated = 4;
    // 48 MiB plus 314572 bytes, about 48.3 MiB, so the size isn't a round number.
    c.cacheBytes = 48 * 1048576LL + 314572;
    c.cacheChunks = 212;
    c.decoded = 153;
    c.decodeErrors = 0;
    c.notPersistedA = 1;
    // Index 1 is left at its default, so the open links are not consecutive.
    c.peerLinks[0] = { true, 2 };
    c.peerLinks[2] = { true, 4 };
    c.peerLinks[3] = { true, 1 };
    return reading;
}

/** The drawer over an editor-sized page: mode 1 waits for audio, any other mode shows a session
    with three peer links, one of them relayed. */
class DiagnosticsPage : public GalleryPage
{
public:
    explicit DiagnosticsPage (int mode)
    {
        addAndMakeVisible (drawer);
        drawer.setBounds (preferredBounds());
        drawer.setVersionText ("v0.98.5");
        if (mode != 1)
            drawer.setSource ([] { return sampleReading(); });
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 1056, 984 }; }

    void setPalette (const tokens::Palette* newPalette) override
    {
        GalleryPage::setPalette (newPalette);
        drawer.setPalette (newPalette);
    }

private:
    shell::DiagnosticsDrawer drawer;
};
} // namespace

std::vector<GalleryPageEntry> diagnosticsPages()
{
    return { { "diagnostics", [] (const GalleryOptions& options) { return std::make_unique<DiagnosticsPage> (options.mode); } } };
}

} // namespace gantrook::rewrite::gallery
