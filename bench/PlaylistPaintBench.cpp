// What the playlist costs on the message thread: painting one long lane full of clips.
#include <ui/gallery/PlaylistSamples.h>
#include <ui/panels/playlist/PlaylistLane.h>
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
    shell::LaneSpec spec;
    spec.name = "Jonas";
    spec.subtitle = "online";
    spec.peer = 1;
    spec.colourIndex = 0;
    lane.setSpec (spec);
    lane.setWaveform (gallery::samplePeaks (manyClips()));
    state.counters["clips"] = (double) lane.clips().size();
    paint (state, lane);
}
} // namespace

BENCHMARK (BM_PaintLaneOf256Clips)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    shell::BrandTypeLookAndFeel::installAsDefault();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
