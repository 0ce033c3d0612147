#include "ChildProcess.h"

#include <ScratchFolder.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

// An X server of its own on a free display, so that tests can run side by side. Never :0: JUCE
// falls back to ":0.0" when DISPLAY is unset, so the headless tests running beside this one
// would connect to it and lose their connection when it stops.
class VirtualDisplay
{
public:
    explicit VirtualDisplay (const juce::File& log)
    {
        const int first = 200 + static_cast<int> (getpid() % 500);
        for (int display = first; display < first + 20 && number.empty(); ++display)
            start (std::to_string (display), log);
    }

    // ":<n>", or empty when no server came up.
    std::string name() const { return number.empty() ? std::string() : ":" + number; }

private:
    // Xvfb writes the display number and a newline to descriptor 3 once it accepts connections,
    // and ends at once when another server has the display.
    void start (const std::string& display, const juce::File& log)
    {
        int fds[2];
        if (pipe2 (fds, O_CLOEXEC) != 0)
            return;

        ChildProcess::Options options;
        options.arguments = { "Xvfb", ":" + display, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24" };
        options.output = log;
        options.passedDescriptor = fds[1];
        auto candidate = std::make_unique<ChildProcess> (options);
        close (fds[1]);

        const auto written = readLine (fds[0], *candidate);
        close (fds[0]);
        if (written == display)
        {
            server = std::move (candidate);
            number = display;
        }
    }

    static std::string readLine (int fd, ChildProcess& process)
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (text.find ('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        {
            pollfd waiting { fd, POLLIN, 0 };
            if (poll (&waiting, 1, 100) <= 0)
            {
                if (! process.isRunning())
                    break;
                continue;
            }
            char buffer[16];
            const auto count = read (fd, buffer, sizeof (buffer));
            if (count <= 0)
                break;
            text.append (buffer, static_cast<size_t> (count));
        }
        const auto end = text.find ('\n');
        return end == std::string::npos ? std::string() : text.substr (0, end);
    }

    std::unique_ptr<ChildProcess> server;
    std::string number;
};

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

TEST (StandaloneProgramTest, RunsOnJackUnderXvfbAndQuitsOnTerminate)
{
    const juce::File program (WRAPPER_TEST_STANDALONE);
    ScratchFolder scratch;
    const auto home = scratch / "home";
    const auto progress = scratch / "progress.txt";
    const auto programLog = scratch / "program.log";
    writeJackDeviceSettings (home, program.getFileName());

    const VirtualDisplay display (scratch / "xvfb.log");
    ASSERT_FALSE (display.name().empty()) << "Xvfb did not start (scripts/setup.sh installs it)" << logOf (scratch / "xvfb.log");

    const auto serverName = "wrapper-test-" + std::to_string (getpid());
    const JackServer jack (serverName, scratch / "jackd.log");
    ASSERT_TRUE (jack.isReady()) << "jackd did not start (scripts/setup.sh installs it)" << logOf (scratch / "jackd.log");

    ChildProcess standalone ({ { program.getFullPathName().toStdString() },
                               { { "HOME", home.getFullPathName().toStdString() },
                                 { "DISPLAY", display.name() },
                                 { "JACK_DEFAULT_SERVER", serverName },
                                 { "WRAPPER_TEST_PROGRESS_FILE", progress.getFullPathName().toStdString() } },
                               programLog });
    ASSERT_TRUE (standalone.started()) << standalone.startError();

    // A couple of seconds of audio: the test processor reports after 200 blocks of 512 samples.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (! progress.loadFileAsString().contains ("processed") && standalone.isRunning()
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (50ms);

    const auto report = progress.loadFileAsString();
    ASSERT_TRUE (report.startsWith ("processed ")) << report << logOf (programLog);
    EXPECT_TRUE (report.contains (" at 48000 Hz, largest block 512")) << report;
    EXPECT_TRUE (jack.ports (scratch / "ports.txt").contains ("Vantrope:out_1")) << "the program is no client of the JACK server";

    standalone.signal (SIGTERM);
    const auto status = standalone.waitForExit (60s);
    ASSERT_TRUE (status.has_value()) << "the program did not quit" << logOf (programLog);
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << "wait status " << *status << logOf (programLog);
    EXPECT_TRUE (progress.loadFileAsString().endsWith ("destroyed\n")) << "the processor was not deleted on the way out";
}
} // namespace
