/*
 * Checks the playlist as a whole: the rules for sizes, texts and time arithmetic as plain
 * functions, then the view that stacks lanes under a ruler and shares one timeline among them. The
 * view tests feed lane specs and per-lane data in, send clicks and wheel turns through a test
 * window, and read back the timeline, the lanes, the playhead and the clip toolbar. A list of
 * lanes is compared by its signature, which decides between updating the lanes in place and
 * rebuilding them. Stored data is handed to rebuilt lanes by key, and scrolling by hand turns
 * follow off, so the order of steps within a test matters.
 */
#include "Utf8Text.h"
#include "GuiFixture.h"
#include "PixelMatch.h"
#include "PlaylistFixtures.h"
#include "RepaintRecorder.h"

#include <base/DiagnosticsLog.h>
#include <processor/LaneId.h>
#include <ui/panels/playlist/PlaylistRules.h>
#include <ui/panels/playlist/PlaylistView.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using namespace playlist_test;
using shell::PlaylistView;

namespace
{
using gui_test::vantrope;

using test_text::utf8;

// Spreads the lanes over six peers and then over streams, so keys stay distinct: index 7 becomes
// peer 1, stream 1. Up to six lanes have stream 0 and use the plain peer number as their key.
juce::Array<shell::LaneSpec> peers (int count)
{
    juce::Array<shell::LaneSpec> laneSpecs;
    for (int i = 0; i < count; ++i)
        laneSpecs.add (makeLaneSpec ((std::uint32_t) (i % 6), (std::uint16_t) (i / 6), 0, "Lane"));
    return laneSpecs;
}

// Reads the log file anew on each call and counts the lines holding the text. A caller that wants
// to know what one step logged takes the count before and after it.
int logLinesWith (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (diagnosticsLogFile().loadFileAsString());
    auto count = 0;
    for (const auto& line : lines)
        count += line.contains (text) ? 1 : 0;
    return count;
}

/** A 1056 px wide view (248 px headers, 808 px of timeline) whose viewport is 400 px high. */
struct ViewRig
{
    // The height is 34 px of ruler strip plus 400 px of lanes; lane positions in the tests below
    // are built on that 34.
    explicit ViewRig (int width = 1056, int height = 434)
    {
        view.setPalette (&vantrope());
        window = std::make_unique<gui_test::TestWindow> (view, juce::Rectangle<int> (0, 0, width, height));
        view.onLanesRebuilt = [this] { ++rebuilds; };
    }

    // Follows the view's scroll position and zoom, so a result goes stale once either changes. The
    // 248 holds as long as the header is not compact.
    float xOf (float beat) const { return 248.0f + view.timeline().beatToX (beat); }

    PlaylistView view;
    std::unique_ptr<gui_test::TestWindow> window;
    int rebuilds = 0;
};
} // namespace

TEST (PlaylistRules, LayoutTextsAndTimeArithmetic)
{
    // The viewport is shared out evenly and kept between 52 and 96 px: 400 / 5 = 80 fits, 400 / 2
    // = 200 is cut to 96, and 400 / 10 = 40 is raised to 52. No lanes gives 96 and no division by
    // zero.
    for (const auto& [count, viewport, height] : std::vector<std::tuple<int, int, int>> { { 0, 400, 96 }, { 2, 400, 96 }, { 5, 400, 80 }, { 10, 400, 52 }, { 30, 400, 52 } })
        EXPECT_EQ (shell::playlistLaneHeight (viewport, count), height) << count << " lanes";

    // A view narrower than 700 px gets the narrow header even when compact is off; compact gives
    // it at any width tried here.
    EXPECT_EQ (shell::playlistHeaderWidth (false, 700), 248);
    EXPECT_EQ (shell::playlistHeaderWidth (false, 699), 156);
    EXPECT_EQ (shell::playlistHeaderWidth (true, 1400), 156);

    const char* readouts[] = { "25%", "50%", "100%", "200%" };
    // Bars between labels. A 4-beat bar is 8, 16, 32 and 64 px wide at the four zooms, so these
    // steps put the labels 64 px apart at each of them.
    const int steps[] = { 8, 4, 2, 1 };
    for (int zoom = 0; zoom < 4; ++zoom)
    {
        EXPECT_EQ (shell::zoomReadoutText (zoom), readouts[zoom]);
        EXPECT_EQ (shell::rulerLabelStep (shell::TimelineView::pixelsPerBeatAt (zoom)), steps[zoom]) << "bars 1, 9, 17 at zoom 0; every bar at zoom 3";
    }

    EXPECT_EQ (shell::emptyPlaylistText (1, true), utf8 ("Loading this session's cached audio\xe2\x80\xa6"));
    EXPECT_TRUE (shell::emptyPlaylistText (2, false).startsWith ("This session's cached audio could not be read."));
    EXPECT_EQ (shell::emptyPlaylistText (0, true), utf8 ("Working alone \xc2\xb7 start a session to capture"));
    EXPECT_EQ (shell::emptyPlaylistText (3, false), "Press play in your DAW. Your audio appears here as it syncs.");

    // Zooming in around x = 200 keeps beat 25 there: 25 - 200 / 16.
    shell::TimelineView timeline;
    timeline.length = 256.0f;
    EXPECT_FLOAT_EQ (shell::zoomedFirstBeat (timeline, 3, 200.0f, 800.0f), 12.5f);
    // Beat 25 at x 200 would need the view to start at 25 - 200 / 4 = -25, so it is held at 0.
    EXPECT_FLOAT_EQ (shell::zoomedFirstBeat (timeline, 1, 200.0f, 800.0f), 0.0f) << "never before beat 0";
    // 800 px at 4 px per beat show 200 beats, so the last possible start is 256 - 200 = 56.
    // Keeping beat 150 at x 0 would run past the end.
    timeline.firstBeat = 150.0f;
    EXPECT_FLOAT_EQ (shell::zoomedFirstBeat (timeline, 1, 0.0f, 800.0f), 56.0f) << "zooming out near the end stops at the last first beat";

    timeline.firstBeat = -3.0f;
    timeline.clampFirstBeat (800.0f);
    EXPECT_FLOAT_EQ (timeline.firstBeat, 0.0f);
    // At the default 8 px per beat, 800 px show 100 beats, which makes 156 the last start of a
    // 256-beat timeline.
    timeline.firstBeat = 300.0f;
    timeline.clampFirstBeat (800.0f);
    EXPECT_FLOAT_EQ (timeline.firstBeat, 156.0f);

    // The toolbar: centred 5 px above the clip, kept right of the headers and inside the view.
    EXPECT_EQ (shell::clipToolbarBounds ({ 500, 100, 60, 51 }, 300, 248, 1056), juce::Rectangle<int> (380, 69, 300, 26));
    // Centred on the clip it would start at 280 - 150 = 130, over the headers; it is moved to 2 px
    // right of them. The clip near the right edge gets the same 2 px margin: 1056 - 300 - 2 = 754.
    EXPECT_EQ (shell::clipToolbarBounds ({ 260, 100, 40, 51 }, 300, 248, 1056).getX(), 250);
    EXPECT_EQ (shell::clipToolbarBounds ({ 1040, 100, 40, 51 }, 300, 248, 1056).getX(), 754);
    // 5 px above the clip would be 20 - 5 - 26 = -11, so it stops at the view's top.
    EXPECT_EQ (shell::clipToolbarBounds ({ 500, 20, 60, 51 }, 300, 248, 1056).getY(), 0);

    // A 4-beat range at zoom 0 flashes 8 px wide, 2 px inside the row; a sliver is at least 4 px.
    timeline = {};
    timeline.zoom = 0;
    // x is 248 + 8 beats * 2 px = 264. The row's 52 px lose 2 at the top and 2 at the bottom.
    EXPECT_EQ (shell::revealFlashBounds (timeline, 248, { 0, 100, 1000, 52 }, 8.0f, 12.0f), juce::Rectangle<int> (264, 102, 8, 48));
    EXPECT_EQ (shell::revealFlashBounds (timeline, 248, { 0, 100, 1000, 52 }, 8.0f, 8.1f).getWidth(), 4);
    EXPECT_TRUE (shell::revealFlashBounds (timeline, 248, { 0, 100, 1000, 52 }, -20.0f, -10.0f).isEmpty()) << "left of the timeline";
}

TEST (PlaylistRules, LaneKeysAndSignatures)
{
    // A lane with a stream gets a key made of peer, stream and kind, here 263151. The 1000 added
    // to it keeps such keys clear of the small peer numbers that lanes without a stream use.
    EXPECT_EQ (shell::laneKeyOf (makeLaneSpec (2, 3, 1)), ((2 << 16) + 3) * 2 + 1000 + 1);
    EXPECT_EQ (shell::laneKeyOf (makeLaneSpec (2, 3, 0)), ((2 << 16) + 3) * 2 + 1000);
    EXPECT_EQ (shell::laneKeyOf (makeLaneSpec (2)), 2);
    EXPECT_EQ (shell::laneKeyOf (makeLaneSpec (2, 3, 1)), laneId (2, 3, 1)) << "the engine's lane id";

    auto a = makeLaneSpec (2, 3, 1, "Ilse");
    a.colourIndex = 4;
    a.offline = true;
    // Peer, stream, kind and name, then the colour after # and ~off for an offline lane, closed by
    // a bar. Whatever appears here forces a rebuild when it changes.
    EXPECT_EQ (shell::laneSignature ({ makeLaneSpec (0, 0, 0, "You"), a }), "0:0:0:You#0|2:3:1:Ilse#4~off|");
    EXPECT_EQ (shell::laneSignature ({}), "");
    // Differs from a in just the fields that may change without a rebuild; a field added to the
    // signature by mistake would make the two strings differ.
    auto b = a;
    b.gain = 0.1f;
    b.mute = b.solo = true;
    b.captureState = 2;
    b.subtitle = "other";
    b.nameOverride = "Ilse (2)";
    EXPECT_EQ (shell::laneSignature ({ a }), shell::laneSignature ({ b })) << "gain, mute, solo, capture and texts are not identity";
}

// Sends the same three lanes three times: new, with another gain and mute, and with another
// colour. The middle call must keep the lane objects; the last replaces them and has to carry
// selection and waveforms over.
TEST (PlaylistView, AGainOnlyUpdateKeepsTheLanesAndAColourChangeRebuildsKeepingTheSelection)
{
    ViewRig rig;
    auto laneSpecs = peers (3);
    rig.view.setLanes (laneSpecs);
    ASSERT_EQ (rig.view.laneCount(), 3);
    EXPECT_EQ (rig.rebuilds, 1);
    // Kept to tell an update from a rebuild by comparing addresses. It is valid until the colour
    // change below; after that the lane is fetched again by index.
    auto* first = rig.view.lane (1);

    PeaksBuilder builder (1);
    rig.view.setLaneWaveform (1, builder.take (0, 2).take (12, 2).build());
    // The view asks this callback what the toolbar may offer for the selected clip.
    rig.view.clipToolbarState = [] (const PlaylistView::SelectedClipInfo& info)
    {
        shell::ClipToolbar::State state;
        state.canDelete = info.valid;
        return state;
    };
    // 34 px of strip, 96 px of the first lane, then 40 px into the second. Beat 13 lies in the
    // second take, which runs from beat 12 to 20, hence clip index 1.
    rig.window->click ({ rig.xOf (13.0f), 34.0f + 96.0f + 40.0f });
    ASSERT_EQ (rig.view.lane (1)->selectedClip(), 1);
    EXPECT_TRUE (rig.view.clipToolbar().isVisible());

    const auto setLanesLines = logLinesWith ("LANES: view setLanes");
    laneSpecs.getReference (1).gain = 0.25f;
    laneSpecs.getReference (1).mute = true;
    rig.view.setLanes (laneSpecs);
    EXPECT_EQ (rig.view.lane (1), first) << "no rebuild";
    EXPECT_EQ (rig.rebuilds, 1);
    EXPECT_FLOAT_EQ (first->gainSlider().getGain(), 0.25f);
    EXPECT_TRUE (first->getSpec().mute);
    EXPECT_EQ (logLinesWith ("LANES: view setLanes"), setLanesLines) << "an unchanged list is not logged again";

    // Colour is part of the signature, unlike gain and mute, so this one field makes the view
    // build its lanes anew.
    laneSpecs.getReference (0).colourIndex = 7;
    rig.view.setLanes (laneSpecs);
    EXPECT_EQ (rig.rebuilds, 2);
    EXPECT_EQ (logLinesWith ("LANES: view setLanes"), setLanesLines + 1);
    ASSERT_EQ (rig.view.laneCount(), 3);
    EXPECT_EQ (rig.view.lane (1)->selectedClip(), 1) << "the selection survives the rebuild";
    EXPECT_EQ (rig.view.selectedClipInfo().chunks.front(), builder.keyAt (12));
    EXPECT_NE (rig.view.lane (1)->peaks(), nullptr) << "stored waveforms are handed to the new lanes";
    EXPECT_TRUE (rig.view.clipToolbar().isVisible());
    EXPECT_EQ (logLinesWith ("sig=0:0:0:Lane#7|1:0:0:Lane#1|2:0:0:Lane#2|"), 1);
}

TEST (PlaylistView, TenLanesShareFourHundredPixelsAtTheMinimumHeightAndDataIsPruned)
{
    ViewRig rig;
    rig.view.setLanes (peers (10));
    auto& viewport = rig.view.lanesViewport();
    EXPECT_EQ (viewport.getHeight(), 400);
    // Ten lanes need 520 px in a 400 px viewport, so a vertical scroll bar appears and takes 8 px
    // off their width.
    EXPECT_EQ (rig.view.lane (9)->getBounds(), juce::Rectangle<int> (0, 9 * 52, 1056 - 8, 52));
    EXPECT_EQ (viewport.getViewedComponent()->getHeight(), 520);
    EXPECT_EQ (rig.view.lane (3)->rowIndex(), 3);

    rig.view.setLanes (peers (2));
    EXPECT_EQ (rig.view.lane (1)->getHeight(), 96);
    EXPECT_EQ (rig.view.lane (1)->getWidth(), 1056) << "no vertical scroll bar";

    // Per-peer data reaches every lane of the peer; per-key data only its lane; both are dropped
    // with the lanes and not handed back when they return.
    auto laneSpecs = peers (2);
    // A second lane for peer 1, on stream 4, so that data set per peer and data set per key reach
    // different lanes.
    laneSpecs.add (makeLaneSpec (1, 4, 1));
    rig.view.setLanes (laneSpecs);
    // The 1 is a peer number here, while the waveform, count and ranges below are addressed by
    // lane id.
    rig.view.setLaneOffset (1, 1.5);
    EXPECT_DOUBLE_EQ (rig.view.lane (1)->laneOffset(), 1.5);
    EXPECT_DOUBLE_EQ (rig.view.lane (2)->laneOffset(), 1.5) << "all streams of peer 1";
    EXPECT_DOUBLE_EQ (rig.view.lane (0)->laneOffset(), 0.0);
    rig.view.setLaneWaveform (laneId (1, 4, 1), PeaksBuilder (1, 4, 1).take (0, 1).build());
    rig.view.setLaneRemovedCount (laneId (1, 4, 1), 2);
    rig.view.setLaneReceivingRanges (laneId (1, 4, 1), { { 1.0f, 2.0f } });
    EXPECT_EQ (rig.view.lane (2)->hiddenCount(), 2);
    EXPECT_EQ (rig.view.lane (1)->hiddenCount(), 0);
    rig.view.setLaneWaveform (laneId (1, 4, 1), nullptr);
    EXPECT_NE (rig.view.lane (2)->peaks(), nullptr) << "an empty pointer is ignored";

    // Taking the stream lane out and putting it back tells pruning from mere hiding: data kept for
    // its key would show up again on the second call.
    rig.view.setLanes (peers (2));
    rig.view.setLanes (laneSpecs);
    EXPECT_EQ (rig.view.lane (2)->peaks(), nullptr);
    EXPECT_EQ (rig.view.lane (2)->hiddenCount(), 0);
    EXPECT_TRUE (rig.view.lane (2)->receivingRanges().empty());
    EXPECT_DOUBLE_EQ (rig.view.lane (1)->laneOffset(), 1.5) << "peer 1 stayed, so its offset did";
}

TEST (PlaylistView, WheelZoomsScrollsLanesOrTheTimelineByModifier)
{
    ViewRig rig;
    // Long enough for the timeline to scroll at each zoom used here; otherwise the start would be
    // held at 0.
    rig.view.setTimelineLength (512.0f);
    rig.view.setLanes (peers (2));
    const juce::Point<float> overLanes { 600.0f, 100.0f };

    rig.window->wheel (overLanes, 1.0f);
    EXPECT_EQ (rig.view.timeline().zoom, 3) << "every lane fits: the wheel zooms in";
    rig.window->wheel (overLanes, -1.0f, 0.0f, juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ (rig.view.timeline().zoom, 2) << "Ctrl zooms";

    // Shift scrolls a quarter of the visible span per unit, toward earlier beats for a positive delta.
    const auto visible = 808.0f / 8.0f;
    // -2 units times a quarter of the 101 visible beats moves the start to 50.5. The next unit,
    // the other way, takes it back to 25.25.
    rig.window->wheel (overLanes, -2.0f, 0.0f, juce::ModifierKeys::shiftModifier);
    EXPECT_FLOAT_EQ (rig.view.timeline().firstBeat, visible * 0.5f);
    EXPECT_FALSE (rig.view.isFollowing());
    rig.window->wheel (overLanes, 1.0f, 0.0f, juce::ModifierKeys::shiftModifier);
    EXPECT_FLOAT_EQ (rig.view.timeline().firstBeat, visible * 0.25f);
    rig.window->wheel (overLanes, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (rig.view.timeline().firstBeat, 0.0f) << "a horizontal wheel scrolls too, never before beat 0";

    // With ten lanes the content is 120 px taller than the viewport, so the plain wheel now
    // scrolls lanes where it zoomed before; 120 is also the lowest scroll position.
    rig.view.setLanes (peers (10));
    rig.view.lanesViewport().setViewPosition (0, 120);
    rig.window->wheel (overLanes, 0.5f);
    EXPECT_EQ (rig.view.lanesViewport().getViewPositionY(), 42) << "78 px up: 0.5 x 3 x 52";
    // A full unit is 3 * 52 = 156 px, more than the 42 left, so the position stops at 0.
    rig.window->wheel (overLanes, 1.0f);
    EXPECT_EQ (rig.view.lanesViewport().getViewPositionY(), 0);
    EXPECT_EQ (rig.view.timeline().zoom, 2) << "scrolling lanes does not zoom";
}

// Covers follow mode first, then the view left alone after scrolling by hand, then the throttled
// drawing with reduced motion.
TEST (PlaylistView, FollowJumpsAtTheEdgeAndReducedMotionThrottlesThePlayhead)
{
    ViewRig rig;
    rig.view.setTimelineLength (1024.0f);
    rig.view.setLanes (peers (2));
    const auto visible = 808.0f / 8.0f;

    rig.view.setPlayhead (50.0f, true);
    EXPECT_FLOAT_EQ (rig.view.playhead().x, rig.xOf (50.0f));
    // The view shows beats 0 to 101, so 102 is just past the edge. The start jumps to 102 - 15.15
    // = 86.85, which leaves most of the width ahead of the playhead.
    rig.view.setPlayhead (102.0f, true);
    EXPECT_FLOAT_EQ (rig.view.timeline().firstBeat, 102.0f - visible * 0.15f) << "the playhead lands at 15 % of the width";
    EXPECT_NEAR (rig.view.playhead().x, 248.0f + 808.0f * 0.15f, 0.01f);

    // Scrolling by hand turns follow off, so the playhead at 400 below can leave the view without
    // pulling it along.
    rig.window->wheel ({ 600.0f, 100.0f }, 1.0f, 0.0f, juce::ModifierKeys::shiftModifier);
    ASSERT_FALSE (rig.view.isFollowing());
    const auto first = rig.view.timeline().firstBeat;
    rig.view.setPlayhead (400.0f, true);
    EXPECT_FLOAT_EQ (rig.view.timeline().firstBeat, first) << "without follow the view stays";
    EXPECT_FLOAT_EQ (rig.view.playhead().x, -1.0f) << "and the line leaves it";

    // Reduce motion: within 500 ms only a jump of 4 beats or more is drawn.
    gui_test::HeldUiClock clock;
    rig.view.setReduceMotion (true);
    rig.view.lanesViewport().setViewPosition (0, 0);
    // 100 units would scroll far past the beginning; the start is held at beat 0, which puts beats
    // 10 to 15.5 in view.
    rig.window->wheel ({ 600.0f, 100.0f }, 0.0f, 100.0f); // back to the start, not following
    rig.view.setPlayhead (10.0f, false);
    const auto drawnAt10 = rig.view.playhead().x;
    EXPECT_FLOAT_EQ (drawnAt10, rig.xOf (10.0f));
    clock.advance (100);
    rig.view.setPlayhead (10.5f, false);
    clock.advance (100);
    rig.view.setPlayhead (11.0f, false);
    // 200 ms and one beat after the last drawing, neither limit is met, so the line stays at beat
    // 10.
    EXPECT_FLOAT_EQ (rig.view.playhead().x, drawnAt10);
    // 15.0 is 5 beats from the last drawn place and 4 from the last position set, so it counts as
    // a jump without any time passing.
    rig.view.setPlayhead (15.0f, false);
    EXPECT_FLOAT_EQ (rig.view.playhead().x, rig.xOf (15.0f)) << "a jump of 4 beats draws at once";
    clock.advance (500);
    rig.view.setPlayhead (15.5f, false);
    EXPECT_FLOAT_EQ (rig.view.playhead().x, rig.xOf (15.5f)) << "500 ms later a small move draws";
}

TEST (PlaylistView, APlayheadMoveRepaintsTwoThirteenPixelStrips)
{
    ViewRig rig;
    rig.view.setLanes (peers (6));
    // Gives the line an old place before the recorder is attached, so the next move has one strip
    // to clear and one to draw.
    rig.view.setPlayhead (4.0f, false);
    auto& recorder = gui_test::RepaintRecorder::attachTo (rig.view);

    rig.view.setPlayhead (8.0f, false);
    ASSERT_EQ (recorder.recorded().size(), 2u);
    for (const auto& strip : recorder.recorded())
        EXPECT_EQ (strip.getWidth(), 13);
    // The strip reaches 6 px to either side of the line's column: 280 - 6 = 274, and 6 + 1 + 6 =
    // 13.
    EXPECT_EQ (recorder.recorded()[0].getX(), (int) rig.xOf (4.0f) - 6);
    // The strips start at 274 and 306 and do not overlap, so the covered area is exactly two of
    // them over the full height.
    EXPECT_EQ (recorder.coveredPixels(), 2LL * 13 * rig.view.getHeight());

    recorder.clear();
    // 0.02 beat at 8 px per beat is 0.16 px.
    rig.view.setPlayhead (8.02f, false);
    EXPECT_TRUE (recorder.recorded().empty()) << "moves under 0.25 px are skipped";
    // JUCE deletes the cached image it replaces here, so the recorder must not be used after this
    // line.
    rig.view.setCachedComponentImage (nullptr);
}

TEST (PlaylistView, MarksHitWithinSevenPixelsElseTheRulerDrags)
{
    ViewRig rig;
    rig.view.setTimelineLength (512.0f);
    rig.view.setLanes (peers (2));
    // The mark with id 42 sits at bar 10 counted from 0, which is beat 40 at 4 beats per bar; the
    // clicks below are placed around it.
    rig.view.setRulerMarks ({ { 41, 3, 0 }, { 42, 10, -1 } });
    std::vector<std::uint64_t> clicked;
    rig.view.onMarkerClicked = [&] (std::uint64_t id) { clicked.push_back (id); };

    const auto mark = rig.xOf (40.0f);
    rig.window->click ({ mark - 5.0f, 10.0f });
    EXPECT_EQ (clicked, std::vector<std::uint64_t> { 42 });

    // A press with the button held and another point is a drag. Pulling the ruler 80 px left
    // brings later beats into view, 10 of them.
    rig.window->press ({ mark - 8.0f, 10.0f });
    rig.window->press ({ mark - 88.0f, 10.0f });
    rig.window->release ({ mark - 88.0f, 10.0f });
    EXPECT_EQ (clicked.size(), 1u) << "8 px away starts a ruler drag instead";
    EXPECT_FLOAT_EQ (rig.view.timeline().firstBeat, 10.0f) << "80 px at 8 px per beat";
    EXPECT_FALSE (rig.view.isFollowing());

    rig.window->click ({ 161.0f, 17.0f });
    EXPECT_EQ (rig.view.timeline().zoom, 1) << "the zoom-out button";
    rig.window->click ({ 20.0f, 17.0f });
    EXPECT_TRUE (rig.view.isCompact());
    EXPECT_EQ (rig.view.headerWidth(), 156);
    EXPECT_EQ (rig.view.lane (0)->headerWidth(), 156);
    // The compact header has its own button positions, so zooming in is clicked at x 135, inside
    // the 156 px.
    rig.window->click ({ 135.0f, 17.0f });
    EXPECT_EQ (rig.view.timeline().zoom, 2) << "the compact zoom-in button";
}

TEST (PlaylistView, TheToolbarFloatsOverTheSelectedClipAndHidesWhileDragging)
{
    ViewRig rig;
    rig.view.setLanes (peers (3));
    PeaksBuilder builder (2);
    rig.view.setLaneWaveform (2, builder.take (40, 2).build());
    std::vector<bool> pins;
    int deletes = 0;
    rig.view.clipToolbarState = [] (const PlaylistView::SelectedClipInfo&)
    {
        shell::ClipToolbar::State state;
        state.canPin = state.canDelete = true;
        state.pinned = true;
        return state;
    };
    rig.view.onTogglePin = [&] (const PlaylistView::SelectedClipInfo& info, bool pin)
    {
        EXPECT_TRUE (info.valid);
        pins.push_back (pin);
    };
    rig.view.onDeleteClip = [&] (const PlaylistView::SelectedClipInfo&) { ++deletes; };

    // The top of the third lane: the 34 px strip and two lanes of 96 px.
    const auto laneTop = 34 + 2 * 96;
    rig.window->click ({ rig.xOf (42.0f), (float) laneTop + 40.0f });
    auto& toolbar = rig.view.clipToolbar();
    ASSERT_TRUE (toolbar.isVisible());
    const auto clip = rig.view.selectedClipInfo().bounds;
    // The clip's bounds are relative to its lane, so they are moved down by the lane's top before
    // the toolbar rule, which works in view coordinates, is applied.
    const auto expected = shell::clipToolbarBounds (clip.translated (0, laneTop), toolbar.preferredWidth(), 248, 1056);
    EXPECT_EQ (toolbar.getBounds(), expected);
    // The clip starts 7 px below the lane's top, and the toolbar needs its own 26 px plus a 5 px
    // gap above it.
    EXPECT_EQ (toolbar.getY(), laneTop + 7 - 31);

    // The centre of the third button: a 1 px border, two buttons each followed by a 1 px gap, then
    // half the third. 13 is half the toolbar's height.
    const auto pinButton = toolbar.getBounds().getPosition().toFloat() + juce::Point<float> (
                               (float) (1 + toolbar.buttons()[0].width + 1 + toolbar.buttons()[1].width + 1 + toolbar.buttons()[2].width / 2), 13.0f);
    rig.window->click (pinButton);
    EXPECT_EQ (pins, std::vector<bool> { false }) << "pinned: the button unpins";

    rig.window->press ({ rig.xOf (42.0f), (float) laneTop + 40.0f });
    // 24 px is exactly 3 beats, so snapping to whole beats changes nothing and the toolbar can be
    // expected 24 px further right.
    rig.window->press ({ rig.xOf (42.0f) + 24.0f, (float) laneTop + 40.0f });
    EXPECT_FALSE (toolbar.isVisible()) << "hidden while dragging";
    rig.window->release ({ rig.xOf (42.0f) + 24.0f, (float) laneTop + 40.0f });
    ASSERT_TRUE (toolbar.isVisible());
    EXPECT_EQ (toolbar.getX(), expected.getX() + 24) << "back over the clip's new place";

    rig.window->click ({ 700.0f, 20.0f });
    EXPECT_FALSE (toolbar.isVisible()) << "a press on the ruler clears the selection";
    EXPECT_EQ (rig.view.lane (2)->selectedClip(), -1);
    // None of the clicks above, the one on the pin button included, may reach the delete button.
    EXPECT_EQ (deletes, 0);
}

TEST (PlaylistView, EmptyStatesLengthAndReveal)
{
    ViewRig rig;
    const auto& p = vantrope();
    // Leaves out the strip, the first lane and 24 px at either side, so text in lane headers or on
    // the ruler cannot be mistaken for the invitation.
    const auto textArea = juce::Rectangle<int> (248 + 24, 34 + 96 + 4, 808 - 48, 300); // below a first lane
    // Looks for a pixel close to the muted text colour and stops at the first. Every second row is
    // enough to meet a line of text.
    const auto inkIn = [&] (const juce::Image& image)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        for (int y = textArea.getY(); y < textArea.getBottom(); y += 2)
            for (int x = textArea.getX(); x < textArea.getRight(); ++x)
                if (gui_test::colourWithin (pixels.getPixelColour (x, y), p[tokens::colour::textMuted], 30))
                    return true;
        return false;
    };
    EXPECT_TRUE (inkIn (gui_test::render (rig.view))) << "no lanes: the invitation";
    rig.view.setLanes (peers (1));
    // Peaks that exist but hold no takes; a null pointer would be ignored and would not test this.
    rig.view.setLaneWaveform (0, std::make_shared<const engine::WaveformPeakCache::LanePeaks>());
    EXPECT_TRUE (inkIn (gui_test::render (rig.view))) << "one lane without material still shows it";
    rig.view.setLaneWaveform (0, PeaksBuilder (0).silent (0, 4).build());
    EXPECT_FALSE (inkIn (gui_test::render (rig.view))) << "silence is material";

    // A length of 10 beats is raised to 16. The next call differs by 0.0005 beat, which is too
    // little to count as a change.
    rig.view.setTimelineLength (10.0f);
    EXPECT_FLOAT_EQ (rig.view.timeline().length, 16.0f);
    rig.view.setTimelineLength (16.0005f);
    EXPECT_FLOAT_EQ (rig.view.timeline().length, 16.0f);
    EXPECT_FALSE (rig.view.timeScrollBar().isVisible()) << "the whole timeline fits";
    EXPECT_TRUE (rig.view.isFollowing());
    // 400 beats at 8 px are 3200 px against 808 px of timeline, so the time scroll bar appears.
    rig.view.setTimelineLength (400.0f);
    EXPECT_TRUE (rig.view.timeScrollBar().isVisible());

    rig.view.setLanes (peers (3));
    rig.view.revealRange (2, 40.0f, 44.0f);
    EXPECT_FLOAT_EQ (rig.view.timeline().firstBeat, 0.0f) << "already in view";
    ASSERT_NE (rig.view.revealFlash(), nullptr);
    EXPECT_TRUE (rig.view.revealFlash()->isVisible());
    // Beat 40 is at 248 + 320 = 568 and 4 beats are 32 px. The third lane starts at 226, and the
    // flash keeps 2 px clear of its top and bottom.
    EXPECT_EQ (rig.view.revealFlash()->getBounds(), juce::Rectangle<int> (568, 34 + 2 * 96 + 2, 32, 92));
    EXPECT_EQ (rig.view.revealFlash()->colour, p.lane (2));
    rig.view.revealRange (2, 300.0f, 304.0f);
    EXPECT_NEAR (rig.view.timeline().firstBeat, 300.0f - 0.15f * 101.0f, 1e-3f) << "the range lands at 15 % of the width";
    // Runs the flash's timer to its end without waiting for real time.
    gui_test::tickUntilStopped (*rig.view.revealFlash());
    EXPECT_FALSE (rig.view.revealFlash()->isVisible()) << "the flash ends with its timer";

    // Beats 0 to 4 are out of view at this point. 15 % of the width before beat 0 would be
    // negative, so the start is held at 0.
    rig.view.revealRange (99, 0.0f, 4.0f);
    EXPECT_FLOAT_EQ (rig.view.timeline().firstBeat, 0.0f) << "an unknown lane only scrolls";
}
