// The processor's take editor, export service and waveform peaks as the editor and the host meet them.
#include "ProcessorHarness.h"

#include <OpusToneChunks.h>
#include <ScratchFolder.h>

#include <processor/LaneId.h>

#include <gtest/gtest.h>

#include <future>

using gantrook::rewrite::ExportService;
using gantrook::rewrite::PluginProcessor;
using gantrook::rewrite::laneId;
using gantrook::rewrite::engine::Chunk;
using namespace processor_testing;

namespace
{
// Each chunk is moved into the store, so the loop variable holds nothing of use after the put. The
// peer number given here goes into the chunks and has to match the lane whose store is filled.
void putTone (gantrook::rewrite::engine::ChunkStore& store, uint32_t peer, int32_t firstBeat, int beats)
{
    for (auto& chunk : testing_support::opusToneChunks (peer, firstBeat, beats))
        store.put (std::move (chunk));
}

ExportService::ExportOutcome exportMix (PluginProcessor& processor, const juce::File& file)
{
    // A std::promise cannot be copied, so the callback holds it through a shared pointer. That
    // also keeps it alive for a callback that arrives after the wait below has run out.
    auto promise = std::make_shared<std::promise<ExportService::ExportOutcome>>();
    auto outcome = promise->get_future();
    processor.getExportService().startMixExport (file, {}, [promise] (const ExportService::ExportOutcome& o) { promise->set_value (o); });
    EXPECT_EQ (outcome.wait_for (std::chrono::seconds (120)), std::future_status::ready);
    return outcome.get();
}

float exportedPeak (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader takes over the released stream; the flag has the stream deleted as well when the
    // file cannot be opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    // No magnitude is negative, so an unreadable file fails the comparison with silence as well as
    // those with a level.
    if (reader == nullptr)
        return -1.0f;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio.getMagnitude (0, audio.getNumSamples());
}
} // namespace

TEST (ProcessorTakes, ClipEditsTravelWithTheHostState)
{
    PluginProcessor saved;
    saved.getPeerSlots().claim (2);
    // The key reads peer, stream, kind, first tick, end tick. At 960 ticks a beat this is the
    // second beat of slot 2.
    saved.getPeerSlots().get (2)->store.put (Chunk::makeSilent (Chunk::Key (2, 0, 0, 960, 1920)));
    saved.getTakeEditor().setClipOffset ({ Chunk::Key (0, 0, 0, 0, 960) }, 1.5);
    ASSERT_TRUE (saved.getTakeEditor().hideRanges (2, { Chunk::Key (2, 0, 0, 960, 1920) }));

    juce::MemoryBlock state;
    saved.getStateInformation (state);

    PluginProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.clipEditsSnapshot()->clipOffsets(), saved.clipEditsSnapshot()->clipOffsets());
    EXPECT_EQ (restored.clipEditsSnapshot()->hiddenRanges(), saved.clipEditsSnapshot()->hiddenRanges());
    // This processor was never given the chunk that was hidden, so the count has to come from the
    // restored state alone.
    EXPECT_EQ (restored.hiddenRangeCount (2, 0, 0), 1);
    EXPECT_EQ (restored.getSelfMonitorMixer().clipEdits(), restored.clipEditsSnapshot()) << "published to the own lane";
}

TEST (ProcessorTakes, ExportHearsTheOwnLaneAsTheMonitorDoes)
{
    ScratchFolder scratch;
    PluginProcessor processor;
    Host host (processor, 48000.0, 512);
    host.prepare();
    putTone (processor.getOwnStore(), 0, 0, 2);

    ASSERT_TRUE (exportMix (processor, scratch / "loud.wav").ok);
    EXPECT_NEAR (exportedPeak (scratch / "loud.wav"), 0.5f, 0.05f);

    // The tone peaks at 0.5, so half the gain gives 0.5 x 0.5 = 0.25.
    processor.selfDryGain = 0.5f;
    ASSERT_TRUE (exportMix (processor, scratch / "half.wav").ok);
    EXPECT_NEAR (exportedPeak (scratch / "half.wav"), 0.25f, 0.03f);

    processor.selfMute = true;
    const auto muted = exportMix (processor, scratch / "muted.wav");
    ASSERT_TRUE (muted.ok);
    EXPECT_FALSE (muted.empty) << "a muted lane still sets the range";
    // Exactly zero, unlike the levels above, which need a tolerance because Opus is lossy: a muted
    // lane must add nothing at all.
    EXPECT_EQ (exportedPeak (scratch / "muted.wav"), 0.0f);
    processor.releaseResources();
}

TEST (ProcessorTakes, CoverageAndExportReadiness)
{
    PluginProcessor processor;
    EXPECT_EQ (processor.sessionCoverage(), 0.0);
    EXPECT_EQ (processor.exportReadiness(), 0);

    putTone (processor.getOwnStore(), 0, 0, 2);
    processor.getPeerSlots().claim (1);
    // One silent chunk for each of beats 8 to 15: the first spans ticks 7680 to 8640 and the last
    // ends at 15360, which is beat 16.
    for (int beat = 8; beat < 16; ++beat)
        processor.getPeerSlots().get (1)->store.put (Chunk::makeSilent (Chunk::Key (1, 0, 0, beat * 960, (beat + 1) * 960)));
    // The own lane covers beats 0 to 2 and the peer beats 8 to 16, which is 2 + 8 = 10 beats out
    // of the 16 up to the last end. The gap from 2 to 8 counts as uncovered.
    EXPECT_DOUBLE_EQ (processor.sessionCoverage(), 10.0 / 16.0);

    EXPECT_EQ (processor.exportReadiness(), 1) << "lanes registered, nothing drawn yet";
    processor.getPeakCache().runPass();
    EXPECT_EQ (processor.exportReadiness(), 3);
    EXPECT_TRUE (processor.getPeakCache().lanePeaks (laneId (1, 0, 0))->complete) << "a lane of silence is finished";

    // Drops the peaks of both lanes in use, 0 and 1, while their chunks stay in the stores;
    // readiness then falls from 3 to 2 and not back to 0.
    for (int slot = 0; slot <= 5; ++slot)
        processor.getPeakCache().removeLane (laneId (slot, 0, 0));
    EXPECT_EQ (processor.exportReadiness(), 2);
}

TEST (ProcessorTakes, AuditionPlaysThroughTheBlockCallbackWhileStopped)
{
    PluginProcessor processor;
    Host host (processor, 44100.0, 441);
    host.prepare();
    host.playHead.playing = false;
    putTone (processor.getOwnStore(), 0, 0, 1);

    std::promise<int32_t> result;
    processor.getTakeEditor().startAudition (0, { Chunk::Key (0, 0, 0, 0, 960) }, [&result] (int32_t code) { result.set_value (code); });
    auto code = result.get_future();
    ASSERT_EQ (code.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    ASSERT_EQ (code.get(), 0);
    // One beat lasts half a second here, which is 22050 samples at 44100 Hz; a few samples of
    // difference are allowed.
    EXPECT_NEAR (processor.getTakeEditor().audition().clipLength(), 22050, 8);

    std::vector<float> output;
    host.play (44100, {}, &output);
    float loudest = 0.0f;
    // Looks from 0.1 s to 0.4 s only, so that the edges of the half-second clip do not affect the
    // level.
    for (size_t i = 4410; i < 17640; ++i)
        loudest = std::max (loudest, std::abs (output[i]));
    EXPECT_NEAR (loudest, 0.5f, 0.05f);
    // Past the clip the output must be exactly silent. ASSERT stops at the first wrong sample
    // instead of reporting thousands.
    for (size_t i = 22050; i < output.size(); ++i)
        ASSERT_EQ (output[i], 0.0f) << i;
    EXPECT_FALSE (processor.getTakeEditor().audition().isPlaying());

    processor.releaseResources();
}
