#pragma once

// The coverage header's rules that need no window: how many cells a span has, the cells' bar
// heights, which cells a fraction or a set of beat ranges covers, and the header's texts.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace gantrook::rewrite::shell
{
using BeatRanges = std::vector<std::pair<float, float>>; // start and end beat

/** round(span × 1.7), ties to even, within 24..480. */
int coverageCellCount (float spanBeats) noexcept;

/** The flash tape's bar height per cell: a gentle double sine, different per seed. */
std::vector<float> coverageLevels (int cells, double seed);

/** The seed of stream row i. */
double coverageRowSeed (int rowIndex) noexcept;

/** The first round(cells × fraction) cells covered, ties to even. */
std::vector<juce::uint8> prefixCoverage (int cells, float fraction);

/** Each cell covered when some beat range overlaps it. */
std::vector<juce::uint8> rangeCoverage (int cells, float spanBeats, const BeatRanges& ranges);

int coveredCount (const std::vector<juce::uint8>& cells) noexcept;

/** "Working alone · …", "Capturing your master · press play" or "Ready to play · streaming". */
juce::String coverageStatusText (bool workingAlone, bool capturingMaster);

/** "0 → 16 beats · 0:08": one decimal below 10 beats, the time at 120 BPM. */
juce::String coverageSpanText (float spanBeats);

/** A row's figure: "12 · 8.0b". */
juce::String coverageRowFigure (int count, float coveredBeats);

/** The text tape's label: names of 8 characters or more cut to 6 and an ellipsis. */
juce::String coverageTapeLabel (const juce::String& name);

} // namespace gantrook::rewrite::shell
