/*
 * Holds the icons as SVG text and turns them into coloured drawables. An id is the index into
 * svgTexts, so the entries must stand in the order of icon::Id, and a new icon needs its id, its
 * entry and a higher iconCount together. iconDrawable gets its text from iconSvg, parses it and
 * recolours the result; drawIconWithin then draws such a drawable at any size with its margins
 * kept.
 */
#include "Icons.h"

#include <array>
#include <cstring>

namespace gantrook::rewrite::widgets
{
namespace
{
// Leaves the svg tag open on purpose: whoever uses it adds the stroke attributes and the closing
// bracket. The #000 matters, because iconDrawable replaces exactly that black.
#define VANTROPE_ICON_OPEN "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#000\" "
// Completes the document around a body, which must be a string literal so that the compiler can
// join the pieces. The round caps also turn the 0.01 long lines in the info and warning icons into
// visible dots.
#define VANTROPE_LINE_ICON(body) VANTROPE_ICON_OPEN "stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\">" body "</svg>"

// The cog: eight posts of width 4 with half-round caps reaching radius 11, joined by arcs of
// radius 8, around a hub circle of radius 3.
const std::array<const char*, iconCount> svgTexts {
    VANTROPE_LINE_ICON ("<circle cx=\"12\" cy=\"12\" r=\"3\"/>"
                        "<path d=\"M19.75 10L21 10A2 2 0 0 1 21 14L19.75 14A8 8 0 0 1 18.89 16.06"
                        "L19.78 16.95A2 2 0 0 1 16.95 19.78L16.06 18.89A8 8 0 0 1 14 19.75"
                        "L14 21A2 2 0 0 1 10 21L10 19.75A8 8 0 0 1 7.94 18.89"
                        "L7.05 19.78A2 2 0 0 1 4.22 16.95L5.11 16.06A8 8 0 0 1 4.25 14"
                        "L3 14A2 2 0 0 1 3 10L4.25 10A8 8 0 0 1 5.11 7.94"
                        "L4.22 7.05A2 2 0 0 1 7.05 4.22L7.94 5.11A8 8 0 0 1 10 4.25"
                        "L10 3A2 2 0 0 1 14 3L14 4.25A8 8 0 0 1 16.06 5.11"
                        "L16.95 4.22A2 2 0 0 1 19.78 7.05L18.89 7.94A8 8 0 0 1 19.75 10Z\"/>"),
    VANTROPE_LINE_ICON ("<path d=\"M2 12h2l2-6 4 12 4-16 4 14 2-4h2\"/>"),
    VANTROPE_LINE_ICON ("<rect x=\"9\" y=\"9\" width=\"13\" height=\"13\" rx=\"2\" ry=\"2\"/>"
                        "<path d=\"M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1\"/>"),
    VANTROPE_LINE_ICON ("<path d=\"M10 13a5 5 0 0 0 7.54.54l3-3a5 5 0 0 0-7.07-7.07l-1.72 1.71\"/>"
                        "<path d=\"M14 11a5 5 0 0 0-7.54-.54l-3 3a5 5 0 0 0 7.07 7.07l1.71-1.71\"/>"),
    VANTROPE_ICON_OPEN "stroke-width=\"2\" stroke-linecap=\"round\">"
                       "<line x1=\"12\" y1=\"5\" x2=\"12\" y2=\"19\"/><line x1=\"5\" y1=\"12\" x2=\"19\" y2=\"12\"/></svg>",
    VANTROPE_LINE_ICON ("<polyline points=\"6 9 12 15 18 9\"/>"),
    VANTROPE_ICON_OPEN "stroke-width=\"1.8\" stroke-linecap=\"round\">"
                       "<line x1=\"18\" y1=\"6\" x2=\"6\" y2=\"18\"/><line x1=\"6\" y1=\"6\" x2=\"18\" y2=\"18\"/></svg>",
    VANTROPE_LINE_ICON ("<circle cx=\"12\" cy=\"12\" r=\"10\"/>"
                        "<line x1=\"12\" y1=\"16\" x2=\"12\" y2=\"12\"/><line x1=\"12\" y1=\"8\" x2=\"12.01\" y2=\"8\"/>"),
    VANTROPE_ICON_OPEN "stroke-width=\"2.2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
                       "<polyline points=\"20 6 9 17 4 12\"/></svg>",
    VANTROPE_LINE_ICON ("<path d=\"M10.29 3.86L1.82 18a2 2 0 0 0 1.71 3h16.94a2 2 0 0 0 1.71-3L13.71 3.86a2 2 0 0 0-3.42 0z\"/>"
                        "<line x1=\"12\" y1=\"9\" x2=\"12\" y2=\"13\"/><line x1=\"12\" y1=\"17\" x2=\"12.01\" y2=\"17\"/>"),
    VANTROPE_LINE_ICON ("<path d=\"M12 2a3 3 0 0 0-3 3v7a3 3 0 0 0 6 0V5a3 3 0 0 0-3-3z\"/>"
                        "<path d=\"M19 10v2a7 7 0 0 1-14 0v-2\"/><line x1=\"12\" y1=\"19\" x2=\"12\" y2=\"23\"/>"),
    VANTROPE_LINE_ICON ("<line x1=\"1\" y1=\"1\" x2=\"23\" y2=\"23\"/>"
                        "<path d=\"M9 9v3a3 3 0 0 0 5.12 2.12M15 9.34V4a3 3 0 0 0-5.94-.6\"/>"
                        "<path d=\"M17 16.95A7 7 0 0 1 5 12v-2m14 0v2a7 7 0 0 1-.11 1.23\"/>"
                        "<line x1=\"12\" y1=\"19\" x2=\"12\" y2=\"23\"/>"),
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"#000\" stroke=\"#000\" "
    "stroke-width=\"1.6\" stroke-linejoin=\"round\"><polygon points=\"6 4 20 12 6 20 6 4\"/></svg>",
    VANTROPE_LINE_ICON ("<path d=\"M3 18v-6a9 9 0 0 1 18 0v6\"/>"
                        "<path d=\"M21 19a2 2 0 0 1-2 2h-1a2 2 0 0 1-2-2v-3a2 2 0 0 1 2-2h3zM3 19a2 2 0 0 0 2 2h1a2 2 0 0 0 2-2v-3a2 2 0 0 0-2-2H3z\"/>"),
    VANTROPE_LINE_ICON ("<path d=\"M17 3a2.83 2.83 0 0 1 4 4L7.5 20.5 2 22l1.5-5.5z\"/>"),
    VANTROPE_LINE_ICON ("<path d=\"M1 12s4-7 11-7 11 7 11 7-4 7-11 7-11-7-11-7z\"/><circle cx=\"12\" cy=\"12\" r=\"3\"/>"),
    VANTROPE_LINE_ICON ("<path d=\"M17.94 17.94A10.07 10.07 0 0 1 12 20c-7 0-11-7-11-7a18.45 18.45 0 0 1 5.06-5.94"
                        "M9.9 4.24A9.12 9.12 0 0 1 12 4c7 0 11 7 11 7a18.5 18.5 0 0 1-2.16 3.19m-6.72-1.07a3 3 0 1 1-4.24-4.24\"/>"
                        "<line x1=\"1\" y1=\"1\" x2=\"23\" y2=\"23\"/>"),
    VANTROPE_LINE_ICON ("<path d=\"M18 10h-1.26A8 8 0 1 0 9 20h9a5 5 0 0 0 0-10z\"/>"),
};

#undef VANTROPE_LINE_ICON
#undef VANTROPE_ICON_OPEN
} // namespace

// Checks both ends of the range before indexing, and answers an unknown id with an empty string
// rather than null, so that callers can measure the result without a test.
const char* iconSvg (int iconId)
{
    if (iconId < 0 || iconId >= iconCount)
        return "";
    return svgTexts[(size_t) iconId];
}

std::unique_ptr<juce::Drawable> iconDrawable (int iconId, juce::Colour colour)
{
    const auto* svg = iconSvg (iconId);
    const auto length = std::strlen (svg);
    // An unknown id arrives here as an empty text and ends before the parser is asked.
    if (length == 0)
        return nullptr;

    // JUCE returns null for data it cannot parse, so the result is tested before recolouring, and
    // callers have to expect null as well.
    auto drawable = juce::Drawable::createFromImageData (svg, length);
    // Swaps opaque black wherever it is used, for strokes and also for the fill of the play icon.
    // Shapes with fill none stay hollow.
    if (drawable != nullptr)
        drawable->replaceColour (juce::Colours::black, colour);
    return drawable;
}

void drawIconWithin (juce::Graphics& g, const juce::Drawable& drawable, juce::Rectangle<float> area, float opacity)
{
    // The frame is the viewBox shared by the icons, not the bounds of what is drawn.
    const juce::Rectangle<float> frame (0.0f, 0.0f, 24.0f, 24.0f);
    // Scales evenly by the tighter side and centres the rest. An area of 48 by 24 gives scale 1
    // with 12 free at the left and right; in a 12 by 12 area the chevron, 12 wide in its frame,
    // comes out 6 wide.
    drawable.draw (g, opacity, juce::RectanglePlacement (juce::RectanglePlacement::centred).getTransformToFit (frame, area));
}

} // namespace gantrook::rewrite::widgets
