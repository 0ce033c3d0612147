#pragma once

#include "ScopedEnvironment.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char** environ;

// Some behaviour happens once per process (values computed on first use and kept). A test of it
// runs its own body again in a fresh copy of the test executable: the test calls
// runCurrentTestInFreshProcess() and checks the outcome, and the copy, seeing isFreshProcess(),
// does the once-per-process part.
inline bool isFreshProcess() { return std::getenv ("VANTROPE_FRESH_PROCESS") != nullptr; }

struct FreshProcessOutcome
{
    bool passed = false;  // exited with status 0 after running exactly this one test, which passed
    std::string report;   // what went wrong, with the copy's output
};

inline FreshProcessOutcome runCurrentTestInFreshProcess (ScopedEnvironment::Assignments environment,
                                                         const juce::File& outputFile,
                                                         std::chrono::seconds timeLimit = std::chrono::seconds (120))
{
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string ("--gtest_filter=") + test->test_suite_name() + "." + test->name();

    environment.push_back ({ "VANTROPE_FRESH_PROCESS", "1" });
    environment.push_back ({ "GTEST_OUTPUT", std::nullopt });
    const ScopedEnvironment scoped (environment);

    const std::string output = outputFile.getFullPathName().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

    std::string program = "/proc/self/exe";
    char* argv[] = { program.data(), const_cast<char*> (filter.c_str()), nullptr };
    pid_t child = 0;
    const int spawnError = posix_spawn (&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawnError != 0)
        return { false, "could not start the test executable: " + std::to_string (spawnError) };

    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    int status = -1;
    bool timedOut = false;
    for (;;)
    {
        const auto done = waitpid (child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill (child, SIGKILL);
            waitpid (child, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    const auto text = outputFile.loadFileAsString().toStdString();
    if (timedOut)
        return { false, "the fresh process did not finish in time:\n" + text };
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return { false, "the fresh process failed (status " + std::to_string (status) + "):\n" + text };
    if (text.find ("[  PASSED  ] 1 test.") == std::string::npos)
        return { false, "the fresh process did not run this test:\n" + text };
    return { true, {} };
}
