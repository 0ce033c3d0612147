/*
 * Lets several faces act as one by splitting text into runs that a single layer draws and passing
 * each run to that layer's face. Glyph numbers going out carry the layer index, so the later
 * outline and edge-table calls, which get only a number, can find the face again. Metrics come
 * straight from the first layer, so the layer list must not be empty.
 */
#include "LayeredTypeface.h"

namespace gantrook::rewrite::shell
{
namespace
{
// A glyph number carries its layer above the Unicode range that the faces' own numbers use.
constexpr int layerStride = 0x200000;

// Glyph 5 of layer 2 is numbered 2 * 2097152 + 5 = 4194309; dividing gives back 2, the remainder
// 5.
int layerOfGlyph (int glyphNumber) { return glyphNumber / layerStride; }
int glyphInLayer (int glyphNumber) { return glyphNumber % layerStride; }
} // namespace

LayeredTypeface::LayeredTypeface (const juce::String& familyName, const juce::String& styleName, std::vector<Layer> layersToUse)
    : juce::Typeface (familyName, styleName),
      layers (std::move (layersToUse))
{
    // The stride fits 1023 times into an int, so the second limit keeps the last layer's glyph
    // numbers from overflowing.
    jassert (! layers.empty() && (int) layers.size() < std::numeric_limits<int>::max() / layerStride);
}

int LayeredTypeface::layerFor (juce::juce_wchar character) const noexcept
{
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i].coverage.covers (character))
            return (int) i;
    return 0;
}

std::vector<LayeredTypeface::Run> LayeredTypeface::runsOf (const juce::String& text) const
{
    std::vector<Run> runs;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto character = p.getAndAdvance();
        const auto layer = layerFor (character);
        // Neighbours of one layer share a run, so their face measures them together. A, B, an
        // arrow that only layer 1 holds, then C give three runs.
        if (runs.empty() || runs.back().layer != layer)
            runs.push_back ({ layer, {} });
        runs.back().text += juce::String::charToString (character);
    }
    return runs;
}

float LayeredTypeface::getAscent() const { return layers.front().face->getAscent(); }
float LayeredTypeface::getDescent() const { return layers.front().face->getDescent(); }
float LayeredTypeface::getHeightToPointsFactor() const { return layers.front().face->getHeightToPointsFactor(); }
bool LayeredTypeface::isHinted() const { return layers.front().face->isHinted(); }

float LayeredTypeface::getStringWidth (const juce::String& text)
{
    float width = 0.0f;
    for (const auto& run : runsOf (text))
        width += layers[(size_t) run.layer].face->getStringWidth (run.text);
    return width;
}

void LayeredTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    float x = 0.0f;
    xOffsets.add (x);
    for (const auto& run : runsOf (text))
    {
        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        layers[(size_t) run.layer].face->getGlyphPositions (run.text, runGlyphs, runOffsets);

        for (int i = 0; i < runGlyphs.size(); ++i)
        {
            glyphs.add (runGlyphs[i] + run.layer * layerStride);
            // Offset i + 1 is the end of glyph i; the run's own leading zero is skipped because
            // the previous end already stands there. Runs of width 11 and 8 end at 11 and 19.
            xOffsets.add (x + runOffsets[i + 1]);
        }
        x += runOffsets.isEmpty() ? 0.0f : runOffsets.getLast();
    }
}

bool LayeredTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    const auto layer = layerOfGlyph (glyphNumber);
    // Division rounds towards zero, so without the sign check -1 would pass as layer 0.
    if (glyphNumber < 0 || layer >= (int) layers.size())
        return false;
    return layers[(size_t) layer].face->getOutlineForGlyph (glyphInLayer (glyphNumber), path);
}

juce::EdgeTable* LayeredTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight)
{
    const auto layer = layerOfGlyph (glyphNumber);
    if (glyphNumber < 0 || layer >= (int) layers.size())
        return nullptr;
    return layers[(size_t) layer].face->getEdgeTableForGlyph (glyphInLayer (glyphNumber), transform, fontHeight);
}

} // namespace gantrook::rewrite::shell
