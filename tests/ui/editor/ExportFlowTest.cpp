// The Cache tab's exports as a user runs them: a two-lane session of real Opus chunks, a target
// chosen in the save dialog, the file checked by the tools a user would open it with.
#include "SettingsFlowRig.h"

#include <OpusToneChunks.h>
#include <OutsideTool.h>
#include <ScratchFolder.h>

#include <ui/widgets/GKToast.h>

using namespace settings_flows;
using testing_support::runTool;

namespace
{
constexpr int beats = 4; // 2 s at 120 BPM

/** The own lane at half scale and peer slot 1 at a quarter, one sine in phase, both at full gain. */
void fillTwoLaneSession (PluginProcessor& processor)
{
    for (const auto& chunk : testing_support::opusToneChunks (0, 0, beats, 1000.0, 0.5))
        processor.getOwnStore().put (chunk);
    auto& slots = processor.getPeerSlots();
    ASSERT_EQ (slots.claim (1), 1);
    auto slot = slots.get (1);
    slot->mainMixer.gain = 1.0f;
    for (const auto& chunk : testing_support::opusToneChunks (1, 0, beats, 1000.0, 0.25))
        slot->store.put (chunk);
}

double soxValue (const juce::File& file, const char* option)
{
    const auto result = runTool ({ "sox", "--i", option, file.getFullPathName() });
    EXPECT_EQ (result.exitCode, 0) << result.output;
    return result.output.trim().getDoubleValue();
}

double peakOf (const juce::File& file)
{
    const auto result = runTool ({ "sox", file.getFullPathName(), "-n", "stat" });
    EXPECT_EQ (result.exitCode, 0) << result.output;
    return result.output.fromFirstOccurrenceOf ("Maximum amplitude:", false, false).trim().getDoubleValue();
}

/** Chooses the file in the save dialog of the flow's next export and waits for its outcome. */
void exportThroughChooser (FlowRig& rig, const juce::File& chosen)
{
    rig.chooserAnswers.push_back (chosen);
    rig.exports.exportMix();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! rig.exports.isExportRunning(); }));
}
} // namespace

TEST (ExportFlow, TheMixOfTwoLanesIsARealWavAndFlacWithItsLengthAndPeak)
{
    ScratchFolder scratch;
    FlowRig rig;
    fillTwoLaneSession (rig.processor);
    rig.cache.refreshCacheUsage();
    const auto coverageLine = rig.exportLine();
    ASSERT_TRUE (coverageLine.startsWith ("Session is ")) << coverageLine;

    // Cancelling the save dialog changes nothing.
    rig.exports.exportMix();
    ASSERT_EQ (rig.choosers.size(), 1u);
    const auto& request = rig.choosers.back();
    EXPECT_EQ (request.title, "Export session mix (WAV or FLAC)");
    EXPECT_EQ (request.patterns, "*.wav;*.flac");
    EXPECT_TRUE (request.save);
    EXPECT_EQ (request.start.getFileName(), "Vantrope Mix.wav");
    EXPECT_FALSE (rig.exports.isExportRunning());
    EXPECT_EQ (rig.exportLine(), coverageLine);
    EXPECT_TRUE (rig.toasts.empty());

    // A name without an extension writes WAV under that name with ".wav".
    const struct
    {
        const char* chosen;
        const char* written;
        const char* format;
    } cases[] = { { "mix", "mix.wav", "wav" }, { "take.FLAC", "take.FLAC", "flac" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        const auto toastsBefore = rig.toasts.size();
        exportThroughChooser (rig, scratch / c.chosen);
        const auto written = scratch / c.written;
        ASSERT_TRUE (written.existsAsFile());
        ASSERT_EQ (rig.toasts.size(), toastsBefore + 1);
        EXPECT_EQ (rig.lastToast().title, "Mix exported");
        EXPECT_EQ (rig.lastToast().body, c.written);
        EXPECT_EQ (rig.lastToast().kind, widgets::GKToast::success);
        EXPECT_EQ (rig.exportLine(), coverageLine) << "the coverage line comes back";
        EXPECT_TRUE (rig.exportButtonsEnabled());

        const auto type = runTool ({ "sox", "--i", "-t", written.getFullPathName() });
        EXPECT_EQ (type.output.trim(), c.format);
        EXPECT_NEAR (soxValue (written, "-D"), 2.0, 0.001);
        EXPECT_EQ (soxValue (written, "-r"), 48000.0);
        EXPECT_EQ (soxValue (written, "-c"), 2.0);
        EXPECT_EQ (soxValue (written, "-b"), 16.0);
        EXPECT_NEAR (peakOf (written), 0.75, 0.05) << "both lanes at their own level, summed";
    }
    const auto flacTest = runTool ({ "flac", "-t", "-s", (scratch / "take.FLAC").getFullPathName() });
    EXPECT_EQ (flacTest.exitCode, 0) << flacTest.output;
}

TEST (ExportFlow, ARefusedSecondExportChangesNothingAndTheFirstEndsWithItsOwnOutcome)
{
    ScratchFolder scratch;
    FlowRig rig;
    fillTwoLaneSession (rig.processor);

    rig.chooserAnswers.push_back (scratch / "first.wav");
    rig.exports.exportMix();
    ASSERT_TRUE (rig.exports.isExportRunning());
    const auto progressLine = rig.exportLine();
    EXPECT_TRUE (progressLine.startsWith (juce::String::fromUTF8 ("Exporting\xe2\x80\xa6 "))) << progressLine;
    EXPECT_FALSE (rig.exportButtonsEnabled());

    // The first export reports on the message thread, so it is still running here.
    rig.chooserAnswers.push_back (scratch / "second.wav");
    rig.exports.exportGuideClick();
    ASSERT_EQ (rig.toasts.size(), 1u);
    EXPECT_EQ (rig.lastToast().title, "Export failed");
    EXPECT_EQ (rig.lastToast().body, "An export is already running");
    EXPECT_TRUE (rig.exports.isExportRunning()) << "a refused start leaves the running export alone";
    EXPECT_EQ (rig.exportLine(), progressLine);
    EXPECT_FALSE (rig.exportButtonsEnabled());

    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! rig.exports.isExportRunning(); }));
    ASSERT_EQ (rig.toasts.size(), 2u);
    EXPECT_EQ (rig.lastToast().title, "Mix exported");
    EXPECT_EQ (rig.lastToast().body, "first.wav");
    EXPECT_TRUE (rig.exportButtonsEnabled());
    EXPECT_TRUE ((scratch / "first.wav").existsAsFile());
    EXPECT_FALSE ((scratch / "second.wav").exists());
}
