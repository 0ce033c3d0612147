/*
 * Runs a helper program and exchanges newline-ended text with it through two pipes. start() spawns
 * the child and keeps the parent's pipe ends, writeLine() and readLine() use them, and
 * waitForExit() or stop() collects the exit status. A pid or descriptor of -1 means there is none,
 * and the cleanup relies on that.
 */
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace rtc_test
{
/** A child process spoken to in lines: its stdin and stdout are pipes, its
    stderr stays the test's. Ended (by its process id) when this goes away. */
class LineProcess
{
public:
    LineProcess() = default;
    LineProcess (const LineProcess&) = delete;
    LineProcess& operator= (const LineProcess&) = delete;
    ~LineProcess() { stop(); }

    // The first argument is the program's path, used as given with no search of PATH, so the list
    // must not be empty.
    bool start (std::vector<std::string> arguments)
    {
        int toChild[2], fromChild[2];
        if (::pipe (toChild) != 0)
            return false;
        if (::pipe (fromChild) != 0)
        {
            ::close (toChild[0]);
            ::close (toChild[1]);
            return false;
        }

        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back (argument.data());
        // The argument array must end in a null pointer.
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, fromChild[1], STDOUT_FILENO);
        // The child keeps just the duplicates on stdin and stdout. If it held the write end of its
        // own stdin, it would never see end of file there.
        for (const int fd : { toChild[0], toChild[1], fromChild[0], fromChild[1] })
            posix_spawn_file_actions_addclose (&actions, fd);
        const auto spawned = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);

        ::close (toChild[0]);
        ::close (fromChild[1]);
        // Stored before the spawn result is checked, so that stop() closes both ends after a
        // failed start too.
        input = toChild[1];
        output = fromChild[0];
        if (spawned != 0)
        {
            pid = -1;
            return false;
        }
        return true;
    }

    bool writeLine (const std::string& line)
    {
        const auto text = line + "\n";
        size_t written = 0;
        while (written < text.size())
        {
            // A pipe may take just part of the text, so the loop goes on from the first unwritten
            // byte.
            const auto n = ::write (input, text.data() + written, text.size() - written);
            if (n <= 0)
                return false;
            written += size_t (n);
        }
        return true;
    }

    /** The next line, or nothing when the process ends or is silent for `timeout`. */
    std::optional<std::string> readLine (std::chrono::milliseconds timeout)
    {
        // Set once for the whole call: bytes that arrive without a newline do not extend it.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            // Looked at before the deadline and the pipe, as one read may bring several lines.
            // After "a\nb\nc" this call returns "a", the next returns "b" without reading, and "c"
            // waits for its newline.
            if (const auto end = buffered.find ('\n'); end != std::string::npos)
            {
                auto line = buffered.substr (0, end);
                buffered.erase (0, end + 1);
                return line;
            }

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd readable { output, POLLIN, 0 };
            // A timeout or an interrupted wait goes back to the deadline check, which decides
            // whether to give up.
            if (::poll (&readable, 1, int (left.count())) <= 0)
                continue;

            char chunk[4096];
            const auto n = ::read (output, chunk, sizeof (chunk));
            if (n <= 0)
                return std::nullopt;
            buffered.append (chunk, size_t (n));
        }
    }

    /** The exit status, waiting at most `timeout`; nothing when it is still running. */
    std::optional<int> waitForExit (std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid > 0)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                // Once collected, the id may be reused by the system, so it is dropped and stop()
                // cannot signal a stranger. A second call therefore returns nothing.
                pid = -1;
                // A child that exits with 3 gives 3; one ended by a signal gives -1.
                return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            ::usleep (20000);
        }
        return std::nullopt;
    }

    void stop()
    {
        // The wait has no time limit, so the child must end on SIGTERM. Collecting it here leaves
        // no zombie.
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
            pid = -1;
        }
        // Resetting each descriptor makes a second stop(), such as the destructor's, harmless.
        for (int* fd : { &input, &output })
        {
            if (*fd >= 0)
                ::close (*fd);
            *fd = -1;
        }
    }

private:
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string buffered;
};
} // namespace rtc_test
