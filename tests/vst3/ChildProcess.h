#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A program a test starts, with its own environment and its output in a file. If it still runs
// when the object goes away it is asked to stop (SIGTERM) and killed after a bounded wait.
class ChildProcess
{
public:
    struct Options
    {
        std::vector<std::string> arguments;  // the program (looked up on PATH) and its arguments
        std::vector<std::pair<std::string, std::string>> environment;  // added to this process's environment
        juce::File output;                   // receives standard output and standard error
        int passedDescriptor = -1;           // a descriptor the program gets as descriptor 3
    };

    explicit ChildProcess (const Options&);
    ~ChildProcess();

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    bool started() const { return processId > 0; }
    const std::string& startError() const { return failure; }

    bool isRunning();
    void signal (int signalNumber) const;

    // The wait status once the program has ended within the time limit, else nothing.
    std::optional<int> waitForExit (std::chrono::milliseconds limit);

private:
    pid_t processId = -1;
    std::optional<int> exitStatus;
    std::string failure;
};

// Runs a program to its end (bounded) and says whether it exited with status 0.
bool runsSuccessfully (const ChildProcess::Options&, std::chrono::milliseconds limit);
