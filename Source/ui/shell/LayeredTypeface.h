#pragma once

#include "GlyphCoverage.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace gantrook::rewrite::shell
{
/** A typeface made of several faces: each character is drawn by the first face whose character
    map holds it, so text in a brand face never shows missing-glyph boxes for arrows, marks or
    symbols the brand face lacks. The first face gives the metrics. */
class LayeredTypeface : public juce::Typeface
{
public:
    struct Layer
    {
        juce::Typeface::Ptr face;
        GlyphCoverage coverage;
    };

    /** Needs at least one layer with a face. The name and style are the family and weight the
        layers stand for, whatever their files call themselves. */
    LayeredTypeface (const juce::String& name, const juce::String& style, std::vector<Layer> layers);

    /** The index of the layer that draws a character; characters no layer holds go to the first. */
    int layerFor (juce::juce_wchar character) const noexcept;

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override;
    bool isHinted() const override;

private:
    struct Run
    {
        int layer;
        juce::String text;
    };

    std::vector<Run> runsOf (const juce::String& text) const;

    std::vector<Layer> layers;
};

} // namespace gantrook::rewrite::shell
