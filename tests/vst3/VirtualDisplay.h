#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

// An X server of its own on a free display (tall enough for an editor at its default size and a
// window title above it), so that tests can run side by side. Never :0: JUCE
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
        options.arguments = { "Xvfb", ":" + display, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1100x24" };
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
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

