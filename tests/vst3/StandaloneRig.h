#pragma once

// What a test needs to run a standalone program as a user would, each beside the others: an X
// server and a JACK server of its own, and the audio settings that point the program at the JACK
// server.

#include "ChildProcess.h"
#include "VirtualDisplay.h"

#include <ScratchFolder.h>

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace standalone_rig
{
using namespace std::chrono_literals;

/** One of a few places for a JACK server on this machine, held while the server runs. JACK
    refuses a ninth server, and the tests that start servers run side by side; a test that needs
    two takes them one at a time, which cannot deadlock while fewer such tests run at once than
    there are places. */
class JackServerPlace
{
public:
    static constexpr int places = 6;

    JackServerPlace()
    {
        const auto deadline = std::chrono::steady_clock::now() + 10min;
        while (descriptor < 0 && std::chrono::steady_clock::now() < deadline)
        {
            for (int place = 0; place < places && descriptor < 0; ++place)
                take (place);
            if (descriptor < 0)
                std::this_thread::sleep_for (100ms);
        }
    }

    ~JackServerPlace()
    {
        if (descriptor >= 0)
            ::close (descriptor); // releases the lock
    }

    JackServerPlace (const JackServerPlace&) = delete;
    JackServerPlace& operator= (const JackServerPlace&) = delete;

private:
    void take (int place)
    {
        const auto path = "/tmp/vantrope-jack-place-" + std::to_string (::getuid()) + "-" + std::to_string (place) + ".lock";
        const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            descriptor = fd;
        else
            ::close (fd);
    }

    int descriptor = -1;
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
    JackServerPlace place; // taken before the server starts, given back after it has stopped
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

/** One preference in the settings folder's file, as the user left it before the program starts. */
template <typename Setting, typename Value>
void writeStoredSetting (const juce::File& settingsFolder, const Setting& setting, const Value& value)
{
    using namespace gantrook::rewrite;
    ASSERT_TRUE (settingsFolder.createDirectory());
    auto store = openSettingsStore (settingsFolder.getChildFile ("Vantrope.settings"));
    writeSetting (*store, setting, value);
    ASSERT_TRUE (store->save());
}

/** A returning user's settings: the first-run tour was seen, so nothing covers the window. */
inline void markFirstRunTourSeen (const juce::File& settingsFolder)
{
    writeStoredSetting (settingsFolder, gantrook::rewrite::settings::firstRunTourSeen, true);
}

/** Whether the program meets a returning user, who has seen the first-run tour, or a first run. */
enum class FirstRun
{
    tourSeen,
    tourDue
};

/** The driver's side of a program's UI script channel: numbered command files in, reply lines out. */
class ScriptDriver
{
public:
    explicit ScriptDriver (juce::File folderIn) : folder (std::move (folderIn)) {}

    /** Writes the next command; the program reads a file only once it is complete. */
    void write (const juce::String& command)
    {
        const auto name = "cmd-" + juce::String (++sent) + ".txt";
        const auto partial = folder.getChildFile ("." + name);
        ASSERT_TRUE (partial.replaceWithData (command.toRawUTF8(), command.getNumBytesAsUTF8()));
        ASSERT_TRUE (partial.moveFileTo (folder.getChildFile (name)));
    }

    juce::StringArray replies() const
    {
        juce::StringArray lines;
        lines.addLines (folder.getChildFile ("ui-script.log").loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    bool answered() const { return replies().size() >= sent; }

    /** The reply to the last command, without the command it echoes. */
    juce::String lastReply (const juce::String& command) const
    {
        const auto line = replies()[sent - 1];
        return line.endsWith (" " + command) ? line.dropLastCharacters (command.length() + 1) : line;
    }

private:
    juce::File folder;
    int sent = 0;
};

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

/** One standalone program of several in a test, driven only through its UI script channel: its
    own HOME, settings folder (which holds its cache) and script folder under one folder, on a
    JACK server of its own, shown on the display it is given. */
class ScriptedStandalone
{
public:
    static constexpr auto startLimit = 120s;

    ScriptedStandalone (const juce::File& folderIn, std::string serverNameIn)
        : folder (folderIn), serverName (std::move (serverNameIn))
    {
    }

    /** Starts the JACK server and the program on the display, with its audio device set to the
        server and its script channel open. */
    void start (const juce::File& program, const std::string& displayName, Environment environment,
                FirstRun firstRun = FirstRun::tourSeen)
    {
        ASSERT_TRUE (scriptFolder.createDirectory());
        ::chmod (scriptFolder.getFullPathName().toRawUTF8(), 0700);
        if (firstRun == FirstRun::tourSeen)
            markFirstRunTourSeen (settingsFolder);
        writeJackDeviceSettings (home, program.getFileName());

        jack = std::make_unique<JackServer> (serverName, folder.getChildFile ("jackd.log"));
        ASSERT_TRUE (jack->isReady()) << "jackd did not start (scripts/setup.sh installs it)" << logOf (folder.getChildFile ("jackd.log"));

        environment.insert (environment.end(), { { "HOME", home.getFullPathName().toStdString() },
                                                 { "DISPLAY", displayName },
                                                 { "JACK_DEFAULT_SERVER", serverName },
                                                 { "VANTROPE_SETTINGS_DIR", settingsFolder.getFullPathName().toStdString() },
                                                 { "VANTROPE_UI_SCRIPT_DIR", scriptFolder.getFullPathName().toStdString() } });
        process = std::make_unique<ChildProcess> (ChildProcess::Options { { program.getFullPathName().toStdString() },
                                                                          environment, programLog });
        ASSERT_TRUE (process->started()) << process->startError();
    }

    /** Polls until the condition holds, the program has ended or the limit has passed. */
    bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds limit = startLimit,
                  std::chrono::milliseconds interval = 50ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (! condition() && process->isRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (interval);
        return condition();
    }

    /** Sends one command and waits for its reply. */
    juce::String send (const juce::String& command)
    {
        driver.write (command);
        if (! waitFor ([&] { return driver.answered(); }))
            ADD_FAILURE() << "no reply to " << command << logs();
        return driver.lastReply (command);
    }

    /** Keeps sending a query until its reply holds the text, or the limit has passed. */
    bool replyContains (const juce::String& command, const juce::String& text, std::chrono::milliseconds limit = startLimit)
    {
        return waitFor ([&] { return send (command).contains (text); }, limit);
    }

    /** Sends SIGTERM as a session manager or a shell would, and expects a clean exit. */
    void quitsCleanly()
    {
        process->signal (SIGTERM);
        const auto status = process->waitForExit (60s);
        ASSERT_TRUE (status.has_value()) << "the program did not quit" << logs();
        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << "wait status " << *status << logs();
    }

    /** The ends of its diagnostics log and of its output, for a failure message. */
    juce::String logs() const { return logOf (diagnostics) + logOf (programLog); }

    /** Its diagnostics lines about pairing and links, which a busy log would push out of logs(). */
    juce::String linkLog() const
    {
        juce::StringArray lines;
        lines.addLines (diagnostics.loadFileAsString());
        juce::StringArray about;
        for (const auto& line : lines)
            if (line.contains ("  PAIR") || line.contains ("  CONN") || line.contains ("  RTC") || line.contains ("  SESSION"))
                about.add (line);
        return "\n--- " + folder.getFileName() + " links ---\n" + about.joinIntoString ("\n").getLastCharacters (4000);
    }

    const juce::File folder;
    const juce::File home = folder.getChildFile ("home");
    const juce::File settingsFolder = folder.getChildFile ("settings");
    const juce::File diagnostics = settingsFolder.getChildFile ("diagnostics.log");
    const juce::File scriptFolder = folder.getChildFile ("script");
    const juce::File programLog = folder.getChildFile ("program.log");

private:
    std::string serverName;
    std::unique_ptr<JackServer> jack;
    std::unique_ptr<ChildProcess> process;
    ScriptDriver driver { scriptFolder };
};

} // namespace standalone_rig
