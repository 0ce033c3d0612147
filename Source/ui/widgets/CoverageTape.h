#pragma once

#include <ui/shell/LaneFacts.h>

#include <juce_core/juce_core.h>

#include <vector>

namespace gantrook::rewrite::widgets
{
/** One stream as the text coverage tape shows it. */
struct CoverageTapeInput
{
    juce::String name;
    int colourIndex = -1;
    std::vector<juce::uint8> cells; // non-zero = covered
    float playhead = 0.0f;          // 0..1
    bool dim = false;
    bool noData = false;
};

/** A playlist lane with its coverage, as the coverage header holds it. */
struct CoverageTapeLane : shell::LaneSpec
{
    std::vector<juce::uint8> cells; // non-zero = covered
    float playhead = 0.0f;          // 0..1
    bool dim = false;
};

/** The coverage of several streams as lines of characters, all of one width. */
struct CoverageTape
{
    enum CellKind { uncovered = 0, covered = 1, playhead = 2, noData = 3 };

    struct Cell
    {
        juce::juce_wchar glyph = 0;
        int kind = uncovered;
    };

    struct Line
    {
        juce::String name;
        int colourIndex = -1;
        bool dim = false;
        bool noData = false;
        float coveredFraction = 0.0f;
        int playheadCell = -1;
        std::vector<Cell> cells;
    };

    juce::String caption;
    int meanPercent = 0;
    int columns = 1;
    std::vector<Line> lines;
};

/** The glyph that draws a cell kind: light shade, full block, heavy vertical line, middle dot. */
juce::juce_wchar coverageGlyph (int kind);

/** Lays the streams out on a common number of columns (the longest stream's cell count, at most
    maxColumns when that is above 0): each column is covered when any source cell under it is. */
CoverageTape buildCoverageTape (const std::vector<CoverageTapeInput>& inputs, int maxColumns);

/** The tape of playlist lanes: an offline lane is drawn dim, and an extra stream that has sent no
    cells yet shows as having no data (a main lane without cells is simply uncovered). */
CoverageTape makeCoverageTape (const std::vector<CoverageTapeLane>& lanes, int maxColumns);

} // namespace gantrook::rewrite::widgets
