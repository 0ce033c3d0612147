/*
 * Builds two pages of playlist widgets from made-up takes: single lanes at different heights, and
 * whole playlist views. A sample lane lists its takes and silent stretches in beats; samplePeaks
 * turns that into chunk keys, ranges and peak levels, computing loudness or note rows from beat
 * and seed alone. The pages pair those peaks with a lane spec for the same peer, stream and kind,
 * then add states such as pinned or selected chunks. Beats become positions at 960 per beat, and a
 * chunk is 4 beats long.
 */
#include "GalleryFamilies.h"
#include "GalleryPageKit.h"
#include "PlaylistSamples.h"

#include <ui/panels/playlist/PlaylistLane.h>
#include <ui/panels/playlist/PlaylistView.h>
#include <processor/LaneId.h>

#include <cmath>

namespace gantrook::rewrite::gallery
{
namespace
{
using engine::WaveformPeakCache;

// The phrase factor swings between 0.10 and 0.80 over 16 beats, the pulse falls from 1.0 at a
// whole beat to about 0.55, and the grain stays between 0.70 and 1.0, so the product cannot exceed
// 0.8 and the limit is just a guard. Beat 0 with seed 1 gives 0.773 * 1.0 * 0.976, about 0.75.
float sampleAmplitude (double beat, int seed)
{
    // A phrase swelling over four bars with a beat pulse on top, different per lane.
    const auto phrase = 0.45 + 0.35 * std::sin ((beat + seed * 3.0) * juce::MathConstants<double>::pi / 8.0);
    const auto pulse = 0.55 + 0.45 * std::exp (-6.0 * (beat - std::floor (beat)));
    const auto grain = 0.85 + 0.15 * std::sin (beat * 37.0 + seed);
    return (float) juce::jlimit (0.0, 1.0, phrase * pulse * grain);
}

// The end is exclusive: a take { 0, 5 } covers beats 0 up to but not including 20.
bool insideTake (const SampleLane& lane, double beat)
{
    for (const auto& take : lane.takes)
        if (beat >= take.startBeat && beat < take.startBeat + take.chunks * 4)
            return true;
    return false;
}
} // namespace

// Works in two passes: the takes and silences first give the ranges and the last beat, then each
// level is filled up to that beat. Takes { 0, 5 } and { 36, 4 } with silence from 20 to 36 end at
// beat 52, so windowEnd is 49920.
std::shared_ptr<const WaveformPeakCache::LanePeaks> samplePeaks (const SampleLane& lane)
{
    auto peaks = std::make_shared<WaveformPeakCache::LanePeaks>();
    auto endBeat = 0;
    for (const auto& take : lane.takes)
    {
        WaveformPeakCache::AudioRange range;
        for (int c = 0; c < take.chunks; ++c)
        {
            // The second chunk of a take at beat 36 runs from 40 * 960 = 38400 to 42240. The pages
            // name a selected or pinned chunk by the same five key values, so a take that moves
            // needs those keys moved too.
            const auto start = (take.startBeat + c * 4) * 960;
            range.keys.emplace_back (lane.peer, lane.stream, lane.kind, start, start + 4 * 960);
        }
        range.start = take.startBeat * 960;
        range.end = (take.startBeat + take.chunks * 4) * 960;
        peaks->audioRanges.push_back (std::move (range));
        endBeat = juce::jmax (endBeat, take.startBeat + take.chunks * 4);
    }
    for (const auto& [start, end] : lane.silentBeats)
    {
        peaks->silentRanges.push_back ({ start * 960, end * 960 });
        endBeat = juce::jmax (endBeat, end);
    }

    for (size_t i = 0; i < peaks->levels.size(); ++i)
    {
        auto& level = peaks->levels[i];
        level.bucketsPerBeat = WaveformPeakCache::levelBucketsPerBeat[i];
        level.firstBucket = 0;
        // Bucket b stands for beat b / bucketsPerBeat, so the levels differ in size but span the
        // same beats. A lane with neither takes nor silence gets empty levels.
        const auto buckets = (size_t) (endBeat * level.bucketsPerBeat);
        level.mins.assign (buckets, 0.0f);
        level.maxs.assign (buckets, 0.0f);
        if (lane.kind == 1)
            level.noteRows.assign (buckets * (size_t) WaveformPeakCache::noteBands, 0.0f);
        for (size_t b = 0; b < buckets; ++b)
        {
            const auto beat = (double) b / level.bucketsPerBeat;
            // Buckets outside the takes, silent stretches included, keep the zeros assigned above.
            if (! insideTake (lane, beat))
                continue;
            if (lane.kind == 1)
            {
                // A bass line low, chords in the middle, a melody above, on eighth notes.
                const auto eighth = (int) std::floor (beat * 2.0);
                // One eighth in three is a rest. With seed 2, the eighths 16 and 17 (beat 8) sound
                // and 18 (beat 9) rests.
                if ((eighth + lane.seed) % 3 != 2)
                {
                    // The upper note falls in bands 2 to 6, the bass in band 0. Eighth 16 with
                    // seed 2 gives band 2 + 50 % 5 = 2, at a level of 0.4 + 0.5 * 84 / 127, about
                    // 0.73.
                    const auto band = (size_t) (2 + (eighth * 3 + lane.seed) % 5);
                    // The rows of all buckets lie one after another in a flat array, so the stride
                    // of 8 has to equal noteBands, which sized it.
                    level.noteRows[b * 8 + band] = 0.4f + 0.5f * (float) ((eighth * 37) % 127) / 127.0f;
                    level.noteRows[b * 8] = 0.6f;
                }
                continue;
            }
            const auto a = sampleAmplitude (beat, lane.seed);
            level.maxs[b] = a;
            level.mins[b] = -a * 0.92f;
        }
    }
    peaks->complete = true;
    peaks->windowEnd = endBeat * 960;
    return peaks;
}

namespace
{
// The names hold UTF-8 bytes such as the middle dot, hence fromUTF8. Capture state, gain, mute,
// solo and offline keep their defaults until the caller sets them.
shell::LaneSpec makeLaneSpec (std::uint32_t peer, std::uint16_t sub, int kind, const char* name, const char* subtitle, int colour)
{
    shell::LaneSpec laneSpec;
    laneSpec.peer = peer;
    laneSpec.sub = sub;
    laneSpec.kind = kind;
    laneSpec.name = juce::String::fromUTF8 (name);
    laneSpec.subtitle = juce::String::fromUTF8 (subtitle);
    laneSpec.colourIndex = colour;
    return laneSpec;
}

/** Lanes at the three heights the view gives them, with 248 and 156 px headers: the own lane with
    a selected clip, silence and material still arriving; a peer offline with a pinned clip and
    takes to restore; a MIDI stream. */
class LanesPage : public WidgetPage
{
public:
    LanesPage()
    {
        timeline.zoom = 2;
        timeline.firstBeat = 0.0f;
        timeline.length = 256.0f;

        struct Row
        {
            int height;
            int kind; // 0 own, 1 offline peer, 2 MIDI
        };
        const Row rows[] = { { 96, 0 }, { 66, 1 }, { 52, 2 } };
        auto y = 50;
        // The rows take 96 + 66 + 52 = 214 px and 56 px follow, with room for the next caption, so
        // the blocks start at y 50 and 320 and the second ends at 534, inside the page's 560.
        for (const auto headerWidth : { 248, 156 })
        {
            caption (juce::String (headerWidth) + " PX HEADER: LANES 96, 66 AND 52 PX HIGH", 24, y);
            for (int r = 0; r < 3; ++r)
            {
                auto& lane = add<shell::PlaylistLane> ({ 24, y, width - 48, rows[r].height });
                lane.setTimeline (&timeline);
                lane.setHeaderWidth (headerWidth);
                lane.setRowIndex (r);
                fill (lane, rows[r].kind);
                y += rows[r].height;
            }
            y += 56;
        }
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, width, 560 }; }

private:
    static constexpr int width = 1180;

    void fill (shell::PlaylistLane& lane, int kind)
    {
        if (kind == 0)
        {
            auto laneSpec = makeLaneSpec (0, 0, 0, "Mara \xc2\xb7 Hub", "host \xc2\xb7 stream 0 \xc2\xb7 dry passthrough", -1);
            laneSpec.captureState = 1;
            laneSpec.gain = 1.0f;
            lane.setSpec (laneSpec);
            lane.setWaveform (samplePeaks ({ 0, 0, 0, { { 0, 5 }, { 36, 4 } }, { { 20, 36 } }, 1 }));
            lane.setReceivingRanges ({ { 60.0f, 84.0f } });
            // This key is the first chunk of the second take, so it has to change along with the {
            // 36, 4 } above.
            lane.selectClipContaining (engine::Chunk::Key (0, 0, 0, 36 * 960, 40 * 960));
            return;
        }
        if (kind == 1)
        {
            auto laneSpec = makeLaneSpec (2, 0, 0, "Jonas \xc2\xb7 Master", "online", 3);
            laneSpec.offline = true;
            laneSpec.gain = 0.5f;
            laneSpec.mute = true;
            lane.setSpec (laneSpec);
            lane.setWaveform (samplePeaks ({ 2, 0, 0, { { 4, 6 }, { 32, 8 } }, {}, 4 }));
            lane.setPinnedChunks (std::make_shared<const shell::PinnedChunks> (
                shell::PinnedChunks { engine::Chunk::Key (2, 0, 0, 32 * 960, 36 * 960) }));
            lane.setHiddenCount (2);
            lane.setTempoMismatch (true);
            return;
        }
        auto laneSpec = makeLaneSpec (3, 4, 1, "Ilse \xc2\xb7 Keys", "stream 4", 5);
        laneSpec.solo = true;
        lane.setSpec (laneSpec);
        lane.setWaveform (samplePeaks ({ 3, 4, 1, { { 8, 10 } }, {}, 2 }));
    }

    shell::TimelineView timeline;
};

// Draws half a sine wave of 25 points across 14 beats: both ends lie at y, the middle at y - lift.
// From beat 10 with y 0.8 and lift 0.5 the middle is at beat 17 and 0.3; a negative lift bends it
// the other way. The id derives from the peer, so the strokes for peers 2 and 3 get 9 and 10.
engine::WireProtocol::AnnotationMsg sampleStroke (std::uint32_t lanePeer, float fromBeat, float y, float lift)
{
    engine::WireProtocol::AnnotationMsg stroke;
    stroke.strokeId = 7 + lanePeer;
    for (int i = 0; i <= 24; ++i)
    {
        const auto t = (float) i / 24.0f;
        engine::WireProtocol::AnnotationPoint point;
        point.beat = fromBeat + t * 14.0f;
        point.lanePeer = lanePeer;
        point.y = y - lift * std::sin (t * juce::MathConstants<float>::pi);
        stroke.points.push_back (point);
    }
    return stroke;
}

/** A session in full swing: the own lane, four peers (one offline), a MIDI stream, chat marks on
    the ruler, the playhead, a selected clip under its toolbar and two annotations; below it the two
    empty playlists, alone and in a session before any audio. */
class PlaylistPage : public WidgetPage
{
public:
    PlaylistPage()
    {
        caption ("PLAYLIST: SIX LANES, MARKS, PLAYHEAD, SELECTED CLIP, ANNOTATIONS", 24, 50);
        auto& view = add<shell::PlaylistView> ({ 24, 50, 1056, 700 });
        fill (view);

        caption ("EMPTY, WORKING ALONE", 24, 800);
        add<shell::PlaylistView> ({ 24, 800, 520, 300 });
        caption ("EMPTY, IN A SESSION", 560, 800);
        auto& waiting = add<shell::PlaylistView> ({ 560, 800, 520, 300 });
        waiting.setWorkingAlone (false);
        auto own = makeLaneSpec (0, 0, 0, "Mara \xc2\xb7 Hub", "host \xc2\xb7 stream 0 \xc2\xb7 dry passthrough", -1);
        own.captureState = 1;
        waiting.setLanes ({ own });
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 1104, 1124 }; }

private:
    // The lanes come first, since the calls after them address a lane by its id or index.
    static void fill (shell::PlaylistView& view)
    {
        auto own = makeLaneSpec (0, 0, 0, "Mara \xc2\xb7 Hub", "host \xc2\xb7 stream 0 \xc2\xb7 dry passthrough", -1);
        own.captureState = 1;
        own.gain = 1.0f;
        auto jonas = makeLaneSpec (1, 0, 0, "Jonas \xc2\xb7 Master", "online", 0);
        auto ilse = makeLaneSpec (2, 0, 0, "Ilse \xc2\xb7 Master", "online", 3);
        ilse.gain = 0.5f;
        auto tomek = makeLaneSpec (3, 0, 0, "Tomek \xc2\xb7 Master", "online", 5);
        tomek.solo = true;
        auto ruth = makeLaneSpec (4, 0, 0, "Ruth \xc2\xb7 Master", "online", 8);
        ruth.offline = true;
        // Same peer and colour as Ilse's master lane; sub 4 and kind 1 tell the two apart, and the
        // sample row { 2, 4, 1 } repeats these values so that its note rows reach this lane.
        auto keys = makeLaneSpec (2, 4, 1, "Ilse \xc2\xb7 Keys", "stream 4", 3);
        view.setLanes ({ own, jonas, ilse, tomek, ruth, keys });
        view.setTimelineLength (160.0f);

        const SampleLane lanes[] = {
            { 0, 0, 0, { { 0, 6 }, { 40, 5 } }, { { 24, 40 } }, 1 },
            { 1, 0, 0, { { 0, 10 }, { 44, 4 } }, {}, 2 },
            { 2, 0, 0, { { 8, 8 } }, { { 40, 56 } }, 3 },
            { 3, 0, 0, { { 16, 12 } }, {}, 4 },
            { 4, 0, 0, { { 0, 14 } }, {}, 5 },
            { 2, 4, 1, { { 4, 9 } }, {}, 6 },
        };
        for (const auto& lane : lanes)
            view.setLaneWaveform (laneId ((int) lane.peer, lane.stream, lane.kind), samplePeaks (lane));
        view.setLaneReceivingRanges (laneId (2, 0, 0), { { 72.0f, 96.0f } });
        view.setLaneRemovedCount (laneId (1, 0, 0), 1);
        view.setLaneTempoMismatch (3, true);
        view.setLanePinnedChunks (1, std::make_shared<const shell::PinnedChunks> (shell::PinnedChunks { engine::Chunk::Key (1, 0, 0, 44 * 960, 48 * 960) }));
        view.setRulerMarks ({ { 1, 3, 0 }, { 2, 12, 3 } });
        view.setPlayhead (30.5f, true);

        // Set before the selection below, so the state is there to be asked for when a clip gets
        // selected.
        view.clipToolbarState = [] (const shell::PlaylistLane::SelectedClipInfo&)
        {
            shell::ClipToolbar::State state;
            state.canAudition = state.canRestore = state.canPin = state.canDelete = true;
            return state;
        };
        view.lane (0)->selectClipContaining (engine::Chunk::Key (0, 0, 0, 40 * 960, 44 * 960));

        auto& overlay = view.annotations();
        overlay.setActive (true);
        overlay.applyStrokeEdit (0, sampleStroke (2, 10.0f, 0.8f, 0.5f));
        overlay.applyStrokeEdit (1, sampleStroke (3, 60.0f, 0.3f, -0.4f));
    }
};
} // namespace

std::vector<GalleryPageEntry> playlistPages()
{
    return { { "lanes", [] (const GalleryOptions&) { return std::make_unique<LanesPage>(); } },
             { "playlist", [] (const GalleryOptions&) { return std::make_unique<PlaylistPage>(); } } };
}

} // namespace gantrook::rewrite::gallery
