// What the playlist costs on the message thread: painting one long lane full of clips, a full
// repaint of a two-hour six-lane session (under 8 ms) at its start and scrolled to its end, and
// how much of the view a playhead move asks to repaint.
#include "RepaintRecorder.h"

#include <processor/LaneId.h>
#include <ui/gallery/PlaylistSamples.h>
#include <ui/panels/playlist/PlaylistLane.h>
#include <ui/panels/playlist/PlaylistView.h>
#include <ui/shell/BrandTypeLookAndFeel.h>
#include <ui/tokens/Palette.h>

#include <benchmark/benchmark.h>

using namespace gantrook::rewrite;

namespace
{
const tokens::Palette& vantrope() { return tokens::paletteFor (tokens::ThemeId::vantrope); }

/** 256 takes of one chunk each, a beat apart, so every chunk is a clip of its own. */
gallery::SampleLane manyClips()
{
    gallery::SampleLane lane;
    for (int i = 0; i < 256; ++i)
        lane.takes.push_back ({ i * 5, 1 });
    lane.seed = 3;
    return lane;
}

void paint (benchmark::State& state, juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}

/** A 248 px header lane 1600 px wide at 16 px per beat, over the middle of 256 clips. */
void BM_PaintLaneOf256Clips (benchmark::State& state)
{
    shell::TimelineView timeline;
    timeline.zoom = 3;
    timeline.length = 1280.0f;
    timeline.firstBeat = 600.0f;
    shell::PlaylistLane lane;
    lane.setBounds (0, 0, 1600, 96);
    lane.setTimeline (&timeline);
    lane.setPalette (&vantrope());
    shell::LaneSpec laneSpec;
    laneSpec.name = "Jonas";
    laneSpec.subtitle = "online";
    laneSpec.peer = 1;
    laneSpec.colourIndex = 0;
    lane.setSpec (laneSpec);
    lane.setWaveform (gallery::samplePeaks (manyClips()));
    state.counters["clips"] = (double) lane.clips().size();
    paint (state, lane);
}

/** Six lanes (the own lane, four peers and a peer's MIDI stream), each one take of chunks of 4
    beats at 120 BPM, at 4 px per beat. */
struct Session
{
    explicit Session (int chunksPerLane) : lengthBeats ((float) chunksPerLane * 4.0f)
    {
        juce::Array<shell::LaneSpec> laneSpecs;
        for (std::uint32_t peer = 0; peer < 6; ++peer)
        {
            shell::LaneSpec laneSpec;
            laneSpec.peer = peer == 5 ? 2 : peer;
            laneSpec.sub = peer == 5 ? 4 : 0;
            laneSpec.kind = peer == 5 ? 1 : 0;
            laneSpec.name = "Lane " + juce::String (peer);
            laneSpec.subtitle = "online";
            laneSpec.colourIndex = (int) peer;
            laneSpec.captureState = peer == 0 ? 1 : 0;
            laneSpecs.add (laneSpec);
        }
        view.setBounds (0, 0, 1056, 700);
        view.setVisible (true);
        view.setPalette (&vantrope());
        view.setLanes (laneSpecs);
        view.setTimelineLength (lengthBeats);
        for (const auto& laneSpec : laneSpecs)
        {
            gallery::SampleLane lane { laneSpec.peer, laneSpec.sub, (std::uint8_t) laneSpec.kind, { { 0, chunksPerLane } }, {}, (int) laneSpec.peer };
            view.setLaneWaveform (laneId ((int) laneSpec.peer, laneSpec.sub, laneSpec.kind), gallery::samplePeaks (lane));
        }
        view.zoomBy (-1, 0.0f);
        view.setPlayhead (20.0f, false);
    }

    const float lengthBeats;
    shell::PlaylistView view;
};

constexpr int twoHours = 3600; // chunks of 4 beats at 120 BPM

/** A full repaint of the session at its start; the argument is the chunks per lane. */
void BM_PaintPlaylistSixLanes (benchmark::State& state)
{
    Session session ((int) state.range (0));
    paint (state, session.view);
}

/** The same scrolled to the session's end. */
void BM_PaintPlaylistSixLanesAtTheEnd (benchmark::State& state)
{
    Session session ((int) state.range (0));
    session.view.timeScrollBar().setCurrentRangeStart (session.lengthBeats, juce::sendNotificationSync);
    state.counters["first_beat"] = (double) session.view.timeline().firstBeat;
    paint (state, session.view);
}

/** Moves the playhead by a quarter beat and reports the area it asks to repaint. */
void BM_MovePlayhead (benchmark::State& state)
{
    Session session (twoHours);
    auto& recorder = gui_test::RepaintRecorder::attachTo (session.view);
    auto beat = 20.0f;
    long long largest = 0;
    for (auto _ : state)
    {
        recorder.clear();
        beat = beat > 180.0f ? 20.0f : beat + 0.25f;
        session.view.setPlayhead (beat, false);
        largest = std::max (largest, recorder.coveredPixels());
    }
    state.counters["repainted_px"] = (double) largest;
    state.counters["two_strips_px"] = 2.0 * 13.0 * session.view.getHeight();
    session.view.setCachedComponentImage (nullptr);
}
} // namespace

BENCHMARK (BM_PaintLaneOf256Clips)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintPlaylistSixLanes)->Unit (benchmark::kMillisecond)->Arg (256)->Arg (twoHours);
BENCHMARK (BM_PaintPlaylistSixLanesAtTheEnd)->Unit (benchmark::kMillisecond)->Arg (twoHours);
BENCHMARK (BM_MovePlayhead);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    shell::BrandTypeLookAndFeel::installAsDefault();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
