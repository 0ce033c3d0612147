/*
 * Checks coverage display in two layers. The first is the text tape: streams or lanes of covered
 * cells go in, and lines of glyph cells, playhead columns and a mean percentage come out. The
 * second is the flash tape widget, whose heat, timer, clicks and pixels are checked on a ten-cell
 * strip. Time for the widget comes from a held clock that a test moves by hand before it calls the
 * timer callback, so fading does not depend on real waiting. Cells are bytes, with 1 for covered
 * and 0 for uncovered.
 */
#include "GuiFixture.h"
#include "PixelMatch.h"

#include <ui/tokens/Palette.h>
#include <ui/widgets/CoverageTape.h>
#include <ui/widgets/GKCoverageFlashTape.h>

#include <gtest/gtest.h>

#include <vector>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::widgets;

namespace
{
using gui_test::vantrope;

// Builds a strip of count cells with the listed ones set to 1. The indices are not checked, so
// they must lie in 0 to count - 1.
std::vector<juce::uint8> coveredAt (int count, std::initializer_list<int> covered)
{
    std::vector<juce::uint8> cells ((size_t) count, 0);
    for (const auto i : covered)
        cells[(size_t) i] = 1;
    return cells;
}

// Reduces a line to its kinds so a whole row can be compared at once: 0 is uncovered, 1 covered, 2
// the playhead and 3 no data.
std::vector<int> kindsOf (const CoverageTape::Line& line)
{
    std::vector<int> kinds;
    for (const auto& cell : line.cells)
        kinds.push_back (cell.kind);
    return kinds;
}

// The name and colour index are fixed because a later test checks that both reach the built line
// unchanged. noData keeps its default, so a test that wants it sets it afterwards.
CoverageTapeInput stream (std::vector<juce::uint8> cells, float playhead = 0.0f, bool dim = true)
{
    CoverageTapeInput input;
    input.name = "Ana";
    input.colourIndex = 2;
    input.cells = std::move (cells);
    input.playhead = playhead;
    input.dim = dim; // dim lines have no playhead column, so the mapping shows plainly
    return input;
}

/** A ten-cell tape, 109 px wide: cells 10 px wide, 1 px apart. */
struct TapeRig
{
    // Ten cells of 10 px and nine gaps of 1 px make the 109 px width, so cell n starts at x = 11n.
    // Tests below rely on this when they choose press and sample points.
    TapeRig()
    {
        tape.setPalette (&vantrope());
        tape.setSize (109, 20);
        tape.setCells (coveredAt (10, { 1, 2, 3 }));
        tape.live = false;
    }

    // The clock must move before the callback runs, because the callback ages flashes by the UI
    // time that has passed since it last looked.
    void tick (juce::uint32 ms)
    {
        clock.advance (ms);
        tape.timerCallback();
    }

    // Declared before the tape so that it is in place when the tape is constructed, which already
    // starts its timer, and outlives it.
    gui_test::HeldUiClock clock;
    GKCoverageFlashTape tape;
};
} // namespace

TEST (CoverageTape, EmptyInputGivesOneColumnAndAZeroCaption)
{
    const auto tape = buildCoverageTape ({}, 40);
    EXPECT_EQ (tape.columns, 1);
    EXPECT_TRUE (tape.lines.empty());
    EXPECT_EQ (tape.meanPercent, 0);
    EXPECT_EQ (tape.caption, "SYNC 0%");
}

TEST (CoverageTape, ColumnsGatherTheirSourceCellsWhenShrunkAndRepeatThemWhenStretched)
{
    // Ten cells on four columns: 0-1, 2-4, 5-6, 7-9.
    struct Case
    {
        int coveredCell;
        std::vector<int> kinds;
    };
    // Column c takes the cells from floor(c * 10 / 4) up to the start of the next column, so the
    // starts are 0, 2, 5 and 7. One covered cell is enough to mark the column: cell 2 or cell 4
    // alone lights column 1.
    const Case shrunk[] = { { 1, { 1, 0, 0, 0 } }, { 2, { 0, 1, 0, 0 } }, { 4, { 0, 1, 0, 0 } },
                            { 5, { 0, 0, 1, 0 } }, { 6, { 0, 0, 1, 0 } }, { 7, { 0, 0, 0, 1 } } };
    for (const auto& c : shrunk)
    {
        const auto tape = buildCoverageTape ({ stream (coveredAt (10, { c.coveredCell })) }, 4);
        ASSERT_EQ (tape.columns, 4);
        EXPECT_EQ (kindsOf (tape.lines[0]), c.kinds) << "cell " << c.coveredCell;
    }

    // Three cells beside an eight-cell stream: every column looks at one source cell.
    const Case stretched[] = { { 0, { 1, 1, 1, 0, 0, 0, 0, 0 } }, { 1, { 0, 0, 0, 1, 1, 1, 0, 0 } }, { 2, { 0, 0, 0, 0, 0, 0, 1, 1 } } };
    // Here column c reads cell floor(c * 3 / 8), which gives 0 0 0 1 1 1 2 2. The three cells
    // therefore take three, three and two columns.
    for (const auto& c : stretched)
    {
        // A maximum of 0 sets no limit, so the longest stream decides the column count and the
        // shorter one is stretched to match.
        const auto tape = buildCoverageTape ({ stream (coveredAt (8, {})), stream (coveredAt (3, { c.coveredCell })) }, 0);
        ASSERT_EQ (tape.columns, 8);
        EXPECT_EQ (kindsOf (tape.lines[1]), c.kinds) << "cell " << c.coveredCell;
    }

    EXPECT_EQ (buildCoverageTape ({ stream (coveredAt (6, {})) }, 40).columns, 6) << "a larger maximum does not stretch";
    EXPECT_EQ (kindsOf (buildCoverageTape ({ stream ({}) }, 0).lines[0]), std::vector<int> { 0 }) << "a stream without cells";
}

TEST (CoverageTape, PlayheadColumnGlyphsAndTheMeanOfStreamsWithData)
{
    // The playhead lands on floor(0.6 * 8) = 4. Two covered cells of four stretch over columns 0
    // to 3, so column 4 would be uncovered and shows the playhead instead.
    auto playing = stream (coveredAt (4, { 0, 1 }), 0.6f, false);
    // A playhead at 1.0 works out as column 8, one past the end, and has to be held at 7.
    auto full = stream (coveredAt (8, { 0, 1, 2, 3, 4, 5, 6, 7 }), 1.0f, false);
    // noData overrides both the cells and the playhead: the line is filled with kind 3 and has no
    // playhead column, although 0.5 is a valid position.
    auto silent = stream ({}, 0.5f, false);
    silent.noData = true;
    auto dim = stream (coveredAt (8, { 0 }), 0.5f, true);

    const auto tape = buildCoverageTape ({ playing, full, silent, dim }, 0);
    ASSERT_EQ (tape.columns, 8);
    ASSERT_EQ (tape.lines.size(), 4u);

    EXPECT_EQ (tape.lines[0].playheadCell, 4);
    EXPECT_EQ (kindsOf (tape.lines[0]), (std::vector<int> { 1, 1, 1, 1, 2, 0, 0, 0 }));
    EXPECT_FLOAT_EQ (tape.lines[0].coveredFraction, 0.5f);
    EXPECT_EQ (tape.lines[1].playheadCell, 7) << "the end of the strip stays on the last column";
    EXPECT_EQ (tape.lines[2].playheadCell, -1);
    EXPECT_EQ (kindsOf (tape.lines[2]), std::vector<int> (8, 3));
    EXPECT_EQ (tape.lines[3].playheadCell, -1);
    EXPECT_EQ (tape.lines[0].name, "Ana");
    EXPECT_EQ (tape.lines[0].colourIndex, 2);

    // (0.5 + 1 + 0.125) / 3 = 54.17 %; the stream without data does not count.
    EXPECT_EQ (tape.meanPercent, 54);
    EXPECT_EQ (tape.caption, "SYNC 54%");
    EXPECT_EQ (buildCoverageTape ({ stream (coveredAt (8, { 0 })) }, 0).meanPercent, 13) << "12.5 rounds away from zero";

    const std::pair<int, juce::juce_wchar> glyphs[] = { { 0, 0x2591 }, { 1, 0x2588 }, { 2, 0x2503 }, { 3, 0x00b7 } };
    for (const auto& [kind, glyph] : glyphs)
        EXPECT_EQ (coverageGlyph (kind), glyph) << kind;
    EXPECT_EQ (tape.lines[0].cells[4].glyph, (juce::juce_wchar) 0x2503);
}

TEST (CoverageTape, LanesBecomeStreamsOfflineLanesDimAndSilentExtraStreamsHaveNoData)
{
    // Untouched fields keep their defaults, and the checks depend on that: the last lane's
    // playhead stays at the start, which puts the 2 in its first column. An empty lane counts as
    // having no data when it is an extra stream, as lane 2 is through its sub value, while an
    // empty main lane is uncovered and pulls the mean down.
    std::vector<CoverageTapeLane> lanes (4);
    lanes[0].name = "Me";
    lanes[0].cells = coveredAt (4, { 0, 1, 2, 3 });
    lanes[0].playhead = 0.5f;
    lanes[1].name = "Ana";
    lanes[1].peer = 1;
    lanes[1].colourIndex = 3;
    lanes[1].offline = true;
    lanes[1].cells = coveredAt (4, { 0 });
    lanes[1].playhead = 0.5f;
    lanes[2].name = "Ana · Keys";
    lanes[2].peer = 1;
    lanes[2].sub = 2; // an extra stream with nothing yet
    lanes[3].name = "Ben";
    lanes[3].peer = 2; // a main lane with nothing yet: uncovered, still counted

    const auto tape = makeCoverageTape (lanes, 0);
    ASSERT_EQ (tape.lines.size(), 4u);
    EXPECT_EQ (tape.lines[0].playheadCell, 2);
    EXPECT_TRUE (tape.lines[1].dim);
    EXPECT_EQ (tape.lines[1].playheadCell, -1) << "dim lines show no playhead";
    EXPECT_EQ (tape.lines[1].colourIndex, 3);
    EXPECT_TRUE (tape.lines[2].noData);
    EXPECT_FALSE (tape.lines[3].noData);
    EXPECT_EQ (kindsOf (tape.lines[3]), (std::vector<int> { 2, 0, 0, 0 }));
    // Three lanes are counted, the offline one among them: 1.25 / 3 = 41.67 %, rounded to 42. The
    // extra stream without data is left out of both the sum and the divisor.
    EXPECT_EQ (tape.meanPercent, 42) << "(1 + 0.25 + 0) / 3";
}

TEST (GKCoverageFlashTape, FlashesFadeOverHalfASecondOfUiTimeAndOutOfRangeCellsAreIgnored)
{
    TapeRig rig;
    // Valid cells are 0 to 9, so 10 is the first index past the end.
    rig.tape.addFlash (10);
    rig.tape.addFlash (-1);
    EXPECT_TRUE (rig.tape.pendingFlashes().empty());

    rig.tape.addFlash (4);
    EXPECT_FLOAT_EQ (rig.tape.heatOf (4), 1.0f);
    // Heat falls in a straight line from 1 to 0 over 500 ms, so 50 ms takes off 0.1.
    rig.tick (50);
    EXPECT_NEAR (rig.tape.heatOf (4), 0.9f, 1e-5f);
    rig.tape.addFlash (4);
    EXPECT_FLOAT_EQ (rig.tape.heatOf (4), 1.0f) << "the hotter flash of a cell wins";
    // Counted from the second flash, 200 ms leaves 0.6. The first flash is 250 ms old by now and
    // would give 0.5, so this also shows which one is reported.
    rig.tick (200);
    EXPECT_NEAR (rig.tape.heatOf (4), 0.6f, 1e-5f);
    // Brings the newer flash to 510 ms, just past its end, so both entries must be gone from the
    // list and not merely cold.
    rig.tick (310);
    EXPECT_EQ (rig.tape.pendingFlashes().size(), 0u);
    EXPECT_FLOAT_EQ (rig.tape.heatOf (4), 0.0f);

    // A stalled thread ages flashes by half a second at most, which ends them.
    rig.tape.addFlash (1);
    rig.tick (10000);
    EXPECT_TRUE (rig.tape.pendingFlashes().empty());
}

TEST (GKCoverageFlashTape, PausingStopsTheTimerOnlyOnceNoFlashIsPending)
{
    TapeRig rig;
    EXPECT_TRUE (rig.tape.isTimerRunning()) << "runs from construction";
    rig.tape.addFlash (2);
    rig.tape.setPaused (true);
    EXPECT_TRUE (rig.tape.isTimerRunning()) << "a pending flash still ages";
    rig.tick (600);
    EXPECT_TRUE (rig.tape.pendingFlashes().empty());
    // The first tick ends the flash and this one runs with nothing pending. The timer is required
    // to have stopped only after it.
    rig.tick (50);
    EXPECT_FALSE (rig.tape.isTimerRunning());

    // A flash added while paused has to start the stopped timer again, or it would never age.
    rig.tape.addFlash (3);
    EXPECT_TRUE (rig.tape.isTimerRunning());
    rig.tick (600);
    rig.tick (50);
    EXPECT_FALSE (rig.tape.isTimerRunning());
    rig.tape.setPaused (false);
    EXPECT_TRUE (rig.tape.isTimerRunning());
    // With no flash pending, pausing stops the timer at once and needs no further tick.
    rig.tape.setPaused (true);
    EXPECT_FALSE (rig.tape.isTimerRunning());
}

TEST (GKCoverageFlashTape, APressReportsTheCellUnderItAndItsCentre)
{
    TapeRig rig;
    std::vector<std::pair<int, juce::Point<int>>> clicks;
    rig.tape.setOnCellClick ([&] (int cell, juce::Point<int> centre) { clicks.push_back ({ cell, centre }); });
    gui_test::TestWindow window (rig.tape, { 0, 0, 109, 20 });
    // The cell is floor(x / 11), so the gap pixel after a cell belongs to that cell: 10.9 is still
    // cell 0 and 11.0 is cell 1. The centre reported is 5 px into the cell at half the strip's
    // height, so a press at x 60 gives cell 5 and the point (60, 10).
    const std::pair<float, int> presses[] = { { 0.0f, 0 }, { 10.9f, 0 }, { 11.0f, 1 }, { 60.0f, 5 }, { 108.0f, 9 } };
    for (const auto& [x, cell] : presses)
        window.click ({ x, 10.0f });
    ASSERT_EQ (clicks.size(), std::size (presses));
    for (size_t i = 0; i < clicks.size(); ++i)
    {
        EXPECT_EQ (clicks[i].first, presses[i].second) << presses[i].first;
        EXPECT_EQ (clicks[i].second, juce::Point<int> (presses[i].second * 11 + 5, 10)) << presses[i].first;
    }

    rig.tape.setCells ({});
    window.click ({ 50.0f, 10.0f });
    EXPECT_EQ (clicks.size(), std::size (presses)) << "no cells, no click";
}

TEST (GKCoverageFlashTape, DrawsCoveredCellsAsBarsAFlashGlowAndThePlayhead)
{
    const auto& p = vantrope();
    TapeRig rig;
    // The playhead is switched off so that it cannot colour any of the sampled pixels.
    rig.tape.showPlayhead = false;
    auto image = gui_test::render (rig.tape);
    // Covered cell 2 (x 22..31) stands 0.6 of 16 px high; uncovered cell 6 is a 2 px sliver.
    EXPECT_TRUE (gui_test::coloursNear (image.getPixelAt (26, 10), p[tokens::colour::accent].withAlpha (0.95f)));
    // Both bars are sampled on the middle line, y 10, and again just above where they should end:
    // y 4 for the tall covered bar, y 8 for the 2 px sliver.
    EXPECT_EQ (image.getPixelAt (26, 4).getAlpha(), 0);
    EXPECT_NE (image.getPixelAt (70, 10).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (70, 8).getAlpha(), 0);

    rig.tape.addFlash (6);
    image = gui_test::render (rig.tape);
    EXPECT_NE (image.getPixelAt (70, 6).getAlpha(), 0) << "a fresh flash raises the cell and glows";
    // x 64 is the last pixel of cell 5, which is uncovered and draws nothing as high as y 4, so
    // any colour there comes from the glow of cell 6.
    EXPECT_NE (image.getPixelAt (64, 4).getAlpha(), 0) << "the glow reaches past the cell";

    rig.tape.setPaused (true);
    // No tick has run since the flash was added, so it is still at full heat and the pause alone
    // takes the glow away.
    EXPECT_EQ (gui_test::render (rig.tape).getPixelAt (64, 4).getAlpha(), 0) << "no glow while paused";

    rig.tape.showPlayhead = true;
    rig.tape.setFraction (2.0f);
    EXPECT_EQ (rig.tape.getFraction(), 1.0f);
    rig.tape.setFraction (0.5f);
    // Half of 109 px is 54.5, and x 54 is the gap between cells 4 and 5. At y 1 no bar reaches it
    // either, so any colour there is the playhead.
    EXPECT_NE (gui_test::render (rig.tape).getPixelAt (54, 1).getAlpha(), 0) << "the playhead crosses the whole strip";
    rig.tape.setDimmed (true);
    EXPECT_EQ (gui_test::render (rig.tape).getPixelAt (54, 1).getAlpha(), 0) << "a dimmed strip hides its thin playhead";
    rig.tape.playheadStyle = 0;
    EXPECT_NE (gui_test::render (rig.tape).getPixelAt (54, 1).getAlpha(), 0) << "but not the glowing one";
}
