#include <base/WorkerStop.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

using gantrook::rewrite::isProcessShuttingDown;

namespace
{
// Set only in a child process: where the child reports what the probe says
// after every exit handler has run.
int exitReportFd = -1;

void report (int fd, const char* text)
{
    const auto length = std::char_traits<char>::length (text);
    [[maybe_unused]] const auto written = ::write (fd, text, length);
}

// Runs from the program's finalisers, which the loader calls only after exit()
// has run all its handlers: the latest point at which this process still runs
// code of its own.
__attribute__ ((destructor)) void reportProbeAfterExitHandlers()
{
    if (exitReportFd >= 0)
        report (exitReportFd, isProcessShuttingDown() ? "exit:true;" : "exit:false;");
}

struct ChildResult
{
    int exitStatus = -1;
    std::string output;
};

// Forks; the child runs body with the write end of a pipe and then calls exit(0).
ChildResult runInChild (const std::function<void (int)>& body)
{
    int fds[2];
    if (::pipe (fds) != 0)
        return {};

    const auto pid = ::fork();
    if (pid == 0)
    {
        ::close (fds[0]);
        exitReportFd = fds[1];
        body (fds[1]);
        std::exit (0);
    }

    ::close (fds[1]);
    ChildResult result;
    char buffer[256];
    for (ssize_t n; (n = ::read (fds[0], buffer, sizeof (buffer))) > 0;)
        result.output.append (buffer, static_cast<size_t> (n));
    ::close (fds[0]);

    int status = 0;
    if (pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFEXITED (status))
        result.exitStatus = WEXITSTATUS (status);
    return result;
}

/** Loads the probe module and reports what it answers while loaded; null when it did not load. */
void* loadProbeModuleAndAsk (int fd)
{
    auto* module = ::dlopen (VANTROPE_SHUTDOWN_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        report (fd, "not loaded;");
        return nullptr;
    }

    using Answer = bool (*) (int reportFd);
    auto answer = reinterpret_cast<Answer> (::dlsym (module, "shutdownProbeModuleAnswer"));
    report (fd, answer != nullptr && ! answer (fd) ? "loaded:false;" : "loaded:?;");
    return module;
}
} // namespace

TEST (ProcessShutdownProbe, FalseWhileRunningTrueOnceExitHasBegun)
{
    EXPECT_FALSE (isProcessShuttingDown());

    const auto child = runInChild ([] (int fd)
    {
        report (fd, isProcessShuttingDown() ? "running:true;" : "running:false;");
    });

    EXPECT_EQ (child.exitStatus, 0);
    EXPECT_EQ (child.output, "running:false;exit:true;");
}

TEST (ProcessShutdownProbe, UnloadingAModuleThatUsesItIsNotProcessExit)
{
    const auto child = runInChild ([] (int fd)
    {
        auto* module = loadProbeModuleAndAsk (fd);
        if (module == nullptr)
            return;

        ::dlclose (module);
        report (fd, ::dlopen (VANTROPE_SHUTDOWN_PROBE_MODULE, RTLD_NOW | RTLD_NOLOAD) == nullptr ? "unloaded;" : "still loaded;");
        report (fd, isProcessShuttingDown() ? "after unload:true;" : "after unload:false;");
        // exit() now runs the handler that the unloaded module registered.
    });

    EXPECT_EQ (child.exitStatus, 0);
    EXPECT_EQ (child.output, "loaded:false;static:destroyed;unload:false;unloaded;after unload:false;exit:true;");
}

TEST (ProcessShutdownProbe, AtExitAModulesModuleWideObjectsAreLeftAlone)
{
    const auto child = runInChild ([] (int fd)
    {
        loadProbeModuleAndAsk (fd);
        // exit() now runs with the module still loaded, as when a host quits with a plug-in open.
    });

    EXPECT_EQ (child.exitStatus, 0);
    EXPECT_EQ (child.output.rfind ("loaded:false;", 0), 0u) << child.output;
    EXPECT_EQ (child.output.find ("static:destroyed;"), std::string::npos) << child.output;
}

// Every exit handler stays in the C library's list for good, and keeps the places of the handlers
// a module registered before it from being used again after the module goes: a handler for each
// load would grow the list with every few loads. So the process has one flag, and one handler.
TEST (ProcessShutdownProbe, EveryLoadOfAModuleFindsTheProcesssOneExitFlag)
{
    const auto flagMappings = [] {
        juce::StringArray lines;
        juce::File ("/proc/self/maps").readLines (lines);
        int count = 0;
        for (const auto& line : lines)
            count += line.contains ("/memfd:vantrope-exit-flag.") ? 1 : 0;
        return count;
    };

    const auto child = runInChild ([&] (int fd)
    {
        for (int load = 0; load < 3; ++load)
        {
            auto* module = ::dlopen (VANTROPE_SHUTDOWN_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr)
                return report (fd, "not loaded;");
            ::dlclose (module);
        }
        report (fd, ("flags:" + std::to_string (flagMappings()) + ";").c_str());
    });

    EXPECT_EQ (child.exitStatus, 0);
    EXPECT_EQ (child.output, "flags:1;exit:true;");
}
