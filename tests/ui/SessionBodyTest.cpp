/*
 * Tests the coverage display, the body that swaps it with a playlist, and the box that describes
 * one stored chunk. Sizing, rounding and text rules are checked on plain functions, and the
 * component tests rely on the same numbers, such as 27 cells for 16 beats. Streams go in as lists
 * or beat ranges and come back as rows with a tape each; a click on a tape comes out as a hit
 * naming its store, stream and beats. Ranges, capture state and visibility carry over between
 * steps, so the order of calls matters.
 */
#include "Utf8Text.h"
#include "GuiFixture.h"
#include "PixelMatch.h"

#include <ui/panels/session/ActiveBody.h>
#include <ui/panels/session/CellInspect.h>
#include <ui/panels/session/CoverageBlock.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using shell::CellInspect;
using shell::CoverageBlock;

namespace
{
using gui_test::vantrope;

using test_text::utf8;

// The last three fields are slot, stream and kind, which the click test reads back: both rows have
// slot 1, with streams 0 and 3 and kinds 0 and 1.
std::vector<CoverageBlock::StreamItem> twoStreams (float fraction = 0.5f)
{
    // Two rows of one colour: only their slot and stream tell them apart.
    return { { "Jonas", 2, fraction, 1, 0, 0 }, { "Jonas keys", 2, fraction, 1, 3, 1 } };
}

CellInspect::Details take (int takeCount = 1)
{
    CellInspect::Details details;
    details.hasTake = true;
    details.format = "192 kbps Opus";
    details.sizeBytes = 1536;
    details.count = 200;
    details.startBeat = 21.0;
    details.endBeat = 25.0;
    details.storedId = "3fa2c81d";
    details.takeCount = takeCount;
    details.canPlay = true;
    return details;
}
} // namespace

TEST (CoverageRules, CellsLevelsCoverageAndTexts)
{
    // The counts fit 1.7 cells a beat held between 24 and 480: 16 beats give 27.2, so 27; 10 would
    // give 17 and is raised; 300 would give 510 and is cut.
    for (const auto& [span, cells] : std::vector<std::pair<float, int>> { { 1.0f, 24 }, { 10.0f, 24 }, { 16.0f, 27 }, { 100.0f, 170 }, { 300.0f, 480 } })
        EXPECT_EQ (shell::coverageCellCount (span), cells) << span;

    EXPECT_EQ (shell::coveredCount (shell::prefixCoverage (25, 0.5f)), 12) << "12.5 rounds to even";
    EXPECT_EQ (shell::coveredCount (shell::prefixCoverage (27, 0.5f)), 14) << "13.5 rounds to even";
    EXPECT_EQ (shell::coveredCount (shell::prefixCoverage (27, 1.7f)), 27);
    // Eight cells over 16 beats are 2 beats each. The range 2 to 4 marks cell 1 alone, since its
    // end is exclusive, while 9 to 9.5 marks the whole of cell 4.
    EXPECT_EQ (shell::rangeCoverage (8, 16.0f, { { 2.0f, 4.0f }, { 9.0f, 9.5f } }), (std::vector<juce::uint8> { 0, 1, 0, 0, 1, 0, 0, 0 }));

    const auto levels = shell::coverageLevels (3, 0.0);
    EXPECT_FLOAT_EQ (levels[0], 0.4f);
    // With seed 0 both sines vanish at cell 0, leaving the base of 0.4; cell 1 shows their steps
    // and weights.
    EXPECT_NEAR (levels[1], 0.4 + 0.25 * std::sin (0.7) + 0.2 * std::sin (0.3), 1e-6);
    EXPECT_DOUBLE_EQ (shell::coverageRowSeed (7), 5.7);

    EXPECT_EQ (shell::coverageStatusText (true, true), utf8 ("Working alone \xc2\xb7 start a session to capture"));
    EXPECT_EQ (shell::coverageStatusText (false, true), utf8 ("Capturing your master \xc2\xb7 press play"));
    EXPECT_EQ (shell::coverageStatusText (false, false), utf8 ("Ready to play \xc2\xb7 streaming"));
    // Times take two beats a second and drop the fraction: 9.5 beats are 4.75 s, shown as 0:04.
    EXPECT_EQ (shell::coverageSpanText (16.0f), utf8 ("0 \xe2\x86\x92 16 beats \xc2\xb7 0:08"));
    EXPECT_EQ (shell::coverageSpanText (9.5f), utf8 ("0 \xe2\x86\x92 9.5 beats \xc2\xb7 0:04"));
    EXPECT_EQ (shell::coverageSpanText (300.0f), utf8 ("0 \xe2\x86\x92 300 beats \xc2\xb7 2:30"));
    EXPECT_EQ (shell::coverageRowFigure (12, 8.0f), utf8 ("12 \xc2\xb7 8.0b"));

    // Eight characters are already too long: six are kept and an ellipsis added, which makes
    // seven, the longest length left unchanged.
    EXPECT_EQ (shell::coverageTapeLabel ("Jonas K."), utf8 ("Jonas \xe2\x80\xa6")) << "exactly 8 characters";
    EXPECT_EQ (shell::coverageTapeLabel ("Jonas K"), "Jonas K");
}

TEST (CoverageBlock, SpanRowsFiguresAndTheOwnPlayhead)
{
    // Tape 0 is the block's own row, present without any streams; tape n + 1 belongs to stream row
    // n.
    CoverageBlock block;
    EXPECT_EQ (block.ownRow().name, "You");
    EXPECT_EQ (block.ownRow().cells.size(), 27u);
    EXPECT_EQ (block.tapeCount(), 1);
    EXPECT_EQ (block.statusText(), utf8 ("Working alone \xc2\xb7 start a session to capture"));

    block.setSpanBeats (0.5f);
    EXPECT_FLOAT_EQ (block.spanBeats(), 1.0f);
    EXPECT_FLOAT_EQ (block.beatRuler().beats, 1.0f);
    block.setSpanBeats (16.0f);

    block.setWorkingAlone (false);
    block.setStreams (twoStreams());
    ASSERT_EQ (block.streamRows().size(), 2u);
    EXPECT_EQ (block.tapeCount(), 3);
    EXPECT_EQ (block.streamRows()[1].count, 14);
    EXPECT_EQ (block.statusText(), utf8 ("Ready to play \xc2\xb7 streaming"));
    // Kept only to compare identity. The renamed list below rebuilds the rows, after which this
    // pointer may no longer refer to a live tape.
    auto* keysTape = block.tape (2);

    block.setStreamCoverage (1, { { 0.0f, 2.0f }, { 8.0f, 9.0f } });
    EXPECT_EQ (block.streamRows()[1].count, 2) << "after ranges the figure counts ranges";
    // A quarter of 27 cells is 6.75, so 7. The new fraction replaces the figure but keeps the
    // stored ranges, which the next span change brings back.
    block.setStreams (twoStreams (0.25f));
    EXPECT_EQ (block.tape (2), keysTape) << "same names and colours: only the fractions move";
    EXPECT_EQ (block.streamRows()[1].count, 7) << "after a fraction the figure counts covered cells";
    block.setSpanBeats (32.0f);
    EXPECT_EQ (block.streamRows()[1].count, 2) << "the stored ranges are laid on the new cells";
    EXPECT_EQ (block.streamRows()[1].cells.size(), 54u);

    auto renamed = twoStreams();
    renamed[1].name = "Jonas synth";
    block.setStreams (renamed);
    // Back at 27 cells, half is 13.5 and rounds to 14; ranges that survived the rename would give
    // 2.
    block.setSpanBeats (16.0f);
    EXPECT_EQ (block.streamRows()[1].count, 14) << "a rebuild forgets the ranges";
    auto moved = twoStreams();
    moved[1].slot = 2;
    block.setStreams (moved);
    EXPECT_EQ (block.streamRows()[1].slot, 2) << "another store is another row";

    block.setOwnPlayhead (8.0f, false);
    EXPECT_EQ (block.ownRow().count, 0) << "capturing off covers nothing";
    EXPECT_FLOAT_EQ (block.ownRow().playhead, 0.5f);
    // 20 beats wrap to 4 in a span of 16, a quarter; with capture on, the own row is covered up to
    // there, 6.75 cells rounded to 7.
    block.setOwnPlayhead (20.0f, true);
    EXPECT_FLOAT_EQ (block.ownRow().playhead, 0.25f) << "beyond the span wraps";
    EXPECT_EQ (block.ownRow().count, 7);
    EXPECT_FLOAT_EQ (block.tape (0)->getFraction(), 0.25f);

    block.setStreams ({});
    block.setStreams ({});
    EXPECT_TRUE (block.isCapturingMaster());
    EXPECT_TRUE (block.streamRows().empty());
    EXPECT_EQ (block.tapeCount(), 1);
    EXPECT_EQ (block.statusText(), utf8 ("Capturing your master \xc2\xb7 press play"));
}

TEST (CoverageBlock, NewCellsFlashAndCountInTheUpdateWindowUntilTheRefresh)
{
    // Time is moved by hand, so the update window can't run out between checks. Declared before
    // the block, the clock outlives it.
    gui_test::HeldUiClock clock;
    CoverageBlock block;
    // Fraction 0 leaves no cell covered, so each cell the range touches is new. Cell 2 begins at
    // 1.19 beats, before the end at 1.5; cell 3 begins at 1.78.
    block.setStreams (twoStreams (0.0f));
    block.setStreamCoverage (0, { { 0.0f, 1.5f } }); // cells of 16/27 beats: 0, 1 and 2
    EXPECT_EQ (block.updatesInWindow(), 3);
    EXPECT_EQ (block.tape (1)->pendingFlashes().size(), 3u);
    EXPECT_TRUE (block.updateRefreshTimer().isTimerRunning());

    block.setStreamCoverage (0, { { 0.0f, 1.5f } });
    EXPECT_EQ (block.updatesInWindow(), 3) << "the same ranges again add nothing";

    clock.advance (300);
    // The refresh empties the window and the timer then stops, so idle blocks don't keep ticking.
    gui_test::tickUntilStopped (block.updateRefreshTimer());
    EXPECT_EQ (block.updatesInWindow(), 0);
    EXPECT_FALSE (block.updateRefreshTimer().isTimerRunning());

    block.setStreamCoverage (5, { { 0.0f, 4.0f } });
    block.setStreamPlayhead (9, 0.5f);
    EXPECT_EQ (block.updatesInWindow(), 0) << "rows that do not exist are ignored";
}

TEST (CoverageBlock, ACellClickNamesTheRowsStoreStreamAndBeats)
{
    CoverageBlock block;
    block.setPalette (&vantrope());
    block.setStreams (twoStreams());
    std::vector<CellInspectHit> hits;
    block.onCellInspect = [&] (const CellInspectHit& hit) { hits.push_back (hit); };
    gui_test::TestWindow window (block, { 0, 0, 900, 360 });

    // Each click lands 2 px into its tape, inside the first cell. The block fills the window from
    // 0, 0, so tape positions serve as window positions.
    for (int index = 0; index < 3; ++index)
    {
        const auto* tape = block.tape (index);
        window.click ({ (float) tape->getX() + 2.0f, (float) tape->getY() + 11.0f });
    }
    ASSERT_EQ (hits.size(), 3u);
    EXPECT_EQ (hits[0].laneName, "You");
    EXPECT_EQ (hits[0].laneId, -1);
    EXPECT_EQ (hits[0].cellNumber, 1);
    EXPECT_FLOAT_EQ (hits[0].startBeat, 0.0f);
    EXPECT_FLOAT_EQ (hits[0].endBeat, 16.0f / 27.0f);
    EXPECT_EQ (hits[0].slot, 0);
    EXPECT_TRUE (juce::Range<int> (block.tape (0)->getX(), block.tape (0)->getX() + 25).contains (hits[0].anchorX)) << "over the first cell";
    EXPECT_EQ (hits[0].anchorY, block.tape (0)->getY() + 11);
    EXPECT_FALSE (hits[0].fromClip);

    // Equal colours, told apart by their store and stream.
    EXPECT_EQ (hits[1].laneId, hits[2].laneId);
    EXPECT_EQ (std::tuple (hits[1].slot, hits[1].stream, hits[1].kind), std::tuple (1, (std::uint16_t) 0, (std::uint8_t) 0));
    EXPECT_EQ (std::tuple (hits[2].slot, hits[2].stream, hits[2].kind), std::tuple (1, (std::uint16_t) 3, (std::uint8_t) 1));
    EXPECT_EQ (hits[2].laneName, "Jonas keys");
}

TEST (CoverageBlock, TheTextPresentationHidesTheTapesAndDrawsTheCharacterTape)
{
    CoverageBlock block;
    block.setPalette (&vantrope());
    block.setSize (900, 360);
    block.setStreams (twoStreams (1.0f));
    const auto& p = vantrope();
    // Counts pixels near the bright accent in the strip where the caption appears. The tolerance
    // of 40 lets blended glyph edges count. The tape view must leave the strip free of that
    // colour, or the later count would prove nothing.
    const auto accentInk = [&] (const juce::Image& image)
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        auto pixels = 0;
        for (int y = 62; y < 88; ++y)
            for (int x = 16; x < 200; ++x)
                pixels += gui_test::colourWithin (data.getPixelColour (x, y), p[tokens::colour::accentBright], 40) ? 1 : 0;
        return pixels;
    };
    EXPECT_EQ (accentInk (gui_test::render (block)), 0);

    block.setTextView (true);
    EXPECT_FALSE (block.tape (0)->isVisible());
    EXPECT_FALSE (block.beatRuler().isVisible());
    EXPECT_GT (accentInk (gui_test::render (block)), 20) << "the caption in the bright accent";
    block.setTextView (false);
    EXPECT_TRUE (block.tape (2)->isVisible());
}

TEST (ActiveBody, ForwardsSessionStateAndSwitchesViewsKeepingThePlaylist)
{
    shell::ActiveBody body;
    body.setPalette (&vantrope());
    body.setSize (900, 500);
    EXPECT_TRUE (body.playlist().isVisible());
    EXPECT_FALSE (body.coverage().isVisible());
    EXPECT_EQ (body.coverage().getBounds(), body.getLocalBounds());

    body.setStreams (twoStreams());
    EXPECT_EQ (body.coverage().streamRows().size(), 2u);
    body.setStreams ({});
    EXPECT_TRUE (body.isCapturing());
    EXPECT_TRUE (body.coverage().isCapturingMaster());
    // Capture is switched off on the child directly, so a second empty list that forwarded the
    // state again would turn it back on. It is the change from some streams to none that starts
    // capture.
    body.coverage().setCapturing (false);
    body.setStreams ({});
    EXPECT_FALSE (body.coverage().isCapturingMaster()) << "a second empty list does nothing";

    body.setWorkingAlone (false);
    EXPECT_FALSE (body.coverage().isWorkingAlone());
    EXPECT_FALSE (body.playlist().isWorkingAlone());

    shell::LaneSpec laneSpec;
    laneSpec.name = "You";
    body.playlist().setLanes ({ laneSpec });
    body.setSpanBeats (64.0f);
    EXPECT_FLOAT_EQ (body.playlist().timeline().length, 64.0f);
    EXPECT_FLOAT_EQ (body.coverage().spanBeats(), 64.0f);

    body.setCoverageView (true);
    EXPECT_TRUE (body.coverage().isVisible());
    EXPECT_TRUE (body.coverage().isTextView());
    EXPECT_FALSE (body.playlist().isVisible());
    body.playlist().setLanes ({ laneSpec, laneSpec });
    body.setCoverageView (false);
    EXPECT_TRUE (body.playlist().isVisible());
    EXPECT_FALSE (body.coverage().isTextView());
    EXPECT_EQ (body.playlist().laneCount(), 2) << "fed while hidden, current when shown";
}

TEST (CellInspect, PlacementTextsAndButtonRules)
{
    struct Place
    {
        juce::Point<int> anchor;
        int height;
        juce::Point<int> box;
    };
    // The box is 360 by 314. Its left edge is the anchor less 180, held between 16 and 960 - 360 -
    // 16 = 584; its top is 52 below the anchor. Where that doesn't fit it goes 52 above: 700 - 52
    // - 314 = 334. An anchor at 300 would give -66, so 16 is used.
    const Place places[] = {
        { { 100, 100 }, 800, { 16, 152 } },   // left of 196: at 16
        { { 500, 100 }, 800, { 320, 152 } },  // 180 left of the anchor
        { { 1000, 100 }, 800, { 584, 152 } }, // kept 16 px inside the right edge
        { { 500, 700 }, 800, { 320, 334 } },  // near the bottom: above the anchor
        { { 500, 300 }, 500, { 320, 16 } },   // above, but never higher than 16
    };
    for (const auto& place : places)
        EXPECT_EQ (CellInspect::boxPosition (place.anchor, 960, place.height), place.box) << place.anchor.toString();

    EXPECT_EQ (CellInspect::beatTimeText (21.0f), "0:10.50");
    EXPECT_EQ (CellInspect::beatTimeText (130.0f), "1:05.00");
    EXPECT_EQ (CellInspect::titleText ("Jonas", 6), utf8 ("Jonas \xc2\xb7 chunk #6"));
    EXPECT_EQ (CellInspect::subtitleText (21.0f, 25.0f), utf8 ("beats 21.0 \xe2\x86\x92 25.0 \xc2\xb7 0:10.50"));
    EXPECT_EQ (CellInspect::encodedText (take()), utf8 ("192 kbps Opus \xc2\xb7 1.5 KB"));
    EXPECT_EQ (CellInspect::spanText (take()), utf8 ("beats 21.00 \xe2\x86\x92 25.00 \xc2\xb7 200 frames"));
    EXPECT_EQ (CellInspect::encodedText ({}), "-");
    EXPECT_EQ (CellInspect::spanText ({}), "-");
    // The id is the upper 32 bits as eight hex digits, so a value that fits in the lower half
    // shows as zeros.
    EXPECT_EQ (CellInspect::Details::storedIdFor (0x3fa2c81d00e45b17ull), "3fa2c81d");
    EXPECT_EQ (CellInspect::Details::storedIdFor (0x1full), "00000000");

    CellInspect::Details problem;
    // Code 3 fills both texts and 0 clears them, so reused details don't keep an old message.
    problem.setPreviewProblem (3);
    EXPECT_EQ (problem.problemTitle, "No audio in this stream");
    EXPECT_EQ (problem.problemHint, "MIDI plays through a Track Receive, not the preview.");
    problem.setPreviewProblem (0);
    EXPECT_TRUE (problem.problemTitle.isEmpty() && problem.problemHint.isEmpty());

    struct Rule
    {
        CellInspect::Details details;
        bool restore, pin, play, reRequest;
        const char* playLabel;
        const char* pinLabel;
    };
    // A running preview must stay stoppable, so playing enables the button even when canPlay is
    // false.
    auto playing = take();
    playing.canPlay = false;
    playing.playing = true;
    playing.pinned = true;
    auto remote = CellInspect::Details {};
    remote.canReRequest = true;
    // Restore needs more than one take and Pin needs a take; Re-request follows its own flag.
    const Rule rules[] = {
        { take (1), false, true, true, false, "Play", "Pin this take" },
        { take (2), true, true, true, false, "Play", "Pin this take" },
        { playing, false, true, true, false, "Stop", "Unpin" },
        { remote, false, false, false, true, "Play", "Pin this take" },
    };
    for (const auto& rule : rules)
    {
        const auto states = CellInspect::buttonStates (rule.details);
        EXPECT_EQ (states.restore, rule.restore);
        EXPECT_EQ (states.pin, rule.pin);
        EXPECT_EQ (states.play, rule.play);
        EXPECT_EQ (states.reRequest, rule.reRequest);
        EXPECT_EQ (states.playLabel, rule.playLabel);
        EXPECT_EQ (states.pinLabel, rule.pinLabel);
    }
}

TEST (CellInspect, ButtonsReportAndClicksOutsideTheBoxClose)
{
    CellInspect inspector;
    inspector.setPalette (&vantrope());
    int closes = 0, restores = 0, reRequests = 0;
    std::vector<bool> pins, plays;
    inspector.onClose = [&] { ++closes; };
    inspector.onRestore = [&] { ++restores; };
    inspector.onReRequest = [&] { ++reRequests; };
    inspector.onPin = [&] (bool pin) { pins.push_back (pin); };
    inspector.onPlay = [&] (bool playing) { plays.push_back (playing); };
    gui_test::TestWindow window (inspector, { 0, 0, 960, 800 });
    inspector.setVisible (false); // the window showed it; the editor keeps it hidden until asked

    inspector.setDetails (take (2));
    EXPECT_FALSE (inspector.details().hasTake) << "details for a hidden inspector are dropped";

    // The anchor gives 320, 152 by the placement rule above. Buttons sit 16 px inside the box in
    // two columns of 160 with gaps of 8, so the second starts at 336 + 160 + 8 = 504.
    inspector.showFor ({ 500, 100 }, "Jonas", 2, 6, 21.0f, 25.0f, take (2));
    EXPECT_TRUE (inspector.isVisible());
    EXPECT_EQ (inspector.boxBounds(), juce::Rectangle<int> (320, 152, 360, 314));
    EXPECT_EQ (inspector.restoreButton.getBounds(), juce::Rectangle<int> (336, 386, 160, 28));
    EXPECT_EQ (inspector.playButton.getBounds(), juce::Rectangle<int> (504, 422, 160, 28));

    for (auto* button : { &inspector.restoreButton, &inspector.pinButton, &inspector.playButton, &inspector.reRequestButton })
        window.click (button->getBounds().getCentre().toFloat());
    EXPECT_EQ (restores, 1);
    // The flags differ in sense: onPin gets the state wanted, true to pin, while onPlay gets the
    // state at the click, false when nothing was playing and true under the Stop label.
    EXPECT_EQ (pins, std::vector<bool> { true });
    EXPECT_EQ (plays, std::vector<bool> { false });
    EXPECT_EQ (reRequests, 0) << "Re-request is off for a local take";

    auto playing = take (2);
    playing.playing = true;
    playing.pinned = true;
    inspector.setDetails (playing);
    EXPECT_EQ (inspector.playButton.getText(), "Stop");
    EXPECT_EQ (inspector.pinButton.getText(), "Unpin");
    window.click (inspector.playButton.getBounds().getCentre().toFloat());
    EXPECT_EQ (plays, (std::vector<bool> { false, true }));

    // The box covers x 320 to 680 and y 152 to 466, so this point is inside it and 100, 700 is
    // outside.
    window.click ({ 400.0f, 300.0f });
    EXPECT_EQ (closes, 0) << "inside the box, on no button";
    window.click ({ 100.0f, 700.0f });
    EXPECT_EQ (closes, 1);
    // Closing is only reported, and hiding is left to the callback's owner, so the close button
    // can still be clicked after the first report.
    window.click (inspector.closeButton.getBounds().getCentre().toFloat());
    EXPECT_EQ (closes, 2);
}
