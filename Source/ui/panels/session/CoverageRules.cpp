/*
 * Turns a beat span, a playback fraction or a set of beat ranges into per-cell data and short
 * display texts. The functions keep no state, so each result depends on its arguments alone. The
 * three that return vectors give one entry per cell, so their results line up only when they are
 * given the same cell count. A count of zero or less gives an empty vector.
 */
#include "CoverageRules.h"

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
// std::nearbyint follows the default rounding mode: to the nearest, ties to even.
int roundHalfEven (double value) noexcept
{
    return (int) std::nearbyint (value);
}
} // namespace

int coverageCellCount (float spanBeats) noexcept
{
    // 16 beats give 27.2, hence 27 cells. The lower limit holds up to about 14 beats, the upper
    // one from about 282.
    return juce::jlimit (24, 480, roundHalfEven ((double) spanBeats * 1.7));
}

double coverageRowSeed (int rowIndex) noexcept
{
    static constexpr double seeds[] = { 3.1, 5.7, 8.2, 11.4, 14.0, 17.3 };
    // The seeds repeat after six rows, so row 7 gets 5.7 again; a negative index counts as row 0.
    return seeds[juce::jmax (rowIndex, 0) % 6];
}

std::vector<float> coverageLevels (int cells, double seed)
{
    std::vector<float> levels ((size_t) juce::jmax (cells, 0));
    for (size_t i = 0; i < levels.size(); ++i)
    {
        const auto t = (double) i + seed;
        // The sum runs from -0.05 to 0.85, so only the lower limit can ever act.
        levels[i] = (float) juce::jlimit (0.0, 1.0, 0.4 + 0.25 * std::sin (t * 0.7) + 0.2 * std::sin (t * 0.3));
    }
    return levels;
}

std::vector<juce::uint8> prefixCoverage (int cells, float fraction)
{
    std::vector<juce::uint8> covered ((size_t) juce::jmax (cells, 0), 0);
    const auto upTo = roundHalfEven ((double) cells * (double) juce::jlimit (0.0f, 1.0f, fraction));
    std::fill_n (covered.begin(), juce::jlimit (0, (int) covered.size(), upTo), (juce::uint8) 1);
    return covered;
}

std::vector<juce::uint8> rangeCoverage (int cells, float spanBeats, const BeatRanges& ranges)
{
    std::vector<juce::uint8> covered ((size_t) juce::jmax (cells, 0), 0);
    if (cells <= 0)
        return covered;
    const auto w = (double) spanBeats / cells;
    // The strict comparisons leave out cells that merely touch a range: with 32 cells over 16
    // beats, the range 2 to 4 covers cells 4 to 7.
    for (int i = 0; i < cells; ++i)
        for (const auto& [start, end] : ranges)
            if ((double) i * w < (double) end && (double) (i + 1) * w > (double) start)
            {
                covered[(size_t) i] = 1;
                break;
            }
    return covered;
}

int coveredCount (const std::vector<juce::uint8>& cells) noexcept
{
    return (int) std::count_if (cells.begin(), cells.end(), [] (juce::uint8 c) { return c != 0; });
}

juce::String coverageStatusText (bool workingAlone, bool capturingMaster)
{
    if (workingAlone)
        return juce::String::fromUTF8 ("Working alone \xc2\xb7 start a session to capture");
    if (capturingMaster)
        return juce::String::fromUTF8 ("Capturing your master \xc2\xb7 press play");
    return juce::String::fromUTF8 ("Ready to play \xc2\xb7 streaming");
}

juce::String coverageSpanText (float spanBeats)
{
    const auto span = spanBeats < 10.0f ? juce::String (spanBeats, 1) : juce::String (juce::roundToInt (spanBeats));
    const auto seconds = (int) std::floor ((double) spanBeats * 0.5);
    return juce::String::fromUTF8 ("0 \xe2\x86\x92 ") + span + juce::String::fromUTF8 (" beats \xc2\xb7 ") + juce::String (seconds / 60) + ":"
         + juce::String (seconds % 60).paddedLeft ('0', 2);
}

juce::String coverageRowFigure (int count, float coveredBeats)
{
    return juce::String (count) + juce::String::fromUTF8 (" \xc2\xb7 ") + juce::String (coveredBeats, 1) + "b";
}

juce::String coverageTapeLabel (const juce::String& name)
{
    if (name.length() >= 8)
        return name.substring (0, 6) + juce::String::fromUTF8 ("\xe2\x80\xa6");
    return name;
}

} // namespace gantrook::rewrite::shell
