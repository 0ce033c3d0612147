/*
 * Turns per-stream coverage bytes into lines of character cells that share one width.
 * makeCoverageTape maps playlist lanes to plain inputs; buildCoverageTape settles the column count
 * first, then fills a line per input in input order and averages the covered fractions into the
 * caption. Those fractions come from the source cells rather than the drawn columns, so neither
 * squeezing a long stream nor the playhead glyph changes the percentage.
 */
#include "CoverageTape.h"

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::widgets
{
namespace
{
int columnCount (const std::vector<CoverageTapeInput>& inputs, int maxColumns)
{
    // Starts at 1 so that empty inputs still give one column; fillFromCells divides by this count
    // and clamps to columns - 1.
    auto longest = 1;
    for (const auto& input : inputs)
        longest = std::max (longest, (int) input.cells.size());
    if (maxColumns > 0 && maxColumns < longest)
        longest = maxColumns;
    return longest;
}

CoverageTape::Cell cellOf (int kind)
{
    return { coverageGlyph (kind), kind };
}

void fillFromCells (CoverageTape::Line& line, const CoverageTapeInput& input, int columns)
{
    const auto m = (juce::int64) input.cells.size();
    const auto coveredCount = std::count_if (input.cells.begin(), input.cells.end(), [] (juce::uint8 c) { return c != 0; });
    line.coveredFraction = m == 0 ? 0.0f : (float) coveredCount / (float) m;

    for (juce::int64 i = 0; i < columns; ++i)
    {
        auto anyCovered = false;
        if (m > 0)
        {
            // The column takes source cells from lo up to but not including hi. Ten cells on four
            // columns split as 0-1, 2-4, 5-6 and 7-9; two cells on four columns give 0, 0, 1, 1,
            // where lo + 1 keeps the range from being empty.
            const auto lo = m * i / columns;
            const auto hi = std::max (lo + 1, m * (i + 1) / columns);
            for (auto s = lo; s < hi && s < m; ++s)
                anyCovered = anyCovered || input.cells[(size_t) s] != 0;
        }
        line.cells.push_back (cellOf (anyCovered ? CoverageTape::covered : CoverageTape::uncovered));
    }

    if (input.dim)
        return;
    // A playhead of 1.0 on 10 columns gives 10, which the clamp below brings back to 9. Dim lines
    // have already returned and keep playheadCell at -1.
    const auto at = (int) ((float) columns * juce::jlimit (0.0f, 1.0f, input.playhead));
    line.playheadCell = juce::jlimit (0, columns - 1, at);
    line.cells[(size_t) line.playheadCell] = cellOf (CoverageTape::playhead);
}
} // namespace

juce::juce_wchar coverageGlyph (int kind)
{
    switch (kind)
    {
        case CoverageTape::covered: return 0x2588;
        case CoverageTape::playhead: return 0x2503;
        case CoverageTape::noData: return 0x00b7;
        default: return 0x2591;
    }
}

CoverageTape buildCoverageTape (const std::vector<CoverageTapeInput>& inputs, int maxColumns)
{
    CoverageTape tape;
    tape.columns = columnCount (inputs, maxColumns);

    auto fractionSum = 0.0;
    auto withData = 0;
    for (const auto& input : inputs)
    {
        CoverageTape::Line line;
        line.name = input.name;
        line.colourIndex = input.colourIndex;
        line.dim = input.dim;
        line.noData = input.noData;
        if (input.noData)
        {
            line.cells.assign ((size_t) tape.columns, cellOf (CoverageTape::noData));
        }
        else
        {
            fillFromCells (line, input, tape.columns);
            // Streams weigh equally whatever their length, and those without data stay out of both
            // sum and divisor: fractions 0.5 and 1.0 give 75.
            fractionSum += line.coveredFraction;
            ++withData;
        }
        tape.lines.push_back (std::move (line));
    }

    // std::round rounds halves away from zero.
    tape.meanPercent = withData == 0 ? 0 : (int) std::round (100.0 * fractionSum / withData);
    tape.caption = "SYNC " + juce::String (tape.meanPercent) + "%";
    return tape;
}

CoverageTape makeCoverageTape (const std::vector<CoverageTapeLane>& lanes, int maxColumns)
{
    std::vector<CoverageTapeInput> inputs;
    inputs.reserve (lanes.size());
    for (const auto& lane : lanes)
        inputs.push_back ({ lane.name, lane.colourIndex, lane.cells, lane.playhead, lane.dim || lane.offline, lane.sub != 0 && lane.cells.empty() });
    return buildCoverageTape (inputs, maxColumns);
}

} // namespace gantrook::rewrite::widgets
