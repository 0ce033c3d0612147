#include "StandaloneRig.h"

#include <ScratchFolder.h>
#include <ToneChunkFiles.h>

#include <engine/cache/ProjectCacheFolders.h>

#include <gtest/gtest.h>

namespace
{
using namespace standalone_rig;

TEST_F (StandaloneProgramTest, RunsOnJackUnderXvfbAndQuitsOnTerminate)
{
    const juce::File program (WRAPPER_TEST_STANDALONE);
    const auto progress = scratch / "progress.txt";
    start (program, { { "WRAPPER_TEST_PROGRESS_FILE", progress.getFullPathName().toStdString() } });
    if (HasFatalFailure())
        return;

    // A couple of seconds of audio: the test processor reports after 200 blocks of 512 samples.
    const auto report = [&] { return progress.loadFileAsString(); };
    ASSERT_TRUE (waitFor ([&] { return report().contains ("processed"); })) << report() << logOf (programLog);
    EXPECT_TRUE (report().startsWith ("processed ")) << report();
    EXPECT_TRUE (report().contains (" at 48000 Hz, largest block 512")) << report();
    EXPECT_TRUE (jack->ports (scratch / "ports.txt").contains ("Vantrope:out_1")) << "the program is no client of the JACK server";

    quitsCleanly();
    EXPECT_TRUE (progress.loadFileAsString().endsWith ("destroyed\n")) << "the processor was not deleted on the way out";
}

juce::StringArray chunkFilesBelow (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.gkchunk"))
        names.add (file.getRelativePathFrom (folder));
    return names;
}

// The shipped program with the simulated transport: it plays its tone through JACK all the time,
// but with no session open it captures nothing.
TEST_F (StandaloneProgramTest, TheProgramPlaysTheSimulatedTransportAndLeavesNoChunksOutsideASession)
{
    const auto settings = scratch / "settings";
    const auto diagnostics = settings.getChildFile ("diagnostics.log");
    start (juce::File (VANTROPE_STANDALONE), { { "VANTROPE_SIM_TRANSPORT", "440" },
                                               { "VANTROPE_SETTINGS_DIR", settings.getFullPathName().toStdString() } });
    if (HasFatalFailure())
        return;

    // The status line comes once a second from what the audio callback did: two of them showing
    // the transport playing mean that JACK drives the processor.
    const auto playingLines = [&] {
        juce::StringArray lines;
        lines.addLines (diagnostics.loadFileAsString());
        int count = 0;
        for (const auto& line : lines)
            count += line.contains ("SIM: processBlock playing=1 sending=1 captureAudio=1") ? 1 : 0;
        return count;
    };
    ASSERT_TRUE (waitFor ([&] { return playingLines() >= 3; })) << logOf (diagnostics) << logOf (programLog);
    EXPECT_TRUE (jack->ports (scratch / "ports.txt").contains ("Vantrope:out_1")) << "the program is no client of the JACK server";

    quitsCleanly();
    EXPECT_TRUE (diagnostics.loadFileAsString().contains ("~PluginProcessor EXIT")) << "the processor was not torn down" << logOf (diagnostics);
    EXPECT_EQ (chunkFilesBelow (settings.getChildFile ("cache")).joinIntoString (" "), "");
}

// The same processor with its capture gate open from the start, as once a user chose to work
// solo: the tone it plays through JACK is cut into chunks and written to its project cache.
TEST_F (StandaloneProgramTest, WithTheGateOpenTheProgramWritesTheToneIntoItsProjectCache)
{
    const auto settings = scratch / "settings";
    start (juce::File (SOLO_TEST_STANDALONE), { { "VANTROPE_SIM_TRANSPORT", "440" },
                                                { "VANTROPE_SETTINGS_DIR", settings.getFullPathName().toStdString() } });
    if (HasFatalFailure())
        return;

    // Four beats at 120 BPM make a chunk: two seconds of tone each.
    const auto cache = settings.getChildFile ("cache");
    juce::String problems;
    const auto toneChunks = [&] {
        int found = 0;
        problems.clear();
        for (const auto& project : cache.findChildFiles (juce::File::findDirectories, false))
            found += testing_support::toneChunkFiles (gantrook::rewrite::engine::ownCacheFolder (project), problems);
        return found;
    };
    ASSERT_TRUE (waitFor ([&] { return toneChunks() >= 2; }))
        << chunkFilesBelow (cache).joinIntoString (" ") << "\n" << problems << logOf (settings.getChildFile ("diagnostics.log")) << logOf (programLog);

    quitsCleanly();
    EXPECT_EQ (cache.getNumberOfChildFiles (juce::File::findDirectories), 1) << "one project";
    EXPECT_GE (toneChunks(), 2) << problems;
}
} // namespace
