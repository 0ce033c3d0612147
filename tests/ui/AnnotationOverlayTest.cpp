/*
 * Covers freehand strokes drawn over the playlist's lanes: the list that stores them under three
 * limits, and the overlay that draws, erases and clears them. Strokes enter the list in two ways,
 * from pointer input as author 0 and from records passed to applyStrokeEdit, and are told apart by
 * author and id together. The rig supplies lane geometry and stroke ids as callbacks and logs what
 * the overlay reports, so a test can compare the reports with the stored list.
 */
#include "GuiFixture.h"

#include <ui/panels/playlist/AnnotationOverlay.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <set>

using namespace gantrook::rewrite;
using shell::AnnotationOverlay;
using Msg = engine::WireProtocol::AnnotationMsg;

namespace
{
using gui_test::vantrope;

// Points are 0.01 beat apart, so a stroke of two starting at beat 64 spans 64 to 64.01. They sit
// at half the lane's height, 50 px down on a 100 px lane.
std::vector<shell::AnnotationPoint> pointsAt (int count, float beat = 4.0f, std::uint32_t lanePeer = 0)
{
    std::vector<shell::AnnotationPoint> points ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        points[(size_t) i].beat = beat + (float) i * 0.01f;
        points[(size_t) i].lanePeer = lanePeer;
        points[(size_t) i].y = 0.5f;
    }
    return points;
}

Msg record (std::uint8_t action, std::uint32_t id, std::vector<shell::AnnotationPoint> points = {})
{
    Msg message;
    message.action = action;
    message.strokeId = id;
    message.points = std::move (points);
    return message;
}

/** An overlay 800 x 328 over three 100 px lanes (peers 0, 1, 2), 248 px inset, 8 px per beat. */
struct OverlayRig
{
    // The callbacks capture this, so the rig has to stay at the address where it was built. Keys
    // and indexes convert both ways for lanes 0 to 2; outside that range the bounds are empty, and
    // the index lookup answers -1, which marks a lane that is not shown.
    OverlayRig()
    {
        overlay.setTimeline (&timeline);
        overlay.setLeftInset (248);
        overlay.laneCount = [] { return 3; };
        overlay.laneBounds = [] (int i) { return juce::isPositiveAndBelow (i, 3) ? juce::Rectangle<int> (0, i * 100, 800, 100) : juce::Rectangle<int>(); };
        overlay.laneKeyAt = [] (int i) { return juce::isPositiveAndBelow (i, 3) ? AnnotationOverlay::LaneKey { i, 0, 0 } : AnnotationOverlay::LaneKey {}; };
        overlay.laneIndexOf = [] (AnnotationOverlay::LaneKey key) { return key.sub == 0 && key.kind == 0 && juce::isPositiveAndBelow (key.peer, 3) ? key.peer : -1; };
        overlay.nextStrokeId = [this] { return nextId++; };
        overlay.onStrokeFinished = [this] (unsigned id, const std::vector<shell::AnnotationPoint>& points) { finished.push_back ({ id, points.size() }); };
        overlay.onStrokeErased = [this] (unsigned id) { erased.push_back (id); };
        overlay.onClearRequested = [this] { ++clears; };
        overlay.setPalette (&vantrope());
        window = std::make_unique<gui_test::TestWindow> (overlay, juce::Rectangle<int> (0, 0, 800, 328));
        overlay.setActive (true);
    }

    /** Draws a horizontal own stroke on a lane from one beat to another. */
    void draw (int lane, float fromBeat, float toBeat, float y = 50.0f)
    {
        const auto x0 = 248.0f + fromBeat * 8.0f;
        const auto x1 = 248.0f + toBeat * 8.0f;
        const auto top = (float) lane * 100.0f + y;
        // Repeated presses without a release act as a drag. Steps of 4 px exceed the 3 px minimum
        // between kept points, so no step is dropped; beats 2 to 6 run from x 264 to 296.
        window->press ({ x0, top });
        for (auto x = x0 + 4.0f; x <= x1; x += 4.0f)
            window->press ({ x, top });
        window->release ({ x1, top });
    }

    // Members are destroyed in reverse order: the window goes before the overlay it shows, and the
    // overlay before the timeline whose address it was given.
    shell::TimelineView timeline;
    AnnotationOverlay overlay;
    std::unique_ptr<gui_test::TestWindow> window;
    std::uint32_t nextId = 500;
    std::vector<std::pair<unsigned, size_t>> finished;
    std::vector<unsigned> erased;
    int clears = 0;
};
} // namespace

TEST (AnnotationStrokes, LimitsPerStrokePerAuthorAndInAll)
{
    shell::AnnotationStrokeList list;
    EXPECT_FALSE (list.add (0, 1, {})) << "no points";
    EXPECT_FALSE (list.add (0, 1, pointsAt (513)));
    EXPECT_TRUE (list.add (0, 1, pointsAt (512)));
    EXPECT_EQ (list.size(), 1u);

    for (std::uint32_t id = 2; id <= 65; ++id)
        ASSERT_TRUE (list.add (0, id, pointsAt (1)));
    EXPECT_EQ (list.countOf (0), 64) << "the 65th own stroke pushed out the oldest own one";
    EXPECT_EQ (list.strokes().front().strokeId, 2u);

    // Three more authors with 64 strokes each add 192 to the existing 64, which fills the list to
    // exactly 256 without evicting any. The next stroke evicts by age alone, so author 0 loses id
    // 2 although author 4 added the new one.
    for (int author = 1; author <= 3; ++author)
        for (std::uint32_t id = 1; id <= 64; ++id)
            ASSERT_TRUE (list.add (author, id, pointsAt (2, (float) id)));
    EXPECT_EQ (list.size(), 256u);
    list.add (4, 1, pointsAt (1));
    EXPECT_EQ (list.size(), 256u) << "the 257th in all pushed out the oldest of any author";
    EXPECT_EQ (list.countOf (0), 63);
    EXPECT_EQ (list.strokes().front().strokeId, 3u);

    const auto& last = list.strokes().back();
    EXPECT_EQ (last.author, 4);
    EXPECT_FLOAT_EQ (list.strokes()[list.size() - 2].minBeat, 64.0f);
    EXPECT_FLOAT_EQ (list.strokes()[list.size() - 2].maxBeat, 64.01f);

    // An id may be stored twice for one author. Author 2 already has 64, so this add drops its
    // oldest, id 1, and keeps both strokes with id 5; removing the id takes both, 64 - 2 = 62.
    EXPECT_TRUE (list.add (2, 5, pointsAt (1)));
    EXPECT_TRUE (list.remove (2, 5));
    EXPECT_EQ (list.countOf (2), 62) << "the old and the new stroke with the id both went";
    EXPECT_FALSE (list.remove (2, 5));
}

TEST (AnnotationOverlay, PeersRecordsAddRemoveAndClearTheirAuthorOnly)
{
    AnnotationOverlay overlay;
    overlay.applyStrokeEdit (3, record (Msg::addStroke, 9, pointsAt (512)));
    overlay.applyStrokeEdit (3, record (Msg::addStroke, 10, pointsAt (513)));
    overlay.applyStrokeEdit (2, record (Msg::addStroke, 9, pointsAt (3)));
    overlay.applyStrokeEdit (3, record (Msg::addStroke, 11, pointsAt (3)));
    ASSERT_EQ (overlay.strokeList().size(), 3u) << "a record of 513 points is ignored";

    overlay.applyStrokeEdit (3, record (Msg::removeStroke, 9));
    EXPECT_EQ (overlay.strokeList().countOf (3), 1);
    EXPECT_EQ (overlay.strokeList().countOf (2), 1) << "the same id of another author stays";
    overlay.applyStrokeEdit (3, record (7, 11));
    EXPECT_EQ (overlay.strokeList().countOf (3), 1) << "an unknown kind does nothing";
    overlay.applyStrokeEdit (3, record (Msg::removeAllStrokes, 0));
    EXPECT_EQ (overlay.strokeList().countOf (3), 0);
    EXPECT_EQ (overlay.strokeList().countOf (2), 1) << "kind 2 from slot 3 removes only slot 3's strokes";
}

TEST (AnnotationOverlay, StrokeIdsComeFromASourceThatDoesNotRestartPerEditor)
{
    std::set<std::uint32_t> firsts;
    for (int editor = 0; editor < 4; ++editor)
    {
        AnnotationOverlay overlay;
        const auto first = overlay.nextStrokeId();
        EXPECT_NE (first, 0u);
        EXPECT_EQ (overlay.nextStrokeId(), first + 1) << "a counter";
        firsts.insert (first);
    }
    EXPECT_GT (firsts.size(), 1u) << "each editor starts somewhere else";

    OverlayRig rig;
    rig.draw (1, 2.0f, 6.0f);
    rig.draw (1, 2.0f, 6.0f, 80.0f);
    ASSERT_EQ (rig.finished.size(), 2u);
    EXPECT_EQ (rig.finished[0].first, 500u) << "the owner's source";
    EXPECT_EQ (rig.finished[1].first, 501u);
}

TEST (AnnotationOverlay, DrawingKeepsPointsThreePixelsApartUpToFiveHundredTwelve)
{
    OverlayRig rig;
    rig.window->press ({ 300.0f, 150.0f });
    rig.window->press ({ 302.0f, 150.0f }); // under 3 px
    rig.window->press ({ 304.0f, 150.0f });
    EXPECT_EQ (rig.overlay.strokeInProgress().size(), 2u);
    // Starting from two points, 520 moves would make 522. Distance counts from the last kept
    // point, so a zig-zag of 4 px is enough to add one point per move until the limit.
    for (int i = 0; i < 520; ++i) // zig-zag 4 px at a time
        rig.window->press ({ i % 2 == 0 ? 308.0f : 304.0f, 150.0f });
    EXPECT_EQ (rig.overlay.strokeInProgress().size(), 512u) << "the stroke stops growing";
    rig.window->release ({ 304.0f, 150.0f });
    ASSERT_EQ (rig.finished.size(), 1u);
    EXPECT_EQ (rig.finished[0].second, 512u) << "the release still finishes it";

    const auto& stroke = rig.overlay.strokeList().strokes().back();
    EXPECT_EQ (stroke.author, 0);
    EXPECT_EQ (stroke.points.front().lanePeer, 1u) << "the lane under the press";
    EXPECT_FLOAT_EQ (stroke.points.front().y, 0.5f);
    EXPECT_FLOAT_EQ (stroke.points.front().beat, (300.0f - 248.0f) / 8.0f);

    // The far left of the drawing area is the first visible beat; above the first lane is y 0.
    rig.timeline.firstBeat = 30.0f;
    // Input above the lanes is pulled to the top of the first one, so the round trip does not
    // return the y it was given: -5 goes in and 0 comes out.
    const auto left = rig.overlay.screenToPoint ({ 248.0f, -5.0f });
    EXPECT_FLOAT_EQ (left.beat, 30.0f);
    EXPECT_FLOAT_EQ (left.y, 0.0f);
    EXPECT_EQ (left.lanePeer, 0u);
    EXPECT_EQ (rig.overlay.pointToScreen (left), juce::Point<float> (248.0f, 0.0f));
}

TEST (AnnotationOverlay, EraseTakesTheNewestOwnStrokeWithinSixPixels)
{
    OverlayRig rig;
    // The peer's stroke lies on the same lane and height as id 500, at beat 10, so the later
    // clicks at beat 10 reach both and show that ownership decides.
    rig.overlay.applyStrokeEdit (2, record (Msg::addStroke, 77, pointsAt (2, 10.0f, 1)));
    rig.draw (1, 2.0f, 12.0f);          // id 500, y 150
    rig.draw (1, 2.0f, 12.0f, 56.0f);   // id 501, y 156
    rig.overlay.setMode (AnnotationOverlay::erase);
    ASSERT_EQ (rig.overlay.strokeList().size(), 3u);

    rig.window->click ({ 248.0f + 8.0f * 6.0f, 163.0f });
    EXPECT_TRUE (rig.erased.empty()) << "7 px from the nearest stroke";
    // At y 152 the older stroke is 2 px away and the newer one 4 px. Both are within reach, and
    // being newer wins over being nearer, so 501 goes first.
    rig.window->click ({ 248.0f + 8.0f * 6.0f, 152.0f });
    EXPECT_EQ (rig.erased, std::vector<unsigned> { 501 }) << "the newest own stroke under the pointer";
    rig.window->click ({ 248.0f + 8.0f * 10.0f, 150.0f });
    EXPECT_EQ (rig.erased, (std::vector<unsigned> { 501, 500 }));
    rig.window->click ({ 248.0f + 8.0f * 10.0f, 150.0f });
    EXPECT_EQ (rig.erased.size(), 2u) << "never a peer's stroke";
    EXPECT_EQ (rig.overlay.strokeList().countOf (2), 1);

    // A stroke on a lane that is not shown cannot be erased.
    rig.overlay.applyStrokeEdit (0, record (Msg::addStroke, 90, pointsAt (2, 20.0f, 4)));
    // Lane 4 is unknown to the rig, whose index lookup answers -1 for it, so own stroke 90 has no
    // place on screen where it could be hit.
    rig.window->click ({ 248.0f + 8.0f * 20.0f, 50.0f });
    EXPECT_EQ (rig.erased.size(), 2u);
}

TEST (AnnotationOverlay, ClearRemovesOnlyTheOwnStrokesLikeThePeersRecord)
{
    OverlayRig rig;
    rig.overlay.applyStrokeEdit (3, record (Msg::addStroke, 4, pointsAt (3, 4.0f, 2)));
    rig.draw (0, 1.0f, 9.0f);
    rig.draw (2, 1.0f, 9.0f);
    // The check runs inside the callback because afterwards the own strokes are gone: the order,
    // report first and remove second, can only be seen from here.
    rig.overlay.onClearRequested = [&rig] { EXPECT_EQ (rig.overlay.strokeList().countOf (0), 2) << "reported before the list changes"; ++rig.clears; };

    rig.window->click (rig.overlay.toolButton (2).getCentre().toFloat());
    EXPECT_EQ (rig.clears, 1);
    EXPECT_EQ (rig.overlay.strokeList().countOf (0), 0);
    EXPECT_EQ (rig.overlay.strokeList().countOf (3), 1) << "peers keep the strokes they see too";
}

TEST (AnnotationOverlay, ModesDecideWhichPressesItTakes)
{
    OverlayRig rig;
    auto& overlay = rig.overlay;
    EXPECT_EQ (overlay.getMode(), AnnotationOverlay::draw);
    EXPECT_TRUE (overlay.hitTest (400, 50));
    EXPECT_FALSE (overlay.hitTest (100, 50)) << "left of the inset the lanes' headers get the press";
    EXPECT_TRUE (overlay.hitTest (100, 310)) << "the strip always";

    // Pressing the tool that is already active switches to off, and pressing another one switches
    // to it, so button 0 leaves draw mode here, and button 1 enters erase and then leaves it.
    rig.window->click (overlay.toolButton (0).getCentre().toFloat());
    EXPECT_EQ (overlay.getMode(), AnnotationOverlay::off);
    EXPECT_FALSE (overlay.hitTest (400, 50)) << "off: presses fall through to the lanes";
    rig.window->click (overlay.toolButton (1).getCentre().toFloat());
    EXPECT_EQ (overlay.getMode(), AnnotationOverlay::erase);
    rig.window->click (overlay.toolButton (1).getCentre().toFloat());
    EXPECT_EQ (overlay.getMode(), AnnotationOverlay::off);

    overlay.setMode (AnnotationOverlay::draw);
    rig.window->press ({ 400.0f, 50.0f });
    rig.window->press ({ 420.0f, 50.0f });
    // Deactivating in the middle of a stroke hides the overlay, turns the mode off and drops the
    // stroke, so the release that follows has nothing to finish.
    overlay.setActive (false);
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (overlay.getMode(), AnnotationOverlay::off);
    EXPECT_FALSE (overlay.isDrawing());
    rig.window->release ({ 420.0f, 50.0f });
    EXPECT_TRUE (rig.finished.empty()) << "a dropped stroke is not reported";
}
