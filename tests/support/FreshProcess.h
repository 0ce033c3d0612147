#pragma once

#include "ScopedEnvironment.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

// Some behaviour happens once per process (values computed on first use and kept). A test of it
// runs its own body again in a fresh copy of the test executable: the test calls
// runCurrentTestInFreshProcess() and checks the outcome, and the copy, seeing isFreshProcess(),
// does the once-per-process part. Several copies may run at once: start each with
// startCurrentTestInFreshProcess() and collect each with finishFreshProcess().
inline bool isFreshProcess() { return std::getenv ("VANTROPE_FRESH_PROCESS") != nullptr; }

struct FreshProcessOutcome
{
    bool passed = false;  // exited with status 0 after running exactly this one test, which passed
    std::string report;   // what went wrong, with the copy's output
};

struct FreshProcess
{
    pid_t pid = 0;
    juce::File outputFile;
    std::string startError;  // empty when the copy was started
};

namespace freshprocess_detail
{
// This process's environment with the assignments applied; this process's own stays untouched,
// so copies can be started from several threads.
inline std::vector<std::string> environmentWith (const ScopedEnvironment::Assignments& assignments)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        entries.emplace_back (*entry);
    for (const auto& [name, value] : assignments)
    {
        const auto prefix = name + "=";
        entries.erase (std::remove_if (entries.begin(), entries.end(),
                                       [&prefix] (const std::string& entry) { return entry.rfind (prefix, 0) == 0; }),
                       entries.end());
        if (value)
            entries.push_back (prefix + *value);
    }
    return entries;
}
} // namespace freshprocess_detail

inline FreshProcess startCurrentTestInFreshProcess (ScopedEnvironment::Assignments environment, const juce::File& outputFile)
{
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string ("--gtest_filter=") + test->test_suite_name() + "." + test->name();

    environment.push_back ({ "VANTROPE_FRESH_PROCESS", "1" });
    environment.push_back ({ "GTEST_OUTPUT", std::nullopt });
    // The copy runs the one test it is named, whichever shard its parent runs.
    environment.push_back ({ "GTEST_TOTAL_SHARDS", std::nullopt });
    environment.push_back ({ "GTEST_SHARD_INDEX", std::nullopt });
    auto entries = freshprocess_detail::environmentWith (environment);
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back (entry.data());
    envp.push_back (nullptr);

    const std::string output = outputFile.getFullPathName().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

    std::string program = "/proc/self/exe";
    char* argv[] = { program.data(), const_cast<char*> (filter.c_str()), nullptr };
    FreshProcess process;
    process.outputFile = outputFile;
    const int spawnError = posix_spawn (&process.pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy (&actions);
    if (spawnError != 0)
        process.startError = "could not start the test executable: " + std::to_string (spawnError);
    return process;
}

inline FreshProcessOutcome finishFreshProcess (const FreshProcess& process, std::chrono::seconds timeLimit = std::chrono::seconds (120))
{
    if (! process.startError.empty())
        return { false, process.startError };

    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    int status = -1;
    bool timedOut = false;
    for (;;)
    {
        const auto done = waitpid (process.pid, &status, WNOHANG);
        if (done == process.pid || (done < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill (process.pid, SIGKILL);
            waitpid (process.pid, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    const auto text = process.outputFile.loadFileAsString().toStdString();
    if (timedOut)
        return { false, "the fresh process did not finish in time:\n" + text };
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return { false, "the fresh process failed (status " + std::to_string (status) + "):\n" + text };
    if (text.find ("[  PASSED  ] 1 test.") == std::string::npos)
        return { false, "the fresh process did not run this test:\n" + text };
    return { true, {} };
}

inline FreshProcessOutcome runCurrentTestInFreshProcess (ScopedEnvironment::Assignments environment,
                                                         const juce::File& outputFile,
                                                         std::chrono::seconds timeLimit = std::chrono::seconds (120))
{
    return finishFreshProcess (startCurrentTestInFreshProcess (std::move (environment), outputFile), timeLimit);
}
