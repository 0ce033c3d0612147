#include "ChildProcess.h"
#include "VirtualDisplay.h"

#include <ScratchFolder.h>
#include <ToneChunkFiles.h>

#include <engine/cache/ProjectCacheFolders.h>

#include <gtest/gtest.h>

// Last: the X headers define words (None, Bool) that other headers use as names.
#include <XScreenshot.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

// JACK's dummy back end at 48 kHz in blocks of 512, under a server name of its own.
class JackServer
{
public:
    JackServer (const std::string& serverName, const juce::File& log)
        : name (serverName),
          server ({ { "jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "512" },
                    { { "JACK_NO_AUDIO_RESERVATION", "1" } },
                    log })
    {
        ready = server.started()
             && runsSuccessfully ({ { "jack_wait", "-s", name, "-w", "-t", "30" }, {}, log }, 40s);
    }

    bool isReady() const { return ready; }

    // The server's ports, one a line, as jack_lsp lists them.
    juce::String ports (const juce::File& listing) const
    {
        listing.deleteFile();
        if (! runsSuccessfully ({ { "jack_lsp", "-s", name }, {}, listing }, 30s))
            return {};
        return listing.loadFileAsString();
    }

private:
    std::string name;
    ChildProcess server;
    bool ready = false;
};

// The settings the standalone holder reads at start ("~/.config/<name>.settings"): its audio
// device is the JACK server's system ports.
void writeJackDeviceSettings (const juce::File& home, const juce::String& programName)
{
    juce::XmlElement properties ("PROPERTIES");
    auto* value = properties.createNewChildElement ("VALUE");
    value->setAttribute ("name", "audioSetup");
    auto* setup = value->createNewChildElement ("DEVICESETUP");
    setup->setAttribute ("deviceType", "JACK");
    setup->setAttribute ("audioOutputDeviceName", "system");
    setup->setAttribute ("audioInputDeviceName", "system");
    setup->setAttribute ("audioDeviceRate", 48000);
    setup->setAttribute ("audioDeviceBufferSize", 512);

    const auto settings = home.getChildFile (".config").getChildFile (programName + ".settings");
    settings.getParentDirectory().createDirectory();
    ASSERT_TRUE (properties.writeTo (settings));
}

juce::String logOf (const juce::File& log)
{
    return "\n--- " + log.getFileName() + " ---\n" + log.loadFileAsString().getLastCharacters (4000);
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// A standalone program on a display of its own, playing through a JACK server of its own.
class StandaloneProgramTest : public testing::Test
{
protected:
    static constexpr auto startLimit = 120s;

    // Starts the display, the server and the program, with its audio device set to the server.
    void start (const juce::File& program, Environment environment)
    {
        writeJackDeviceSettings (home, program.getFileName());

        display = std::make_unique<VirtualDisplay> (scratch / "xvfb.log");
        ASSERT_FALSE (display->name().empty()) << "Xvfb did not start (scripts/setup.sh installs it)" << logOf (scratch / "xvfb.log");

        jack = std::make_unique<JackServer> (serverName, scratch / "jackd.log");
        ASSERT_TRUE (jack->isReady()) << "jackd did not start (scripts/setup.sh installs it)" << logOf (scratch / "jackd.log");

        environment.insert (environment.end(), { { "HOME", home.getFullPathName().toStdString() },
                                                 { "DISPLAY", display->name() },
                                                 { "JACK_DEFAULT_SERVER", serverName } });
        standalone = std::make_unique<ChildProcess> (ChildProcess::Options { { program.getFullPathName().toStdString() },
                                                                             environment, programLog });
        ASSERT_TRUE (standalone->started()) << standalone->startError();
    }

    // Polls until the condition holds, the program has ended or a generous limit has passed.
    bool waitFor (const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + startLimit;
        while (! condition() && standalone->isRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (50ms);
        return condition();
    }

    // Sends SIGTERM as a session manager or a shell would, and expects a clean exit.
    void quitsCleanly()
    {
        standalone->signal (SIGTERM);
        const auto status = standalone->waitForExit (60s);
        ASSERT_TRUE (status.has_value()) << "the program did not quit" << logOf (programLog);
        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << "wait status " << *status << logOf (programLog);
    }

    ScratchFolder scratch;
    const juce::File home = scratch / "home";
    const juce::File programLog = scratch / "program.log";
    const std::string serverName = "vantrope-test-" + std::to_string (getpid());
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<JackServer> jack;
    std::unique_ptr<ChildProcess> standalone;
};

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
