#include "StandaloneRig.h"

#include <ScratchFolder.h>
#include <ToneChunkFiles.h>

#include <engine/cache/ProjectCacheFolders.h>

#include <gtest/gtest.h>

// Last: the X headers define words (None, Bool) that other headers use as names.
#include <XScreenshot.h>

#include <optional>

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

/** The program's window on the display: the largest mapped top-level window there. */
std::optional<juce::Rectangle<int>> programWindow (Display* x)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<juce::Rectangle<int>> largest;
    if (XQueryTree (x, DefaultRootWindow (x), &root, &parent, &children, &count) == 0)
        return largest;
    for (unsigned i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (x, children[i], &attributes) != 0 && attributes.map_state == IsViewable
            && (! largest || attributes.width * attributes.height > largest->getWidth() * largest->getHeight()))
            largest = juce::Rectangle<int> (attributes.x, attributes.y, attributes.width, attributes.height);
    }
    if (children != nullptr)
        XFree (children);
    return largest;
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
    // The editor's frame on screen, not the first-run tour over it.
    ASSERT_TRUE (settings.createDirectory());
    ASSERT_TRUE (settings.getChildFile ("Vantrope.settings")
                     .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"firstRunTourSeen\" val=\"1\"/></PROPERTIES>\n"));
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

    // Its window shows the editor at its default size once the splash has given way.
    ASSERT_TRUE (waitFor ([&] { return diagnostics.loadFileAsString().contains ("EDITOR: splash revealed root"); })) << logOf (diagnostics);
    if (auto* x = XOpenDisplay (display->name().c_str()))
    {
        juce::Image shot;
        const auto shown = waitFor ([&] {
            const auto window = programWindow (x);
            if (! window || window->getWidth() < 1056 || window->getHeight() < 984)
                return false;
            // The holder's window frames its content with an equal border on the left, right and
            // bottom; the title bar is above.
            const int border = (window->getWidth() - 1056) / 2;
            shot = x_shot::grab (x, DefaultRootWindow (x), { window->getX() + border, window->getBottom() - border - 984, 1056, 984 });
            return x_shot::showsEditorInterface (shot);
        });
        XCloseDisplay (x);
        EXPECT_TRUE (shown) << "the interface replaced the splash on the screen";
        x_shot::keep (shot, "standalone");
    }
    else
    {
        ADD_FAILURE() << "the test could not reach the program's display";
    }

    quitsCleanly();
    EXPECT_TRUE (diagnostics.loadFileAsString().contains ("~PluginProcessor EXIT")) << "the processor was not torn down" << logOf (diagnostics);
    EXPECT_TRUE (diagnostics.loadFileAsString().contains ("EDITOR: openGLContext.detach() done")) << "the editor was not closed" << logOf (diagnostics);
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
