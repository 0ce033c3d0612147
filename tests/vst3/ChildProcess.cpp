/*
 * Starts a program with posix_spawnp, sends its output to a file and follows it until it ends. The
 * constructor leaves either a process id or an error text, and the other methods do nothing useful
 * without the id. isRunning is the one place that collects the exit status; waitForExit polls it,
 * and the destructor uses both to stop a program that is still running.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace
{
std::vector<std::string> environmentWith (const std::vector<std::pair<std::string, std::string>>& changes)
{
    // Inherited entries named in changes are dropped first, so a changed variable appears once,
    // with its new value.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        const auto name = text.substr (0, text.find ('='));
        const bool replaced = std::any_of (changes.begin(), changes.end(), [&] (const auto& change) { return change.first == name; });
        if (! replaced)
            entries.push_back (text);
    }
    for (const auto& [name, value] : changes)
        entries.push_back (name + "=" + value);
    return entries;
}

std::vector<char*> pointersTo (std::vector<std::string>& texts)
{
    // The pointers refer into texts, which must outlive them and stay unmodified; the closing null
    // marks the end for posix_spawnp.
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back (text.data());
    pointers.push_back (nullptr);
    return pointers;
}
} // namespace

ChildProcess::ChildProcess (const Options& options)
{
    auto arguments = options.arguments;
    auto environment = environmentWith (options.environment);
    auto argv = pointersTo (arguments);
    auto envp = pointersTo (environment);
    const auto outputPath = options.output.getFullPathName().toStdString();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in order: standard error copies descriptor 1 only after that has become the
    // output file.
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    if (options.passedDescriptor >= 0)
        posix_spawn_file_actions_adddup2 (&actions, options.passedDescriptor, 3);

    pid_t child = -1;
    const int error = posix_spawnp (&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);

    if (error == 0)
        processId = child;
    else
        failure = "could not start " + arguments.front() + ": " + std::strerror (error);
}

ChildProcess::~ChildProcess()
{
    if (! isRunning())
        return;

    signal (SIGTERM);
    if (! waitForExit (std::chrono::seconds (10)))
    {
        signal (SIGKILL);
        waitForExit (std::chrono::seconds (10));
    }
}

bool ChildProcess::isRunning()
{
    if (! started() || exitStatus)
        return false;

    int status = 0;
    // waitpid yields a child's status only once, so it is kept in exitStatus and later calls
    // return before asking again.
    if (waitpid (processId, &status, WNOHANG) == processId)
        exitStatus = status;
    return ! exitStatus;
}

void ChildProcess::signal (int signalNumber) const
{
    if (started())
        kill (processId, signalNumber);
}

std::optional<int> ChildProcess::waitForExit (std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // isRunning comes first, so even a limit of zero checks once.
    while (isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    return exitStatus;
}

bool runsSuccessfully (const ChildProcess::Options& options, std::chrono::milliseconds limit)
{
    ChildProcess process (options);
    const auto status = process.waitForExit (limit);
    // No status at the limit counts as failure, and process's destructor then stops the program.
    return status && WIFEXITED (*status) && WEXITSTATUS (*status) == 0;
}
