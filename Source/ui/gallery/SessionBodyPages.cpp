/*
 * Fills the session panels with fixed sample values: the coverage block as graphics and as text,
 * and the chunk inspector in its preview states. One function prepares the coverage data for both
 * presentations, so the two can be compared stream by stream. For the inspector, a status number
 * from 0 to 4 decides the details, and the page entry turns the requested mode into either a grid
 * of states or a single one.
 */
#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

#include <ui/panels/session/CellInspect.h>
#include <ui/panels/session/CoverageBlock.h>

namespace gantrook::rewrite::gallery
{
namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

/** A session of five streams half way through: ranges received, playheads spread along the strips. */
void fillCoverage (shell::CoverageBlock& block, bool text)
{
    block.setWorkingAlone (false);
    block.setSpanBeats (64.0f);
    block.setStreams ({ { "Jonas", 0, 0.7f, 1, 0, 0 },
                        { "Ilse", 3, 0.45f, 2, 0, 0 },
                        { "Tomek", 5, 0.9f, 3, 0, 0 },
                        { "Ruth", 8, 0.2f, 4, 0, 0 },
                        { utf8 ("Ilse \xc2\xb7 Keys"), 3, 0.3f, 2, 4, 1 } });
    block.setStreamCoverage (1, { { 0.0f, 12.0f }, { 20.0f, 30.0f } });
    block.setStreamCoverage (3, { { 8.0f, 14.0f } });
    const float playheads[] = { 0.62f, 0.3f, 0.85f, 0.18f, 0.4f };
    for (int i = 0; i < 5; ++i)
        block.setStreamPlayhead (i, playheads[i]);
    // The own playhead advances to beat 38 of 64 in steps of 2, as playback would move it, instead
    // of jumping there in one call.
    for (int beat = 0; beat <= 38; beat += 2)
        block.setOwnPlayhead ((float) beat, true);
    block.setReduceMotion (true);
    block.setTextView (text);
}

/** The coverage header in its graphical and its text presentation, five streams each. */
class CoveragePage : public WidgetPage
{
public:
    CoveragePage()
    {
        caption ("COVERAGE, GRAPHICAL", 24, 50);
        fillCoverage (add<shell::CoverageBlock> ({ 24, 50, 900, 360 }), false);
        caption ("COVERAGE, TEXT", 24, 460);
        fillCoverage (add<shell::CoverageBlock> ({ 24, 460, 900, 360 }), true);
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 948, 844 }; }
};

// Starts from an Opus chunk of 200 frames and lets the status switch single fields: 3 makes it 18
// MIDI events that cannot be requested again, 2 gives it a second take, and 0 alone is pinned and
// playable. Status 1 clears hasTake but still carries a size and a count.
shell::CellInspect::Details inspectorDetails (int status)
{
    shell::CellInspect::Details details;
    details.hasTake = status != 1;
    details.format = status == 3 ? "MIDI events" : "192 kbps Opus";
    details.unit = status == 3 ? "events" : "frames";
    details.sizeBytes = status == 3 ? 212 : 46080;
    details.count = status == 3 ? 18 : 200;
    details.startBeat = 20.0;
    details.endBeat = 24.0;
    details.storedId = shell::CellInspect::Details::storedIdFor (0x3fa2c81d00e45b17ull);
    details.takeCount = status == 2 ? 2 : 1;
    details.pinned = status == 0;
    details.canPlay = status == 0;
    details.canReRequest = status != 3;
    details.setPreviewProblem (status);
    return details;
}

/** The chunk inspector in one preview state: 0 playable, 1 not cached, 2 deleted, 3 MIDI, 4 failed. */
class InspectorPage : public WidgetPage
{
public:
    explicit InspectorPage (int status)
    {
        caption ("CHUNK INSPECTOR, PREVIEW STATUS " + juce::String (status), 24, 40);
        auto& inspector = add<shell::CellInspect> ({ 24, 40, 520, 460 });
        inspector.showFor ({ 240, 40 }, utf8 ("Jonas \xc2\xb7 Master"), 0, 6, 20.0f, 24.0f, inspectorDetails (status));
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 568, 524 }; }
};

/** The four states of a preview that cannot run, side by side. */
class InspectorsPage : public WidgetPage
{
public:
    InspectorsPage()
    {
        for (int status = 1; status <= 4; ++status)
        {
            // Fills a grid of two columns row by row: status 1 lands at (24, 50), 2 at (444, 50),
            // 3 at (24, 530) and 4 at (444, 530).
            const auto x = 24 + ((status - 1) % 2) * 420;
            const auto y = 50 + ((status - 1) / 2) * 480;
            caption ("PREVIEW STATUS " + juce::String (status), x, y);
            auto& inspector = add<shell::CellInspect> ({ x, y, 400, 440 });
            inspector.showFor ({ 200, 30 }, utf8 (status == 3 ? "Ilse \xc2\xb7 Keys" : "Jonas \xc2\xb7 Master"), status == 3 ? 3 : 0, 6 + status, 20.0f,
                               24.0f, inspectorDetails (status));
        }
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 864, 1000 }; }
};
} // namespace

std::vector<GalleryPageEntry> sessionBodyPages()
{
    return { { "coverage", [] (const GalleryOptions&) { return std::make_unique<CoveragePage>(); } },
             { "inspector", [] (const GalleryOptions& options)
               {
                   // The playable state 0 is not in the grid and needs an explicit mode 0; a mode
                   // of 9 is limited to 4. Both branches name the base pointer type, because a
                   // conditional cannot unite two unrelated unique_ptr types.
                   return options.mode < 0 ? std::unique_ptr<GalleryPage> (std::make_unique<InspectorsPage>())
                                           : std::unique_ptr<GalleryPage> (std::make_unique<InspectorPage> (juce::jlimit (0, 4, options.mode)));
               } } };
}

} // namespace gantrook::rewrite::gallery
