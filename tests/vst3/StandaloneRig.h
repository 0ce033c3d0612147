#pragma once

// What a test needs to run a standalone program as a user would, each beside the others: an X
// server and a JACK server of its own, and the audio settings that point the program at the JACK
// server.

#include "ChildProcess.h"

#include <ScratchFolder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace standalone_rig
{
using namespace std::chrono_literals;

// An X server of its own on a free display, so that tests can run side by side. Never :0: JUCE
// falls back to ":0.0" when DISPLAY is unset, so the headless tests running beside this one
// would connect to it and lose their connection when it stops.
class VirtualDisplay
{
public:
    explicit VirtualDisplay (const juce::File& log, std::string screenSize = "1280x800")
    {
        const int first = 200 + static_cast<int> (getpid() % 500);
        for (int display = first; display < first + 20 && number.empty(); ++display)
            start (std::to_string (display), screenSize, log);
    }

    // ":<n>", or empty when no server came up.
    std::string name() const { return number.empty() ? std::string() : ":" + number; }

private:
    // Xvfb writes the display number and a newline to descriptor 3 once it accepts connections,
    // and ends at once when another server has the display.
    void start (const std::string& display, const std::string& screenSize, const juce::File& log)
    {
        int fds[2];
        if (pipe2 (fds, O_CLOEXEC) != 0)
            return;

        ChildProcess::Options options;
        options.arguments = { "Xvfb", ":" + display, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screenSize + "x24" };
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
inline void writeJackDeviceSettings (const juce::File& home, const juce::String& programName)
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

inline juce::String logOf (const juce::File& log)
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

        display = std::make_unique<VirtualDisplay> (scratch / "xvfb.log", screenSize);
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

    std::string screenSize = "1280x800";
    ScratchFolder scratch;
    const juce::File home = scratch / "home";
    const juce::File programLog = scratch / "program.log";
    const std::string serverName = "vantrope-test-" + std::to_string (getpid());
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<JackServer> jack;
    std::unique_ptr<ChildProcess> standalone;
};

} // namespace standalone_rig
