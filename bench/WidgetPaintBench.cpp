// What the editor's look costs on the message thread: painting whole gallery pages with the
// software renderer, laying out text in the brand faces (with and without fallback characters)
// and looking up a palette; building the text coverage tape, which its owner rebuilds on every draw.
#include <ui/gallery/GalleryPages.h>
#include <ui/shell/BrandTypeLookAndFeel.h>
#include <ui/tokens/Palette.h>
#include <ui/widgets/CoverageTape.h>
#include <ui/widgets/Fonts.h>

#include <benchmark/benchmark.h>

#include <vector>

using namespace gantrook::rewrite;

namespace
{
// Page, palette and image are prepared once, so the loop times painting alone. The page is given
// the palette by address and so relies on paletteFor returning an object that lasts.
void paintPage (benchmark::State& state, const char* name)
{
    auto page = gallery::makeGalleryPage (name);
    page->setBounds (page->preferredBounds());
    page->setPalette (&tokens::paletteFor (tokens::ThemeId::vantrope));
    juce::Image image (juce::Image::ARGB, page->getWidth(), page->getHeight(), true);
    for (auto _ : state)
    {
        // A new context per pass, so no clip or colour carries over from the pass before.
        juce::Graphics g (image);
        page->paintEntireComponent (g, true);
        // Makes the compiler treat the pixels as read, so the drawing cannot be dropped as unused.
        benchmark::ClobberMemory();
    }
}

void BM_PaintButtonsPage (benchmark::State& state) { paintPage (state, "buttons"); }
void BM_PaintTogglesPage (benchmark::State& state) { paintPage (state, "toggles"); }
void BM_PaintSlidersPage (benchmark::State& state) { paintPage (state, "sliders"); }
void BM_PaintChromePage (benchmark::State& state) { paintPage (state, "chrome"); }
void BM_PaintToastsPage (benchmark::State& state) { paintPage (state, "toasts"); }

/** Six streams of a long session (2048 cells each) on a 160-column header. */
void BM_BuildCoverageTape (benchmark::State& state)
{
    std::vector<widgets::CoverageTapeInput> inputs (6);
    for (size_t s = 0; s < inputs.size(); ++s)
    {
        inputs[s].name = "Peer " + juce::String ((int) s);
        inputs[s].cells.resize (2048);
        // One cell in five is empty, and the gaps shift with the stream: cells 0, 5, 10 for stream
        // 0, but 2, 7, 12 for stream 1.
        for (size_t i = 0; i < inputs[s].cells.size(); ++i)
            inputs[s].cells[i] = (juce::uint8) ((i * 7 + s) % 5 != 0);
        inputs[s].playhead = 0.4f;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (widgets::buildCoverageTape (inputs, 160).meanPercent);
}

void layOut (benchmark::State& state, const juce::String& text)
{
    // The font is made once; what is timed is the layout of a single line and the glyph list it
    // fills.
    const auto font = widgets::sansFont (14.56f);
    for (auto _ : state)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        benchmark::DoNotOptimize (glyphs.getNumGlyphs());
    }
}

void BM_LayOutBrandText (benchmark::State& state) { layOut (state, "Pairing with Mara: 3 chunks behind"); }
void BM_LayOutTextWithFallbacks (benchmark::State& state)
{
    // fromUTF8 is needed because the plain juce::String constructor takes ASCII; the escaped bytes
    // are the characters that differ from the brand text above.
    layOut (state, juce::String::fromUTF8 ("Pairing \xe2\x86\x92 Mara \xe2\x9c\x93 3 chunks \xe2\x99\xaa behind"));
}

void BM_PaletteLookup (benchmark::State& state)
{
    int id = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (tokens::paletteFor ((tokens::ThemeId) id)[tokens::colour::accent]);
        // Steps through ids 0 to 8 and back to 0, so the lookup does not repeat one palette.
        id = (id + 1) % 9;
    }
}
} // namespace

BENCHMARK (BM_PaintButtonsPage);
BENCHMARK (BM_PaintTogglesPage);
BENCHMARK (BM_PaintSlidersPage);
BENCHMARK (BM_PaintChromePage);
BENCHMARK (BM_PaintToastsPage);
BENCHMARK (BM_BuildCoverageTape);
BENCHMARK (BM_LayOutBrandText);
BENCHMARK (BM_LayOutTextWithFallbacks);
BENCHMARK (BM_PaletteLookup);

// Has its own main because JUCE must be running, and the default look and feel installed, before a
// benchmark makes its first component or font. The initialiser is a local of main, so it outlives
// all the runs.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    shell::BrandTypeLookAndFeel::installAsDefault();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
