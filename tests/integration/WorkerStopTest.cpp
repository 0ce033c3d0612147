/*
 * Checks how stopWorkerThread ends a juce::Thread in each case: a prompt worker, a slow one, one
 * never started, a process shutting down, and two callers at once. Worker idles until told to
 * exit, runs its linger callback and then sets finished, so a test decides through linger how long
 * the stop has to wait. LogCapture supplies the hooks that fake the shutdown answer and collect
 * log lines. Whatever a linger callback refers to is declared before its Worker, so that it
 * outlives the thread.
 */
#include <base/WorkerStop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace gantrook::rewrite;

namespace
{
// Waits to be told to exit, then takes as long as `linger` does to finish.
class Worker : public juce::Thread
{
public:
    explicit Worker (std::function<void()> lingerFn = {})
        : juce::Thread ("test worker"), linger (std::move (lingerFn)) {}

    ~Worker() override
    {
        // A failed test must not leave the thread running on a destroyed object.
        waitForThreadToExit (-1);
    }

    void run() override
    {
        // The exit flag alone does not end an untimed wait: the thread must also be notified,
        // after which the loop reads the flag again.
        while (! threadShouldExit())
            wait (-1);

        if (linger)
            linger();

        // Set last, so true proves that run() went through linger to its end.
        finished = true;
    }

    std::atomic<bool> finished { false };

private:
    std::function<void()> linger;
};

struct LogCapture
{
    void add (const juce::String& line)
    {
        {
            const std::scoped_lock lock (mutex);
            lines.add (line);
        }
        // Signalled after the lock is released, so a woken thread can call taken() without
        // blocking on it.
        lineWritten.signal();
    }

    juce::StringArray taken()
    {
        const std::scoped_lock lock (mutex);
        return lines;
    }

    // The returned hooks keep a pointer to this object, so it must outlive the stop that uses
    // them.
    WorkerStopHooks hooks (bool shuttingDown = false)
    {
        return { [shuttingDown] { return shuttingDown; }, [this] (const juce::String& line) { add (line); } };
    }

    std::mutex mutex;
    juce::StringArray lines;
    // Manual reset: once a line is written, later waits return at once.
    juce::WaitableEvent lineWritten { true };
};

constexpr int generousTimeoutMs = 30000;
} // namespace

TEST (WorkerStop, WorkerThatEndsInTimeIsStoppedWithoutALogLine)
{
    LogCapture log;
    Worker worker;
    ASSERT_TRUE (worker.startThread());

    EXPECT_TRUE (stopWorkerThread (worker, generousTimeoutMs, "ChunkEncoder", log.hooks()));
    EXPECT_TRUE (worker.finished.load());
    EXPECT_FALSE (worker.isThreadRunning());
    EXPECT_TRUE (log.taken().isEmpty());
}

TEST (WorkerStop, SlowWorkerIsLoggedOnceAndWaitedForNeverKilled)
{
    LogCapture log;
    // Needs about 1500 ms: it keeps running past the line written at the
    // 1000 ms time-out, so the stop must go on waiting after logging.
    Worker worker ([&log]
    {
        // Waiting for the log line itself, not a fixed time, keeps the worker from ending before
        // the time-out is reported.
        log.lineWritten.wait (generousTimeoutMs);
        juce::Thread::sleep (500);
    });
    ASSERT_TRUE (worker.startThread());

    const auto started = juce::Time::getMillisecondCounter();
    const bool endedInTime = stopWorkerThread (worker, 1000, "ChunkEncoder", log.hooks());
    const auto elapsed = juce::Time::getMillisecondCounter() - started;

    EXPECT_FALSE (endedInTime);
    EXPECT_TRUE (worker.finished.load());   // a killed thread never gets here
    EXPECT_FALSE (worker.isThreadRunning());
    EXPECT_GE (elapsed, 1000u);
    const auto lines = log.taken();
    ASSERT_EQ (lines.size(), 1);
    EXPECT_EQ (lines[0].toStdString(),
               "SHUTDOWN: worker 'ChunkEncoder' still running after 1000 ms - waiting for it rather than force-killing "
               "it (a slow teardown is diagnosable; a use-after-free is not)");
}

TEST (WorkerStop, ThreadThatNeverStartedIsStoppedAtOnce)
{
    LogCapture log;
    Worker worker;
    EXPECT_TRUE (stopWorkerThread (worker, 1000, "PlaybackMixer", log.hooks()));
    EXPECT_TRUE (log.taken().isEmpty());

    // Stopping it a second time, or with the process's own probe and log, is just as quick.
    EXPECT_TRUE (stopWorkerThread (worker, 1000, "PlaybackMixer"));
}

TEST (WorkerStop, DuringShutdownTheWorkerIsOnlySignalled)
{
    LogCapture log;
    juce::WaitableEvent release;
    Worker worker ([&release] { release.wait (generousTimeoutMs); });
    ASSERT_TRUE (worker.startThread());

    EXPECT_TRUE (stopWorkerThread (worker, 1000, "ChunkSender", log.hooks (true)));
    EXPECT_TRUE (worker.threadShouldExit());
    // Certain, not a matter of timing: linger blocks until release is signalled below.
    EXPECT_TRUE (worker.isThreadRunning());   // not waited for
    EXPECT_TRUE (log.taken().isEmpty());

    release.signal();
    // With the shutdown answer now false, this stop does wait for the thread.
    EXPECT_TRUE (stopWorkerThread (worker, generousTimeoutMs, "ChunkSender", log.hooks()));
    EXPECT_TRUE (worker.finished.load());
}

TEST (WorkerStop, TwoCallersStoppingOneThreadBothWaitForItsEnd)
{
    LogCapture log;
    juce::WaitableEvent release;
    Worker worker ([&release] { release.wait (generousTimeoutMs); });
    ASSERT_TRUE (worker.startThread());

    std::atomic<int> returnedBeforeEnd { 0 };
    const auto stop = [&]
    {
        stopWorkerThread (worker, generousTimeoutMs, "CloudSyncWorker", log.hooks());
        if (! worker.finished.load())
            ++returnedBeforeEnd;
    };
    std::thread first (stop), second (stop);
    // Gives both callers time to be inside the stop while the worker is still held.
    juce::Thread::sleep (50);
    release.signal();
    first.join();
    second.join();

    EXPECT_EQ (returnedBeforeEnd.load(), 0);
    EXPECT_TRUE (log.taken().isEmpty());
}

TEST (WorkerStop, RealProbeSaysTheProcessIsRunning)
{
    EXPECT_FALSE (isProcessShuttingDown());

    Worker worker;
    ASSERT_TRUE (worker.startThread());
    // If the real probe reported a shutdown, this would only signal, and finished could still be
    // false below.
    EXPECT_TRUE (stopWorkerThread (worker, generousTimeoutMs, "trackLink"));
    EXPECT_TRUE (worker.finished.load());
}
