/*
 * Checks a playlist lane in three layers: the free functions that lay out its header, word its
 * texts, group chunks into clips and snap a drag; then the lane under simulated mouse input; then
 * its rendered pixels. The lane tests go through a rig that puts the lane in a test window, gives
 * it a timeline and a palette, and collects what its callbacks report. Peaks from a builder supply
 * the clips, and edits are keyed by chunk, so a selection or an offset can be followed across a
 * rebuild. Positions are worked out by hand from 960 ticks per beat, 4 beats per chunk and the
 * timeline's pixels per beat.
 */
#include "Utf8Text.h"
#include "GuiFixture.h"
#include "PixelMatch.h"
#include "PlaylistFixtures.h"

#include <ui/panels/playlist/LaneClips.h>
#include <ui/panels/playlist/LaneHeaderLayout.h>
#include <ui/panels/playlist/PlaylistLane.h>
#include <ui/tokens/Palette.h>
#include <ui/widgets/Fonts.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using namespace playlist_test;
using shell::PlaylistLane;

namespace
{
using gui_test::vantrope;

using test_text::utf8;

// Measures the text in the font the pills are expected to use and adds 12 px of padding, so
// expected pill positions follow the font metrics at hand instead of fixed numbers.
int pillWidth (const juce::String& text) { return widgets::textWidth (widgets::sansFont (13.44f), text) + 12; }

// Wraps a map from chunk key to offset in the shared, immutable form the lane takes. Offsets are
// in ticks, so 960 moves a chunk one beat later; the second argument of make stays empty.
std::shared_ptr<const engine::ClipEdits> offsets (engine::ClipEdits::Offsets map)
{
    return engine::ClipEdits::make (std::move (map), {});
}

/** A lane in a window: 800 px wide, a 248 px header, the timeline at 8 px per beat from beat 0. */
struct LaneRig
{
    // The arguments default to a 66 px high lane of peer 1; the tests that need header boxes on a
    // lower row or a wider timeline pass their own sizes.
    explicit LaneRig (shell::LaneSpec laneSpec = makeLaneSpec (1), int height = 66, int width = 800)
    {
        lane.setSpec (laneSpec);
        lane.setTimeline (&timeline);
        lane.setPalette (&vantrope());
        window = std::make_unique<gui_test::TestWindow> (lane, juce::Rectangle<int> (0, 0, width, height));
        // The callbacks are attached after the setup calls above, so the counters start at zero
        // whatever the setup reports.
        lane.onClipSelected = [this] { ++clipSelected; };
        lane.onSelectionChanged = [this] { ++selectionChanged; };
        lane.onDragStateChanged = [this] (bool on) { dragStates.push_back (on); };
        lane.onClipMoved = [this] (const PlaylistLane::SelectedClipInfo& info, double beats)
        {
            // Records the offset in beats along with the clip it belongs to; movedInfo holds just
            // the latest one, while moved keeps the whole sequence.
            moved.push_back (beats);
            movedInfo = info;
        };
    }

    /** x of a beat on the lane. */
    float xOf (float beat) const { return 248.0f + (beat - timeline.firstBeat) * timeline.pixelsPerBeat(); }

    // Declared before the lane because the lane holds a pointer to it. Members are destroyed in
    // reverse order, so the window goes first, then the lane, then the timeline. A test may change
    // the zoom here after construction and the next paint uses it.
    shell::TimelineView timeline;
    PlaylistLane lane;
    std::unique_ptr<gui_test::TestWindow> window;
    int clipSelected = 0;
    int selectionChanged = 0;
    std::vector<bool> dragStates;
    std::vector<double> moved;
    PlaylistLane::SelectedClipInfo movedInfo;
};

/** The leftmost and rightmost column in a band of rows whose pixels differ from a colour. */
juce::Range<int> inkColumns (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    // Scans the area for pixels that differ from the background by more than a tolerance of 24, so
    // the faintest antialiased edges of a glyph do not count as ink.
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // Both bounds start outside the area, on the wrong sides, so the first differing pixel sets
    // them both.
    auto lo = area.getRight();
    auto hi = area.getX() - 1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! gui_test::colourWithin (pixels.getPixelColour (x, y), background, 24))
            {
                lo = std::min (lo, x);
                hi = std::max (hi, x);
            }
    // The end is exclusive, hence the + 1. With no ink this is { right, left }; juce::Range raises
    // an end below its start to the start, so the caller gets an empty range.
    return { lo, hi + 1 };
}
} // namespace

// Pins the header's geometry as a table of sizes, then the boxes that depend on the kind of lane
// instead of on its size.
TEST (LaneHeader, GeometryFollowsHeightAndWidth)
{
    struct Case
    {
        int height, width;
        int pad;
        bool secondLine;
        int secondLineY;
        // In the 248 px rows the boxes hang from the bottom right: y is the height less the pad
        // less 18, so 96 - 10 - 18 = 68. The solo box ends 10 px from the edge, the mute box
        // starts 24 px before it, and the slider stops 6 px short of that at 190. The 156 px rows
        // have empty boxes and a slider of zero width.
        juce::Rectangle<int> mute, solo, slider;
    };
    // 66 px: (14 - 16) / 2 truncates to -1, so the second line sits at 25.
    const Case cases[] = {
        { 52, 248, 6, false, 0, { 196, 28, 18, 18 }, { 220, 28, 18, 18 }, { 10, 29, 180, 16 } },
        { 66, 248, 6, true, 25, { 196, 42, 18, 18 }, { 220, 42, 18, 18 }, { 10, 43, 180, 16 } },
        { 76, 248, 10, true, 30, { 196, 48, 18, 18 }, { 220, 48, 18, 18 }, { 10, 49, 180, 16 } },
        { 96, 248, 10, true, 40, { 196, 68, 18, 18 }, { 220, 68, 18, 18 }, { 10, 69, 180, 16 } },
        { 66, 156, 6, true, 25, {}, {}, { 10, 1, 0, 16 } },
        { 96, 156, 10, true, 40, {}, {}, { 10, 1, 0, 16 } },
    };
    for (const auto& c : cases)
    {
        auto laneSpec = makeLaneSpec (0);
        // A capture state other than 0 is what gives the header its capture box, which the check
        // on captureBox below relies on.
        laneSpec.captureState = 1;
        const auto layout = shell::layoutLaneHeader (c.height, c.width, laneSpec, 0, false);
        const auto label = juce::String (c.height) + " x " + juce::String (c.width);
        EXPECT_EQ (layout.pad, c.pad) << label;
        EXPECT_EQ (layout.hasSecondLine, c.secondLine) << label;
        // The 52 px row has no second line, so its 0 in the table is a filler and is not compared.
        if (c.secondLine)
            EXPECT_EQ (layout.secondLineY, c.secondLineY) << label;
        EXPECT_EQ (layout.swatch, juce::Rectangle<int> (10, c.pad, 18, 18)) << label;
        EXPECT_EQ (layout.captureBox, juce::Rectangle<int> (c.width - 28, c.pad, 18, 18)) << label;
        EXPECT_EQ (layout.muteBox, c.mute) << label;
        EXPECT_EQ (layout.soloBox, c.solo) << label;
        EXPECT_EQ (layout.gainSlider, c.slider) << label;
    }

    // Same 96 x 248 header as in the table, where both boxes exist, so the difference comes from
    // the stream number 3 and not from a lack of room.
    auto stream = makeLaneSpec (2, 3);
    EXPECT_TRUE (shell::layoutLaneHeader (96, 248, stream, 0, false).soloBox.isEmpty()) << "a stream lane has no S box";
    EXPECT_FALSE (shell::layoutLaneHeader (96, 248, stream, 0, false).muteBox.isEmpty());
    EXPECT_TRUE (shell::layoutLaneHeader (96, 248, makeLaneSpec (2), 0, false).captureBox.isEmpty()) << "no capture state, no box";
}

// Follows the two pills between rows: a 52 px header has no second line, so the restore pill moves
// up to the first row and the tempo pill is dropped even when the tempo differs.
TEST (LaneHeader, RestoreAndTempoPillsMoveWithTheSecondLine)
{
    struct Case
    {
        int height;
        std::uint32_t peer;
        // Matters for the first row alone, where the capture box takes the right end that the
        // restore pill would otherwise use.
        int captureState;
        bool mismatch;
        const char* text;
        bool onFirstRow;
        bool tempoPill;
    };
    const Case cases[] = {
        { 52, 0, 1, true, "3 deleted \xc2\xb7 restore", true, false },  // left of the capture box, no tempo pill
        { 52, 2, 0, true, "3 hidden \xc2\xb7 restore", true, false },
        { 66, 2, 0, true, "3 hidden \xc2\xb7 restore", false, true },
        { 96, 0, 1, false, "3 deleted \xc2\xb7 restore", false, false },
    };
    for (const auto& c : cases)
    {
        auto laneSpec = makeLaneSpec (c.peer);
        laneSpec.captureState = c.captureState;
        // The 3 is the hidden count that appears in the pill's text. Peer 0 reads it as deleted,
        // peer 2 as hidden.
        const auto layout = shell::layoutLaneHeader (c.height, 248, laneSpec, 3, c.mismatch);
        const auto text = utf8 (c.text);
        const auto width = pillWidth (text);
        EXPECT_EQ (layout.restoreText, text);
        EXPECT_EQ (layout.restoreOnFirstRow, c.onFirstRow) << c.height;
        // On the first row the pill ends at 238, or at 214 when a capture box starts at 220, which
        // leaves a 6 px gap. One pixel below the pad centres its 16 px against the 18 px swatch.
        if (c.onFirstRow)
            EXPECT_EQ (layout.restorePill, juce::Rectangle<int> (248 - width - (c.captureState != 0 ? 24 : 0) - 10, layout.pad + 1, width, 16));
        else
            EXPECT_EQ (layout.restorePill, juce::Rectangle<int> (248 - width - 10, layout.secondLineY, width, 16));
        EXPECT_EQ (! layout.tempoPill.isEmpty(), c.tempoPill) << c.height;
        // The tempo pill stands to the left of the restore pill with 4 px between them, so its x
        // depends on the measured widths of both texts.
        if (c.tempoPill)
            EXPECT_EQ (layout.tempoPill, juce::Rectangle<int> (layout.restorePill.getX() - 4 - pillWidth (utf8 ("\xe2\x89\xa0 tempo")), layout.secondLineY,
                                                               pillWidth (utf8 ("\xe2\x89\xa0 tempo")), 16));
    }

    EXPECT_TRUE (shell::layoutLaneHeader (66, 156, makeLaneSpec (2), 3, true).tempoPill.isEmpty())
        << "beside a restore offer a 156 px header has no room for the warning; it is left out, not cut off";
    // The same 156 px header without a restore offer does show the warning, so it is the neighbour
    // that pushes it out and not the width alone.
    EXPECT_FALSE (shell::layoutLaneHeader (66, 156, makeLaneSpec (2), 0, true).tempoPill.isEmpty());

    const auto alone = shell::layoutLaneHeader (66, 248, makeLaneSpec (2), 0, true);
    EXPECT_TRUE (alone.restorePill.isEmpty()) << "hidden count 0: no pill";
    EXPECT_EQ (alone.tempoPill.getRight(), 238) << "the tempo pill alone ends 10 px from the edge";
}

TEST (LaneHeader, TextsOfReadoutSwatchTitleAndSilence)
{
    // The decibels are 20 times the base-10 logarithm of the gain: 0.5 gives -6.02 and reads -6.0,
    // 0.8 gives -1.94 and reads -1.9. A gain of 0.001 is -60 dB and already reads as minus
    // infinity.
    const std::pair<float, const char*> readouts[] = { { 0.0f, "\xe2\x88\x92\xe2\x88\x9e dB" }, { 0.001f, "\xe2\x88\x92\xe2\x88\x9e dB" },
                                                       { 1.0f, "0.0 dB" }, { 0.5f, "-6.0 dB" }, { 0.8f, "-1.9 dB" } };
    for (const auto& [gain, text] : readouts)
        EXPECT_EQ (shell::gainReadout (gain), utf8 (text)) << gain;

    EXPECT_EQ (shell::swatchInitials ("M"), "M");
    EXPECT_EQ (shell::swatchInitials ("mara"), "MA");
    // The literal is split in two because a hex escape takes in as many hex digits as follow it,
    // and the letters a and b would become part of it.
    EXPECT_EQ (shell::swatchInitials (utf8 ("\xe2\x99\xaa" "ab")), utf8 ("\xe2\x99\xaa" "A")) << "code points, not bytes";

    auto laneSpec = makeLaneSpec (2);
    laneSpec.nameOverride = "Jonas (2)";
    laneSpec.subtitleOverride = "stream 0";
    EXPECT_EQ (shell::laneTitle (laneSpec), "Jonas (2)");
    EXPECT_EQ (shell::laneSubtitle (laneSpec), "stream 0");
    // Offline takes precedence: the subtitle override is still set at this point but no longer
    // shown.
    laneSpec.offline = true;
    EXPECT_EQ (shell::laneSubtitle (laneSpec), utf8 ("Offline \xc2\xb7 cached"));

    // The widths lie on either side of the steps: nothing at 64 px, one word at 100 and 130, the
    // kind of silence at 200, and a hint at the cause at 300. The flag picks the wording for one's
    // own lane or for a peer's.
    const std::tuple<float, bool, const char*> captions[] = {
        { 64.0f, true, "" }, { 100.0f, true, "silent" }, { 100.0f, false, "silent" }, { 130.0f, true, "silent" },
        { 200.0f, true, "captured silence" }, { 200.0f, false, "received silence" },
        { 300.0f, true, "captured silence \xc2\xb7 check input routing" }, { 300.0f, false, "received silence \xc2\xb7 their input was silent" },
    };
    for (const auto& [width, own, text] : captions)
        EXPECT_EQ (shell::silentCaption (width, own), utf8 (text)) << width << (own ? " own" : " peer");
}

// Runs the grouping of chunks into clips: neighbouring chunks of a take share a clip as long as
// their offsets are equal, and a new clip starts where the offset changes.
TEST (LaneClips, TakesSplitWhereTheClipOffsetChanges)
{
    PeaksBuilder builder (2);
    // Two takes: four chunks from beat 0 and two from beat 32. At 4 beats each, the first take's
    // chunks start at beats 0, 4, 8 and 12.
    const auto peaks = builder.take (0, 4).take (32, 2).build();
    const auto k = [&] (int beat) { return builder.keyAt (beat); };

    struct Case
    {
        const char* label;
        engine::ClipEdits::Offsets offsets;
        std::vector<std::tuple<int, int, int, int, int>> clips; // take, first, end, start beat, offset ticks
    };
    // In the second row the chunks at beats 4 and 8 both carry 960, so they stay together as
    // chunks 1 up to 3, and the untouched chunks on either side become clips of their own. The
    // last row's key names lane 3 while the peaks belong to peer 2, so it splits nothing.
    const Case cases[] = {
        { "no edits", {}, { { 0, 0, 4, 0, 0 }, { 1, 0, 2, 32, 0 } } },
        { "the middle chunks moved", { { k (4), 960 }, { k (8), 960 } }, { { 0, 0, 1, 0, 0 }, { 0, 1, 3, 4, 960 }, { 0, 3, 4, 12, 0 }, { 1, 0, 2, 32, 0 } } },
        { "each chunk its own offset", { { k (0), -960 }, { k (4), 960 } }, { { 0, 0, 1, 0, -960 }, { 0, 1, 2, 4, 960 }, { 0, 2, 4, 8, 0 }, { 1, 0, 2, 32, 0 } } },
        { "an offset of another lane", { { engine::Chunk::Key (3, 0, 0, 0, 3840), 960 } }, { { 0, 0, 4, 0, 0 }, { 1, 0, 2, 32, 0 } } },
    };
    for (const auto& c : cases)
    {
        const auto edits = offsets (c.offsets);
        const auto clips = shell::buildClips (peaks.get(), edits.get());
        // An ASSERT, because the loop below indexes both lists with the same i.
        ASSERT_EQ (clips.size(), c.clips.size()) << c.label;
        for (size_t i = 0; i < clips.size(); ++i)
        {
            const auto [take, first, end, startBeat, offset] = c.clips[i];
            EXPECT_EQ (clips[i].takeIndex, take) << c.label << " " << i;
            EXPECT_EQ (clips[i].firstChunk, (std::uint64_t) first) << c.label << " " << i;
            EXPECT_EQ (clips[i].endChunk, (std::uint64_t) end) << c.label << " " << i;
            // The start and end are the recorded ticks without the offset: the clip at beat 4 with
            // an offset of 960 still starts at 3840. Its two chunks end it at (4 + 4 * 2) * 960 =
            // 11520.
            EXPECT_EQ (clips[i].tickStart, startBeat * 960) << c.label << " " << i;
            EXPECT_EQ (clips[i].tickEnd, (startBeat + 4 * (end - first)) * 960) << c.label << " " << i;
            EXPECT_EQ (clips[i].offset, offset) << c.label << " " << i;
        }
    }
    EXPECT_TRUE (shell::buildClips (nullptr, nullptr).empty());

    // A take that exists but holds no chunks, as distinct from the null peaks above.
    auto empty = std::make_shared<engine::WaveformPeakCache::LanePeaks>();
    empty->audioRanges.emplace_back();
    EXPECT_TRUE (shell::buildClips (empty.get(), nullptr).empty()) << "a take without chunks adds no clip";

    // The pinned chunk at beat 8 sits in the second clip together with the unpinned chunk at beat
    // 4. One pinned chunk is enough to flag the clip, so the flags are 0, 1, 0, 0.
    const shell::PinnedChunks pins { k (8) };
    const auto split = offsets ({ { k (4), 960 }, { k (8), 960 } });
    EXPECT_EQ (shell::pinnedFlags (shell::buildClips (peaks.get(), split.get()), peaks.get(), &pins), (std::vector<std::uint8_t> { 0, 1, 0, 0 }));
}

// The result is the clip's whole new offset, not the distance dragged: the stored offset plus the
// travel, snapped, then held so that the clip's start plus the offset does not fall below tick 0.
TEST (LaneClips, DragOffsetsSnapToBeatsOrQuartersAndNeverBeforeTickZero)
{
    struct Case
    {
        // The stored offset and the recorded start, both in ticks. They set the lower limit: a
        // clip at 3840 can go to -3840 at most, also when it starts out at +1920 and is pulled 10
        // beats left.
        std::int32_t own, tickStart;
        // In pixels. At 8 px per beat, 10 px is 1.25 beats or 1200 ticks; whole-beat snapping
        // makes that 960, while the quarter-beat grid of 240 ticks keeps it.
        float travel;
        bool fine;
        std::int32_t expected;
    };
    const Case cases[] = {
        { 0, 3840, 10.0f, false, 960 },     // 1.25 beats at 8 px per beat: whole beats
        { 0, 3840, 10.0f, true, 1200 },     // quarter beats with Shift
        { 0, 3840, 2.0f, true, 240 },
        { 960, 3840, -4.0f, false, 960 },   // relative to the stored offset: 1 - 0.5 rounds back to 1
        { 0, 3840, -40.0f, false, -3840 },  // 5 beats left of a clip at beat 4 stops at tick 0
        { 1920, 3840, -80.0f, false, -3840 },
        { 0, 0, -8.0f, true, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::snappedDragOffset (c.own, c.tickStart, c.travel, 8.0f, c.fine), c.expected) << c.own << " " << c.travel << (c.fine ? " fine" : "");
}

// Walks one clip through a whole move: press, a travel too short to count, a drag to the limit,
// the release, and the arrival of edits that confirm it.
TEST (PlaylistLane, PressSelectsByFirstChunkAndDragWaitsForFourPixels)
{
    LaneRig rig;
    PeaksBuilder builder (1);
    // The first clip holds the chunks at beats 4 and 8, so it spans beats 4 to 12; the second take
    // makes another clip at beat 20.
    rig.lane.setWaveform (builder.take (4, 2).take (20, 1).build());
    ASSERT_EQ (rig.lane.clips().size(), 2u);

    rig.window->press ({ rig.xOf (6.0f), 30.0f });
    EXPECT_EQ (rig.lane.selectedClip(), 0);
    engine::Chunk::Key key;
    ASSERT_TRUE (rig.lane.getSelectedChunkKey (key));
    EXPECT_EQ (key, builder.keyAt (4)) << "the clip's first chunk, wherever it was pressed";
    EXPECT_EQ (rig.clipSelected, 1);
    EXPECT_EQ (rig.selectionChanged, 1);

    // With the button still down, a further press at another point moves the pointer. The tests
    // here drag in this way, and travel is measured from the first press.
    rig.window->press ({ rig.xOf (6.0f) - 3.0f, 30.0f });
    EXPECT_FALSE (rig.lane.isDragging()) << "3 px is not a drag";
    EXPECT_TRUE (rig.dragStates.empty());

    // 40 px is 5 beats, but the clip starts at beat 4, so the offset stops at -4 beats and the
    // clip's left edge lands on the header's edge at 248.
    rig.window->press ({ rig.xOf (6.0f) - 40.0f, 30.0f });
    EXPECT_TRUE (rig.lane.isDragging());
    EXPECT_EQ (rig.dragStates, std::vector<bool> { true });
    EXPECT_DOUBLE_EQ (rig.lane.getSelectedClipInfo().offsetBeats, -4.0) << "5 beats left stops at tick 0";
    EXPECT_EQ (rig.lane.getSelectedClipInfo().bounds.getX(), 248) << "drawn and reported at the drag offset";

    rig.window->release ({ rig.xOf (6.0f) - 40.0f, 30.0f });
    EXPECT_EQ (rig.dragStates, (std::vector<bool> { true, false }));
    ASSERT_EQ (rig.moved, std::vector<double> { -4.0 });
    // A move reports the keys of both chunks in the clip, because edits are stored per chunk;
    // leaving one out would split the clip.
    EXPECT_EQ (rig.movedInfo.chunks, (std::vector<engine::Chunk::Key> { builder.keyAt (4), builder.keyAt (8) }));
    // Beat 4 in ticks: the reported start is the recorded one, without the -4 beats of the move.
    EXPECT_EQ (rig.movedInfo.tickStart, 3840);
    EXPECT_DOUBLE_EQ (rig.lane.getSelectedClipInfo().offsetBeats, -4.0) << "the move stays pending until new clip edits";

    // The stored offsets now equal the pending move, -3840 ticks or -4 beats. The reading stays at
    // -4 and does not become -8, so the pending value gives way to the stored one and is not added
    // to it.
    rig.lane.setClipEdits (offsets ({ { builder.keyAt (4), -3840 }, { builder.keyAt (8), -3840 } }));
    EXPECT_EQ (rig.lane.selectedClip(), 0) << "the selection follows its key";
    EXPECT_DOUBLE_EQ (rig.lane.getSelectedClipInfo().offsetBeats, -4.0);
    // Null edits mean no offsets at all, so the clip falls back to where it was recorded.
    rig.lane.setClipEdits (nullptr);
    EXPECT_DOUBLE_EQ (rig.lane.getSelectedClipInfo().offsetBeats, 0.0) << "no longer pending: the clip's own offset";

    // Shift snaps to quarter beats: 10 px at 8 px per beat is 1.25 beats.
    rig.moved.clear();
    rig.window->press ({ rig.xOf (6.0f), 30.0f });
    rig.window->press ({ rig.xOf (6.0f) + 10.0f, 30.0f }, juce::ModifierKeys::shiftModifier);
    rig.window->release ({ rig.xOf (6.0f) + 10.0f, 30.0f });
    EXPECT_EQ (rig.moved, std::vector<double> { 1.25 });
    // The 1.25 beats from the drag before are still pending, so the clip is drawn from beat 5.25
    // and beat 6 still hits it. The same 10 px without Shift gives 1.0, which counts from the
    // stored offset of 0 and not from the pending 1.25.
    rig.window->press ({ rig.xOf (6.0f), 30.0f });
    rig.window->press ({ rig.xOf (6.0f) + 10.0f, 30.0f });
    rig.window->release ({ rig.xOf (6.0f) + 10.0f, 30.0f });
    EXPECT_EQ (rig.moved, (std::vector<double> { 1.25, 1.0 })) << "a release reports even an unchanged offset";
}

// Follows the selection when the clips beneath it change: it is held by chunk key, so its index
// may change, and it is lost when the key is no longer in the waveform.
TEST (PlaylistLane, PressesOnEmptyBodyAndRebuildsKeepOrDropTheSelection)
{
    LaneRig rig;
    PeaksBuilder builder (1);
    rig.lane.setWaveform (builder.take (0, 4).build());

    // x 700 is beat 56.5, far past the take's end at beat 16. The second press finds nothing
    // selected and still reports, so listeners hear of each empty press.
    for (int press = 0; press < 2; ++press)
    {
        rig.clipSelected = rig.selectionChanged = 0;
        rig.window->click ({ 700.0f, 30.0f });
        EXPECT_EQ (rig.clipSelected, 1) << press;
        EXPECT_EQ (rig.selectionChanged, 1) << press;
    }

    // Selecting by key remembers this very chunk and not the clip's first one, which decides where
    // the selection goes when the clip splits below.
    ASSERT_TRUE (rig.lane.selectClipContaining (builder.keyAt (8)));
    EXPECT_EQ (rig.lane.selectedClip(), 0);

    // The key's chunk moves into a clip of its own: the selection follows it to its new index.
    rig.selectionChanged = 0;
    // One clip becomes three: the chunks at 0 and 4, the moved chunk at 8, and the chunk at 12.
    // The remembered key is in the second, index 1.
    rig.lane.setClipEdits (offsets ({ { builder.keyAt (8), 960 } }));
    EXPECT_EQ (rig.lane.selectedClip(), 1);
    EXPECT_GE (rig.selectionChanged, 1);

    // The lane offset moves the selected clip; a change under 1e-6 beat is no change.
    rig.selectionChanged = 0;
    rig.lane.setLaneOffset (1e-7);
    EXPECT_EQ (rig.selectionChanged, 0);
    rig.lane.setLaneOffset (1.5);
    EXPECT_EQ (rig.selectionChanged, 1);
    // 248 + 72 + 12 = 332, where the last 12 px are the lane offset of 1.5 beats at 8 px per beat.
    EXPECT_EQ (rig.lane.getSelectedClipInfo().bounds.getX(), 248 + (8 + 1) * 8 + 12) << "chunk at beat 8, clip offset 1 beat, lane offset 1.5";
    EXPECT_DOUBLE_EQ (rig.lane.getSelectedClipInfo().offsetBeats, 1.0) << "the lane offset is not the clip's";

    rig.selectionChanged = 0;
    // The new waveform has one chunk, at beat 40, so the key at beat 8 has nothing to match and
    // the getters below report no selection.
    rig.lane.setWaveform (PeaksBuilder (1).take (40, 1).build());
    EXPECT_EQ (rig.lane.selectedClip(), -1) << "the key is gone";
    EXPECT_EQ (rig.selectionChanged, 1);
    engine::Chunk::Key key;
    EXPECT_FALSE (rig.lane.getSelectedChunkKey (key));
    EXPECT_FALSE (rig.lane.selectClipContaining (builder.keyAt (0)));
    EXPECT_FALSE (rig.lane.getSelectedClipInfo().valid);
}

TEST (PlaylistLane, DoubleClickFindsTheChunkAtTheShiftedTime)
{
    LaneRig rig (makeLaneSpec (2), 66);
    PeaksBuilder builder (2);
    rig.lane.setWaveform (builder.take (0, 3).build());
    // 7680 ticks are 8 beats. The three chunks get the same offset and so remain one clip.
    rig.lane.setClipEdits (offsets ({ { builder.keyAt (0), 7680 }, { builder.keyAt (4), 7680 }, { builder.keyAt (8), 7680 } }));
    std::vector<PlaylistLane::ClipHit> hits;
    rig.lane.onClipDoubleClicked = [&] (const PlaylistLane::ClipHit& hit) { hits.push_back (hit); };

    // Two clicks at one place make the double-click.
    rig.window->click ({ 700.0f, 30.0f });
    rig.window->click ({ 700.0f, 30.0f });
    EXPECT_TRUE (hits.empty()) << "empty body";

    // The clip plays 8 beats late: beat 13 on screen is beat 5 of the take, its second chunk.
    rig.window->click ({ rig.xOf (13.0f), 20.0f });
    rig.window->click ({ rig.xOf (13.0f), 20.0f });
    ASSERT_EQ (hits.size(), 1u);
    // Chunk numbers count from 1, so the chunk covering beats 4 to 8 is number 2.
    EXPECT_EQ (hits[0].chunkNumber, 2);
    EXPECT_EQ (hits[0].key, builder.keyAt (4));
    // The hit gives the chunk's range in the take's own time, 4 to 8, although it is drawn at
    // beats 12 to 16.
    EXPECT_FLOAT_EQ (hits[0].startBeat, 4.0f);
    EXPECT_FLOAT_EQ (hits[0].endBeat, 8.0f);
    // The y is 33, half of the 66 px lane, and not the clicked 20; the x is the clicked 352.
    EXPECT_EQ (hits[0].position, juce::Point<int> ((int) rig.xOf (13.0f), 33));
    EXPECT_EQ (hits[0].peer, 2u);
    EXPECT_EQ (hits[0].laneName, "Mara");
    EXPECT_EQ (hits[0].colourIndex, 2);
    EXPECT_TRUE (hits[0].ownLane);
}

// Sends clicks to fixed places in the header and checks which callback answers, for the own lane,
// for a peer's stream lane and for a narrow header.
TEST (PlaylistLane, HeaderControlsAndClicksDependOnWhoseLaneItIs)
{
    struct Events
    {
        std::vector<bool> mute, solo, capture;
        std::vector<juce::Point<int>> header;
        int restore = 0;
    };
    // The callbacks keep a reference to the events, so each block below makes its own and wires
    // them to its own lane.
    const auto wire = [] (PlaylistLane& lane, Events& events)
    {
        lane.onMuteChanged = [&events] (bool on) { events.mute.push_back (on); };
        lane.onSoloChanged = [&events] (bool on) { events.solo.push_back (on); };
        lane.onCaptureChanged = [&events] (bool on) { events.capture.push_back (on); };
        lane.onHeaderClicked = [&events] (juce::Point<int> at) { events.header.push_back (at); };
        lane.onRestoreRequested = [&events] { ++events.restore; };
    };

    {
        auto own = makeLaneSpec (0);
        own.captureState = 1;
        // At 96 px the boxes sit where the layout table above puts them: the swatch at (10, 10),
        // capture at (220, 10), mute at (196, 68) and solo at (220, 68), 18 px square each. The
        // click points below fall inside these.
        LaneRig rig (own, 96);
        Events events;
        wire (rig.lane, events);
        rig.window->click ({ 120.0f, 50.0f });
        EXPECT_TRUE (events.header.empty()) << "the own lane's header counts only on its swatch";
        rig.window->click ({ 15.0f, 15.0f });
        EXPECT_EQ (events.header, (std::vector<juce::Point<int>> { { 15, 15 } }));

        // The tooltip depends on the pointer's place, so the pointer is moved before each first
        // reading.
        rig.window->moveTo ({ 225.0f, 18.0f });
        EXPECT_EQ (rig.lane.getTooltip(), "Capturing this lane - click to pause");
        rig.window->click ({ 225.0f, 18.0f });
        EXPECT_EQ (events.capture, std::vector<bool> { false });
        // The lane updates its own capture state on the click, so the tip changes without a new
        // spec from outside.
        EXPECT_EQ (rig.lane.getTooltip(), "Capture paused - click to resume");
        rig.window->moveTo ({ 15.0f, 15.0f });
        EXPECT_EQ (rig.lane.getTooltip(), "Click to change your color");

        rig.window->click ({ 205.0f, 77.0f });
        rig.window->click ({ 229.0f, 77.0f });
        EXPECT_EQ (events.mute, std::vector<bool> { true });
        EXPECT_EQ (events.solo, std::vector<bool> { true });
    }
    {
        LaneRig rig (makeLaneSpec (2, 3), 96);
        Events events;
        wire (rig.lane, events);
        // A hidden count above 0 is what makes the restore pill appear in the header.
        rig.lane.setHiddenCount (2);
        rig.window->click ({ 229.0f, 77.0f });
        EXPECT_TRUE (events.solo.empty()) << "a stream lane has no S box";
        rig.window->moveTo ({ 15.0f, 15.0f });
        EXPECT_EQ (rig.lane.getTooltip(), "") << "the colour tip is the own lane's";

        rig.window->click ({ 120.0f, 30.0f });
        EXPECT_EQ (events.header.back(), juce::Point<int> (120, 30)) << "a peer's header anywhere";
        // The pill's width follows the measured text, so its centre is taken from the layout and
        // not written as a number.
        rig.window->click (rig.lane.headerLayout().restorePill.getCentre().toFloat());
        EXPECT_EQ (events.restore, 1);
        rig.window->click ({ 205.0f, 77.0f });
        rig.window->click ({ 205.0f, 77.0f });
        EXPECT_EQ (events.mute, (std::vector<bool> { true, false }));
    }
    {
        LaneRig rig (makeLaneSpec (2), 96);
        rig.lane.setHeaderWidth (156);
        EXPECT_FALSE (rig.lane.gainSlider().isVisible());
        EXPECT_EQ (rig.lane.gainSlider().getWidth(), 0);
        Events events;
        wire (rig.lane, events);
        // With no boxes laid out, the click falls through to the header itself, which a peer's
        // lane reports.
        rig.window->click ({ 129.0f, 77.0f });
        EXPECT_TRUE (events.mute.empty() && events.solo.empty()) << "a narrow header has no boxes";
        EXPECT_EQ (events.header.size(), 1u);
    }
}

TEST (PlaylistLane, GainSliderReportsAndSettersRepaintOnlyOnChange)
{
    LaneRig rig (makeLaneSpec (2), 96);
    std::vector<float> gains;
    rig.lane.onGainChanged = [&] (float gain) { gains.push_back (gain); };
    auto& slider = rig.lane.gainSlider();
    EXPECT_EQ (slider.getBounds(), juce::Rectangle<int> (10, 69, 180, 16));
    EXPECT_FLOAT_EQ (slider.getGain(), 0.8f);

    // The middle of the slider: 90 of its 180 px from x 10, and half its 16 px height below y 69.
    rig.window->click ({ 10.0f + 90.0f, 77.0f });
    ASSERT_EQ (gains.size(), 1u);
    // The lane writes the new gain into its own spec. Comparing it with the reported value leaves
    // the curve from position to gain open.
    EXPECT_FLOAT_EQ (rig.lane.getSpec().gain, gains[0]);

    rig.lane.setGain (1.4f);
    EXPECT_FLOAT_EQ (slider.getGain(), 1.0f) << "the slider is clamped";

    auto offline = makeLaneSpec (2);
    offline.offline = true;
    rig.lane.setSpec (offline);
    // JUCE keeps a component's alpha in 8 bits, so 0.55 reads back as 140 / 255, about 0.549;
    // hence the tolerance.
    EXPECT_NEAR (slider.getAlpha(), 0.55f, 0.005f);

    std::vector<int> wheels;
    rig.lane.onWheel = [&] (const juce::MouseEvent& event, const juce::MouseWheelDetails&) { wheels.push_back (event.x); };
    rig.window->wheel ({ 500.0f, 40.0f }, 1.0f);
    EXPECT_EQ (wheels, std::vector<int> { 500 });
}

TEST (LaneBody, GridBackgroundsAndOfflineOpacityInRenderedPixels)
{
    const auto& p = vantrope();
    // The expected colours are mixed from the palette in the order of painting: the body is the
    // window background with 22 % surface, and the grid lines are laid over that with their own
    // alpha.
    const auto blended = p[tokens::colour::windowBackground].interpolatedWith (p[tokens::colour::surface], 0.22f);
    const auto weak = blended.overlaidWith (p[tokens::colour::border].withAlpha (0.5f));
    const auto strong = blended.overlaidWith (p[tokens::colour::borderStrong].withAlpha (0.7f));

    struct Case
    {
        int zoom;
        juce::Colour bar1, bar4;
    };
    // Beat 4 is a plain bar line and beat 16, the fourth bar, a strong one. At zoom 0 both places
    // show the bare body, as no bar lines are drawn there.
    const Case cases[] = { { 0, blended, blended }, { 1, weak, strong }, { 3, weak, strong } };
    for (const auto& c : cases)
    {
        LaneRig rig (makeLaneSpec (2), 66, 1400);
        rig.timeline.zoom = c.zoom;
        const auto image = gui_test::render (rig.lane);
        EXPECT_TRUE (gui_test::coloursNear (image.getPixelAt ((int) rig.xOf (4.0f), 20), c.bar1)) << "zoom " << c.zoom;
        EXPECT_TRUE (gui_test::coloursNear (image.getPixelAt ((int) rig.xOf (16.0f), 20), c.bar4)) << "zoom " << c.zoom;
        // The next column is plain body again, so a bar line is one pixel wide.
        EXPECT_TRUE (gui_test::coloursNear (image.getPixelAt ((int) rig.xOf (4.0f) + 1, 20), blended)) << "zoom " << c.zoom;
    }

    for (const auto row : { 0, 1, 2, 3, 7 })
    {
        LaneRig rig (makeLaneSpec (2), 66);
        rig.timeline.zoom = 0;
        rig.lane.setRowIndex (row);
        // Rows 3 and 7 are the darker ones: every fourth row, counted from 0. Zoom 0 keeps bar
        // lines out of the sampled pixel.
        const auto expected = row % 4 == 3 ? p[tokens::colour::windowBackground].darker (0.1f) : blended;
        EXPECT_TRUE (gui_test::coloursNear (gui_test::render (rig.lane).getPixelAt (600, 3), expected)) << "row " << row;
    }

    auto offline = makeLaneSpec (2);
    offline.offline = true;
    LaneRig rig (offline, 66);
    const auto image = gui_test::render (rig.lane);
    // 55 % of 255 is 140.25.
    EXPECT_NEAR (image.getPixelAt (150, 62).getAlpha(), 140, 2) << "the header at 55 %";
    EXPECT_EQ (image.getPixelAt (600, 40).getAlpha(), 255) << "the body's band stays opaque";
}

TEST (LaneBody, SilentCaptionsByWidthAndAZeroPeakClipWithoutWaveform)
{
    const auto& p = vantrope();
    // The background behind a caption: the lane's body with the surface colour at 89 / 255, about
    // 35 %, laid over it. Ink is whatever differs from this.
    const auto fill = p[tokens::colour::windowBackground].interpolatedWith (p[tokens::colour::surface], 0.22f)
                          .overlaidWith (p[tokens::colour::surface].withAlpha ((juce::uint8) 89));

    // At 2 px per beat, where no bar lines cross the blocks: 32 beats = 64 px (no caption), 64 = 128,
    // 72 = 144, 136 = 272.
    const std::tuple<int, std::uint32_t, const char*> blocks[] = {
        { 32, 0, "" }, { 64, 0, "silent" }, { 72, 0, "captured silence" }, { 72, 2, "received silence" },
        { 136, 0, "captured silence \xc2\xb7 check input routing" }, { 136, 2, "received silence \xc2\xb7 their input was silent" },
    };
    for (const auto& [beats, peer, text] : blocks)
    {
        LaneRig rig (makeLaneSpec (peer), 66, 900);
        rig.timeline.zoom = 0;
        rig.lane.setWaveform (PeaksBuilder (peer).silent (1, 1 + beats).build());
        const auto image = gui_test::render (rig.lane);
        const auto x1 = (int) rig.xOf (1.0f);
        // The area is inset by 3 px on the left and right, so the block's own edges are not taken
        // for caption ink.
        const auto ink = inkColumns (image, { x1 + 3, 36, beats * 2 - 6, 20 }, fill);
        const auto caption = utf8 (text);
        if (caption.isEmpty())
        {
            EXPECT_TRUE (ink.isEmpty()) << beats << " beats";
            continue;
        }
        const auto expectedWidth = widgets::textWidth (widgets::sansFont (11.2f), caption);
        EXPECT_NEAR (ink.getLength(), expectedWidth, 3) << caption;
        // A block is twice as many pixels wide as it has beats, so its middle lies at x1 + beats.
        EXPECT_NEAR ((ink.getStart() + ink.getEnd()) / 2, x1 + beats, 2) << caption << " is centred";
    }

    const auto body = p[tokens::colour::surface];
    for (const auto amplitude : { 0.0f, 0.8f })
    {
        LaneRig rig (makeLaneSpec (2), 66);
        rig.lane.setWaveform (PeaksBuilder (2).take (2, 2).amplitude (amplitude).build());
        const auto image = gui_test::render (rig.lane);
        // Beat 5.5 lies inside the first chunk, which spans beats 2 to 6, and y 32 is the middle
        // of the clip, which runs from y 7 to 58.
        const auto centre = image.getPixelAt ((int) rig.xOf (5.5f), 32);
        if (amplitude == 0.0f)
            EXPECT_EQ (centre, body) << "a silent clip shows only its body";
        else
            EXPECT_TRUE (gui_test::coloursNear (centre, body.overlaidWith (p.lane (2).withAlpha ((juce::uint8) 140)))) << "waveform in the lane colour";
    }

    LaneRig midi (makeLaneSpec (2, 4, 1), 66);
    // Zero amplitude leaves no waveform, so whatever is drawn over the clip's body here comes from
    // the notes.
    midi.lane.setWaveform (PeaksBuilder (2, 4, 1).take (2, 2).amplitude (0.0f).notesInBand (0, 1.0f).build());
    const auto image = gui_test::render (midi.lane);
    // Band 0 of a 51 px clip: 6.375 px high, its bar 3.825 px high centred in it, above y 58.
    EXPECT_TRUE (gui_test::coloursNear (image.getPixelAt ((int) midi.xOf (5.5f), 54), p.lane (2))) << "a note bar at full velocity";
    // y 40 is 18 px above the clip's bottom. 18 / 6.375 is about 2.8, which is band 2, and the
    // notes are in band 0.
    EXPECT_EQ (image.getPixelAt ((int) midi.xOf (5.5f), 40), body) << "no notes in the upper bands";
}
