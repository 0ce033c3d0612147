#include "CoverageBlock.h"

#include <ui/shell/SharedUiClock.h>
#include <ui/widgets/CoverageTape.h>
#include <ui/widgets/Fonts.h>

#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
constexpr int headerBand = 38;
constexpr int footerBand = 30;
constexpr int bubbleBand = 24;
constexpr int inset = 16;
constexpr int tapeX = 90;
constexpr int rowPitch = 30;
constexpr int tapeHeight = 22;

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

int roundHalfEven (double value) noexcept { return (int) std::nearbyint (value); }

juce::Font titleFont() { return widgets::sansFont (10.0f, true).withExtraKerningFactor (0.12f); }

/** Draws a line of cell characters one per column of the glyph width, left-aligned and vertically
    centred in the box: the shade, block and bar characters come from a fallback face whose advances
    differ from the figures', and unplaced they would drift off their columns. */
void drawCellText (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<float> box, float glyphWidth)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, box.getX(), box.getCentreY() + (font.getAscent() - font.getDescent()) / 2.0f);
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        auto& glyph = glyphs.getGlyph (i);
        glyph.moveBy (box.getX() + (float) i * glyphWidth - glyph.getLeft(), 0.0f);
    }
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (box.getSmallestIntegerContainer());
    glyphs.draw (g);
}
} // namespace

CoverageBlock::CoverageBlock()
{
    own.name = "You";
    own.cells = prefixCoverage (coverageCellCount (span), 0.0f);
    own.levels = coverageLevels ((int) own.cells.size(), 0.0);
    ruler.beats = span;
    addAndMakeVisible (ruler);
    refreshStatus();
    rebuildTapes();
}

CoverageBlock::~CoverageBlock()
{
    refresher.stopTimer();
}

juce::Colour CoverageBlock::rowColour (int colourIndex) const
{
    if (palette == nullptr)
        return juce::Colours::white;
    if (colourIndex < 0)
        return (*palette)[tokens::colour::textPrimary];
    return palette->lane (colourIndex);
}

// ---- Rows ---------------------------------------------------------------------------------------

void CoverageBlock::setStreams (const std::vector<StreamItem>& items)
{
    if (items.empty())
    {
        if (rowsBuilt || ! rows.empty())
            setCapturing (true);
        return;
    }
    const auto sameRows = rowsBuilt && items.size() == rows.size()
                       && std::equal (items.begin(), items.end(), rows.begin(), [] (const StreamItem& item, const Row& row)
                                      {
                                          return item.colourIndex == row.colourIndex && item.name == row.name && item.slot == row.slot
                                              && item.stream == row.stream && item.kind == row.kind;
                                      });
    if (sameRows)
        updateFractions (items);
    else
        rebuildRows (items);
    repaint();
}

void CoverageBlock::updateFractions (const std::vector<StreamItem>& items)
{
    for (size_t i = 0; i < items.size(); ++i)
        if ((int) i + 1 < tapes.size())
            applyFraction (i, items[i].fraction);
}

void CoverageBlock::applyFraction (size_t index, float fraction)
{
    auto& row = rows[index];
    const auto n = (int) row.cells.size();
    row.coverage = juce::jlimit (0.0f, 1.0f, fraction);
    row.cells = prefixCoverage (n, row.coverage);
    row.count = roundHalfEven ((double) n * row.coverage);
    row.coveredBeats = row.coverage * span;
    tapes[(int) index + 1]->setCells (row.cells);
}

void CoverageBlock::rebuildRows (const std::vector<StreamItem>& items)
{
    const auto n = coverageCellCount (span);
    rows.clear();
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        Row row;
        row.name = item.name;
        row.colourIndex = item.colourIndex;
        row.slot = item.slot;
        row.stream = item.stream;
        row.kind = item.kind;
        row.coverage = row.playhead = juce::jlimit (0.0f, 1.0f, item.fraction);
        row.cells = prefixCoverage (n, row.coverage);
        row.levels = coverageLevels (n, coverageRowSeed ((int) i));
        row.count = roundHalfEven ((double) n * row.coverage);
        row.coveredBeats = row.coverage * span;
        rows.push_back (std::move (row));
    }
    capturingMaster = rows.empty();
    refreshStatus();
    rowsBuilt = false;
    streamRanges.clear();
    rebuildTapes();
    streamRanges.assign (rows.size(), {});
    rowsBuilt = true;
}

void CoverageBlock::setCapturing (bool capturing)
{
    if (capturing == capturingMaster)
        return;
    capturingMaster = capturing;
    if (capturing)
        rows.clear();
    rowsBuilt = false;
    streamRanges.clear();
    refreshStatus();
    rebuildTapes();
    repaint();
}

void CoverageBlock::setWorkingAlone (bool alone)
{
    if (alone == workingAlone)
        return;
    workingAlone = alone;
    refreshStatus();
    repaint();
}

void CoverageBlock::refreshStatus()
{
    status = coverageStatusText (workingAlone, capturingMaster);
}

void CoverageBlock::setSpanBeats (float beats)
{
    span = juce::jmax (beats, 1.0f);
    ruler.beats = span;
    ruler.repaint();
    const auto n = coverageCellCount (span);

    if (ownCellsStarted)
    {
        own.cells.resize ((size_t) n, 0);
        own.levels = coverageLevels (n, 0.0);
        own.coveredBeats = (float) coveredCount (own.cells) / (float) n * span;
    }
    else
    {
        own.cells = prefixCoverage (n, own.coverage);
        own.levels = coverageLevels (n, 0.0);
        own.count = roundHalfEven ((double) n * own.coverage);
        own.coveredBeats = own.coverage * span;
    }

    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto& row = rows[i];
        row.levels = coverageLevels (n, coverageRowSeed ((int) i));
        if (rowsBuilt && i < streamRanges.size() && ! streamRanges[i].empty())
        {
            row.cells = rangeCoverage (n, span, streamRanges[i]);
            row.coverage = (float) coveredCount (row.cells) / (float) n;
            row.count = (int) streamRanges[i].size();
        }
        else
        {
            row.cells = prefixCoverage (n, row.coverage);
            row.count = roundHalfEven ((double) n * row.coverage);
        }
        row.coveredBeats = row.coverage * span;
    }
    rebuildTapes();
    repaint();
}

void CoverageBlock::setStreamCoverage (int index, const BeatRanges& ranges)
{
    if (! rowsBuilt || ! juce::isPositiveAndBelow (index, (int) rows.size()) || index + 1 >= tapes.size())
        return;
    if ((size_t) index < streamRanges.size())
        streamRanges[(size_t) index] = ranges;
    auto& row = rows[(size_t) index];
    const auto n = (int) row.cells.size();
    if (n == 0)
        return;

    auto* rowTape = tapes[index + 1];
    const auto cells = rangeCoverage (n, span, ranges);
    auto fresh = 0;
    for (int i = 0; i < n; ++i)
        if (cells[(size_t) i] != 0 && row.cells[(size_t) i] == 0)
        {
            rowTape->addFlash (i);
            ++fresh;
        }
    row.cells = cells;
    row.coverage = (float) coveredCount (cells) / (float) n;
    row.count = (int) ranges.size();
    row.coveredBeats = row.coverage * span;
    rowTape->setCells (row.cells);

    if (fresh > 0)
    {
        updateTimes.insert (updateTimes.end(), (size_t) fresh, sharedUiClockMs());
        pruneUpdateWindow();
        if (! refresher.isTimerRunning())
            refresher.startTimer (updateRefreshDelayMs);
    }
    repaint();
}

void CoverageBlock::pruneUpdateWindow()
{
    const auto now = sharedUiClockMs();
    const auto stale = std::find_if (updateTimes.begin(), updateTimes.end(), [now] (juce::uint32 t) { return now - t <= updateWindowMs; });
    updateTimes.erase (updateTimes.begin(), stale);
}

void CoverageBlock::Refresher::timerCallback()
{
    owner.pruneUpdateWindow();
    owner.repaint();
    // Cells that arrived after this refresh was scheduled get one of their own.
    if (owner.updateTimes.empty())
        stopTimer();
}

void CoverageBlock::setStreamPlayhead (int index, float fraction)
{
    if (! rowsBuilt || ! juce::isPositiveAndBelow (index, (int) rows.size()))
        return;
    rows[(size_t) index].playhead = juce::jlimit (0.0f, 1.0f, fraction);
    if (index + 1 < tapes.size())
        tapes[index + 1]->setFraction (fraction);
    repaint();
}

void CoverageBlock::setStreamProgress (int index, float fraction)
{
    if (! rowsBuilt || ! juce::isPositiveAndBelow (index, (int) rows.size()) || index + 1 >= tapes.size())
        return;
    applyFraction ((size_t) index, fraction);
    repaint();
}

void CoverageBlock::setOwnPlayhead (float positionBeats, bool capturing)
{
    if (own.cells.empty())
    {
        ownCellsStarted = true;
        return;
    }
    if (! ownCellsStarted)
    {
        ownCellsStarted = true;
        std::fill (own.cells.begin(), own.cells.end(), (juce::uint8) 0);
    }
    const auto n = (int) own.cells.size();
    const auto p = span > 0.0f ? std::fmod (juce::jmax (positionBeats, 0.0f), span) / span : 0.0f;
    if (capturing)
        std::fill_n (own.cells.begin(), juce::jmin (n, (int) std::round ((double) n * p)), (juce::uint8) 1);
    own.playhead = p;
    own.count = coveredCount (own.cells);
    own.coveredBeats = (float) own.count / (float) n * span;
    if (! tapes.isEmpty())
    {
        tapes[0]->setCells (own.cells);
        tapes[0]->setFraction (p);
    }
    repaint();
}

void CoverageBlock::setLanes (const juce::Array<LaneSpec>& newLanes)
{
    if (laneSignature (newLanes) == laneSignature (lanes))
        return;
    lanes = newLanes;
    if (textView)
        repaint();
}

void CoverageBlock::setTextView (bool text)
{
    if (text == textView)
        return;
    textView = text;
    for (auto* t : tapes)
        t->setVisible (! textView);
    ruler.setVisible (! textView);
    updateTapeAnimation();
    repaint();
}

void CoverageBlock::setReduceMotion (bool reduce)
{
    if (reduce == reduceMotion)
        return;
    reduceMotion = reduce;
    updateTapeAnimation();
}

void CoverageBlock::updateTapeAnimation()
{
    for (auto* t : tapes)
        t->setPaused (textView || reduceMotion);
}

// ---- Tapes and layout ---------------------------------------------------------------------------

void CoverageBlock::rebuildTapes()
{
    tapes.clear();
    for (int index = 0; index <= (int) rows.size(); ++index)
    {
        const auto& row = index == 0 ? own : rows[(size_t) index - 1];
        auto* t = tapes.add (new widgets::GKCoverageFlashTape());
        addChildComponent (t);
        t->setCells (row.cells);
        t->setLevels (row.levels);
        t->setPalette (palette);
        t->colour = rowColour (row.colourIndex);
        t->setFraction (row.playhead);
        t->live = false;
        t->setOnCellClick ([this, index, t] (int cell, juce::Point<int> at)
        {
            if (! onCellInspect)
                return;
            const auto& clicked = index == 0 ? own : rows[(size_t) index - 1];
            const auto beatsPerCell = span / (float) juce::jmax ((int) clicked.cells.size(), 1);
            CellInspectHit hit;
            hit.anchorX = t->getX() + at.x;
            hit.anchorY = t->getY() + at.y;
            hit.laneName = clicked.name;
            hit.laneId = clicked.colourIndex;
            hit.cellNumber = cell + 1;
            hit.startBeat = (float) cell * beatsPerCell;
            hit.endBeat = (float) (cell + 1) * beatsPerCell;
            hit.slot = clicked.slot;
            hit.stream = clicked.stream;
            hit.kind = clicked.kind;
            onCellInspect (hit);
        });
        t->setVisible (! textView);
    }
    updateTapeAnimation();
    resized();
}

void CoverageBlock::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto n = (int) rows.size();
    const auto rest = juce::jmax (0, h - headerBand - bubbleBand - footerBand);
    const auto offset = juce::jmax (0, (rest - juce::jmin (rest, 12) - (n * rowPitch + 52)) / 2);
    const auto tapeWidth = juce::jmax (w - 2 * inset - 180, 0);
    auto y = headerBand + bubbleBand + offset;
    for (auto* t : tapes)
    {
        t->setBounds (tapeX, y, tapeWidth, tapeHeight);
        y += rowPitch;
    }
    ruler.setBounds (tapeX, y, tapeWidth, tapeHeight);
}

void CoverageBlock::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    ruler.setPalette (newPalette);
    for (int i = 0; i < tapes.size(); ++i)
    {
        tapes[i]->setPalette (newPalette);
        tapes[i]->colour = rowColour (i == 0 ? own.colourIndex : rows[(size_t) i - 1].colourIndex);
    }
}

// ---- Painting -----------------------------------------------------------------------------------

void CoverageBlock::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    paintHeader (g);
    if (textView)
        paintText (g);
    else
        paintGraphical (g);
}

void CoverageBlock::paintHeader (juce::Graphics& g)
{
    using namespace tokens::colour;
    const auto& p = *palette;
    const auto w = getWidth();
    g.setColour (p[surface]);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
    g.setColour (p[border]);
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 7.0f, 1.0f);
    g.fillRect (0, 37, w, 1);

    g.setColour (p[textMuted]);
    g.setFont (titleFont());
    g.drawText ("COVERAGE", inset, 0, w - 2 * inset, headerBand, juce::Justification::centredLeft, true);
    const auto x0 = widgets::textWidth (titleFont(), "COVERAGE") + 28;
    g.setFont (widgets::monoFont (11.0f));
    g.drawText (coverageSpanText (span), x0, 0, w - x0 - inset, headerBand, juce::Justification::centredLeft, true);

    const auto readout = juce::String (updatesInWindow()) + " updates/250ms";
    const auto font = widgets::monoFont (10.5f);
    const auto tw = widgets::textWidth (font, readout);
    g.setColour (p[accentBright]);
    g.setFont (font);
    g.drawText (readout, w - tw - inset, 0, tw, headerBand, juce::Justification::centredRight, false);
    g.fillEllipse ((float) (w - tw - 26), 16.0f, 6.0f, 6.0f);
}

void CoverageBlock::paintGraphical (juce::Graphics& g)
{
    using namespace tokens::colour;
    const auto& p = *palette;
    const auto w = getWidth();
    const auto h = getHeight();
    const auto n = (int) rows.size();
    const auto r0 = juce::jmax (0, (h - n * rowPitch - 156) / 2) + 62;

    for (const auto& row : rows)
    {
        const auto colour = rowColour (row.colourIndex);
        const auto x = (float) tapeX + (float) juce::jmax (1, w - 212) * row.playhead;
        g.setColour (colour.withAlpha ((juce::uint8) 76));
        g.fillEllipse (x - 13.0f, (float) r0 - 26.0f, 26.0f, 26.0f);
        const juce::Rectangle<float> bubble (x - 8.0f, (float) r0 - 21.0f, 16.0f, 16.0f);
        g.setColour (colour.withAlpha (0.95f));
        g.fillEllipse (bubble);
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.drawEllipse (bubble, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.95f));
        g.setFont (widgets::monoFont (9.0f, true));
        g.drawText (row.name.substring (0, 1), bubble, juce::Justification::centred, false);
    }

    for (int k = 0; k <= n; ++k)
    {
        const auto& row = k == 0 ? own : rows[(size_t) k - 1];
        const auto y = r0 + rowPitch * k;
        if (k == 0)
        {
            g.setColour (p[textPrimary]);
            g.setFont (widgets::sansFont (12.0f, true));
            g.drawText (row.name, inset, y, 60, tapeHeight, juce::Justification::centredLeft, true);
        }
        else
        {
            g.setColour (rowColour (row.colourIndex));
            g.fillEllipse ((float) inset, (float) y + 8.0f, 6.0f, 6.0f);
            g.setColour (p[textSecondary]);
            g.setFont (widgets::sansFont (12.0f));
            g.drawText (row.name, 28, y, 48, tapeHeight, juce::Justification::centredLeft, true);
        }
        g.setColour (p[textMuted]);
        g.setFont (widgets::monoFont (10.0f));
        g.drawText (coverageRowFigure (row.count, row.coveredBeats), w - 108, y, 92, tapeHeight, juce::Justification::centredRight, false);
    }

    const auto yf = h - footerBand;
    g.setColour (p[border]);
    g.fillRect (0, yf, w, 1);
    g.setColour (p[raisedBackground]);
    g.fillRect (1, yf + 1, w - 2, 29);
    g.setColour (p[success].withAlpha ((juce::uint8) 89));
    g.fillEllipse (11.0f, (float) yf + 7.0f, 16.0f, 16.0f);
    g.setColour (p[success]);
    g.fillEllipse (16.0f, (float) yf + 12.0f, 6.0f, 6.0f);
    g.setColour (p[textSecondary]);
    g.setFont (widgets::sansFont (11.0f));
    g.drawText (status, 30, yf, w / 2, footerBand, juce::Justification::centredLeft, true);
    g.setColour (p[textMuted]);
    g.setFont (widgets::monoFont (10.0f));
    g.drawText (utf8 ("\xe2\x86\x94 cell flash \xc2\xb7 own-row playheads"), inset, yf, w - 2 * inset, footerBand, juce::Justification::centredRight, true);
}

void CoverageBlock::paintText (juce::Graphics& g)
{
    using namespace tokens::colour;
    const auto& p = *palette;
    const auto w = getWidth();
    const auto h = getHeight();

    const auto lines = lanes.isEmpty() ? (int) rows.size() + 1 : lanes.size();
    const auto lineHeight = juce::jlimit (14, 26, (h - 104) / juce::jmax (lines + 1, 1));
    const auto fontSize = (float) juce::jlimit (10, 15, (int) std::round (lineHeight * 0.62));
    const auto regular = widgets::monoFont (fontSize);
    const auto bold = widgets::monoFont (fontSize, true);
    const auto glyph = juce::jmax (regular.getStringWidthFloat ("0"), 1.0f);
    const auto labelWidth = (int) std::ceil (8.0f * glyph);
    const auto x = (float) (labelWidth + inset);
    const auto area = juce::jmax (glyph, (float) (w - 2 * inset - labelWidth));
    auto columns = juce::jmax (1, (int) std::floor (area / glyph));
    columns = columns < 2 ? 1 : columns;

    widgets::CoverageTape tape;
    if (! lanes.isEmpty())
    {
        std::vector<widgets::CoverageTapeLane> inputs;
        size_t nextRow = 0;
        for (const auto& lane : lanes)
        {
            widgets::CoverageTapeLane input;
            static_cast<LaneSpec&> (input) = lane;
            if (lane.sub == 0 && lane.peer == 0)
            {
                input.cells = own.cells;
                input.playhead = own.playhead;
            }
            else if (lane.sub == 0 && nextRow < rows.size())
            {
                input.cells = rows[nextRow].cells;
                input.playhead = rows[nextRow].playhead;
                ++nextRow;
            }
            inputs.push_back (std::move (input));
        }
        tape = widgets::makeCoverageTape (inputs, columns);
    }
    else
    {
        std::vector<widgets::CoverageTapeInput> inputs;
        inputs.push_back ({ own.name.isEmpty() ? juce::String ("You") : own.name, -1, own.cells, own.playhead, false, false });
        for (const auto& row : rows)
            inputs.push_back ({ row.name, row.colourIndex, row.cells, row.playhead, false, false });
        tape = widgets::buildCoverageTape (inputs, columns);
    }

    g.setColour (p[accentBright]);
    g.setFont (bold);
    g.drawText (tape.caption, inset, 62, w - 2 * inset, lineHeight, juce::Justification::centredLeft, true);

    g.setFont (regular);
    auto y = 62;
    for (const auto& line : tape.lines)
    {
        y += lineHeight;
        const auto dimFactor = line.dim ? 0.5f : 1.0f;
        const auto lineColour = rowColour (line.colourIndex);
        const auto tone = lineColour.withMultipliedAlpha (dimFactor * (line.noData ? 0.55f : 1.0f));
        g.setColour (tone);
        g.drawText (coverageTapeLabel (line.name), inset, y, labelWidth, lineHeight, juce::Justification::centredLeft, false);

        if (line.noData)
        {
            const auto suffix = utf8 (" \xc2\xb7 stream");
            const auto suffixWidth = std::ceil ((float) suffix.length() * glyph);
            const auto dotsWidth = juce::jmax (glyph, area - suffixWidth);
            g.setColour (p[textPrimary].withMultipliedAlpha (dimFactor * 0.24f));
            drawCellText (g, regular, juce::String::repeatedString (utf8 ("\xc2\xb7"), (int) line.cells.size()), { x, (float) y, dotsWidth, (float) lineHeight }, glyph);
            g.setColour (p[textMuted].withMultipliedAlpha (dimFactor * 0.85f));
            g.drawText (suffix, juce::Rectangle<float> (x + dotsWidth, (float) y, suffixWidth, (float) lineHeight), juce::Justification::centredLeft, false);
            continue;
        }

        juce::String empty, full;
        for (const auto& cell : line.cells)
        {
            const auto gap = cell.kind == widgets::CoverageTape::noData;
            const auto isFull = cell.glyph == widgets::coverageGlyph (widgets::CoverageTape::covered);
            empty += gap || isFull ? juce::juce_wchar (' ') : juce::juce_wchar (0x2591);
            full += ! gap && isFull ? juce::juce_wchar (0x2588) : juce::juce_wchar (' ');
        }
        const juce::Rectangle<float> cellsArea (x, (float) y, area, (float) lineHeight);
        g.setColour (p[textPrimary].withMultipliedAlpha (dimFactor * 0.32f));
        drawCellText (g, regular, empty, cellsArea, glyph);
        g.setColour (tone);
        drawCellText (g, regular, full, cellsArea, glyph);
        if (line.playheadCell >= 0)
        {
            const auto px = x + std::floor ((float) line.playheadCell * glyph);
            g.setColour (p[accentBright]);
            drawCellText (g, regular, juce::String::charToString (0x2503),
                          { px, (float) y, juce::jmax (1.0f, juce::jmin (x + area - px, std::ceil (glyph) + 2.0f)), (float) lineHeight }, glyph);
        }
    }
}

} // namespace gantrook::rewrite::shell
