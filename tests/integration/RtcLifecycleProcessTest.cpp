/*
 * Checks through the diagnostics log how reference-counted users start and stop the process-wide
 * RTC layer. Each test runs its body in a fresh process whose settings folder is a scratch folder
 * of the parent, so the log read back comes from that run. The child acquires and releases
 * references and makes transports; the parent then compares the lifecycle lines. The first test
 * steps two owners through fixed orders and expects an exact log. The second lets three threads
 * run freely and checks the alternation of starts and stops.
 */
#include <base/DiagnosticsLog.h>
#include <engine/connectivity/RtcLifecycle.h>

#include <FreshProcess.h>
#include <RtcTransportPair.h>
#include <ScratchFolder.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace gantrook::rewrite;
using namespace connectivity_test;

namespace
{
const std::string preloadBegin = "RTC-LIFECYCLE: refcount 0->1, rtc::Preload() begin";
const std::string preloadDone = "RTC-LIFECYCLE: refcount 0->1, rtc::Preload() done";
const std::string cleanupBegin = "RTC-LIFECYCLE: refcount 1->0, rtc::Cleanup() begin (joining global threads)";
const std::string cleanupDone = "RTC-LIFECYCLE: refcount 1->0, rtc::Cleanup() done (global threads joined)";

std::string acquiredBy (const char* tag)
{
    return std::string ("CONN[") + tag + "] acquireRtcLifecycleOnce: rtcInstanceAcquire() (may init rtc lib on first instance)";
}

/** A service's share of the layer on a thread of its own: its one reference and a transport. */
class Owner
{
public:
    // The thread starts in the initialiser list and uses the queue, mutex and condition at once.
    // This works because thread is the last member declared and is therefore initialised last.
    explicit Owner (juce::String ownerTag) : tag (std::move (ownerTag)), thread ([this] { run(); }) {}

    ~Owner()
    {
        // An empty function marks the end. It queues behind earlier tasks, so these still run
        // before the join returns.
        post ({});
        thread.join();
    }

    /** Takes the reference as every creator of a transport does, and makes one. */
    void acquire()
    {
        post ([this] {
            reference.acquireOnce (tag);
            // The second call must change nothing: the expected log has one acquisition line for
            // the pair of calls.
            reference.acquireOnce (tag);
            transport = std::make_unique<engine::RtcTransport> (engine::RtcTransport::Role::answerer, loopbackRtcConfiguration());
        });
    }

    void release()
    {
        post ([this] {
            // The transport goes before the reference, so it is gone by the time the last release
            // stops the layer.
            transport.reset();
            reference.release();
        });
    }

    void waitIdle()
    {
        std::unique_lock lock (mutex);
        // A task leaves the queue before it runs, so an empty queue alone would not mean that it
        // has finished; busy covers that gap.
        changed.wait (lock, [this] { return tasks.empty() && ! busy; });
    }

private:
    void post (std::function<void()> task)
    {
        const std::lock_guard lock (mutex);
        tasks.push_back (std::move (task));
        changed.notify_all();
    }

    void run()
    {
        for (;;)
        {
            std::function<void()> task;
            {
                std::unique_lock lock (mutex);
                changed.wait (lock, [this] { return ! tasks.empty(); });
                task = std::move (tasks.front());
                tasks.pop_front();
                if (! task)
                    return;
                busy = true;
            }
            task();
            const std::lock_guard lock (mutex);
            busy = false;
            changed.notify_all();
        }
    }

    const juce::String tag;
    engine::RtcLifecycleReference reference;
    std::unique_ptr<engine::RtcTransport> transport;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    bool busy = false;
    std::thread thread;
};

/** The messages of the diagnostics log's lifecycle lines, in order. */
std::vector<std::string> lifecycleMessages (const juce::File& log)
{
    std::vector<std::string> messages;
    juce::StringArray lines;
    lines.addTokens (log.loadFileAsString(), "\r\n", "");
    for (const auto& line : lines)
    {
        // The message follows the first double space of a line; a line without one gives an empty
        // string and is dropped below.
        const auto message = line.fromFirstOccurrenceOf ("  ", false, false).toStdString();
        if (message.rfind ("RTC-LIFECYCLE:", 0) == 0 || message.rfind ("CONN[", 0) == 0)
            messages.push_back (message);
    }
    return messages;
}

// A lower-case letter acquires for that owner and the upper-case one releases. In "abBA" A starts
// the layer, B joins and leaves without effect, and A's release stops it. In "aAbB" the references
// do not overlap, which gives two starts and two stops.
const char* const orders[] = { "abAB", "abBA", "baAB", "aAbB" };
} // namespace

TEST (RtcLifecycleProcess, TwoServicesShareOneStartOfTheLayerWhileTheirReferencesOverlap)
{
    if (isFreshProcess())
    {
        for (const char* order : orders)
        {
            Owner a ("A"), b ("B");
            for (const char* step = order; *step != 0; ++step)
            {
                auto& owner = (*step == 'a' || *step == 'A') ? a : b;
                if (*step == 'a' || *step == 'b')
                    owner.acquire();
                else
                    owner.release();
                // Waiting after each step makes the order of the log lines certain although the
                // owners work on different threads.
                owner.waitIdle();
            }
        }

        // Once stopped, the layer starts again for the next service and carries a link.
        engine::RtcLifecycleReference reference;
        reference.acquireOnce ("C");
        {
            TransportPair pair;
            EXPECT_TRUE (pair.connect());
        }
        reference.release();
        return;
    }

    ScratchFolder scratch;
    const auto settings = scratch / "settings";
    const auto outcome = runCurrentTestInFreshProcess ({ { "VANTROPE_SETTINGS_DIR", settings.getFullPathName().toStdString() } },
                                                       scratch / "fresh-process.txt");
    ASSERT_TRUE (outcome.passed) << outcome.report;

    const std::vector<std::string> start { preloadBegin, preloadDone };
    const std::vector<std::string> stop { cleanupBegin, cleanupDone };
    std::vector<std::string> expected;
    const auto add = [&expected] (const std::vector<std::string>& lines) { expected.insert (expected.end(), lines.begin(), lines.end()); };
    for (const std::string order : orders)
    {
        if (order == "aAbB")
        {
            add ({ acquiredBy ("A") }), add (start), add (stop);
            add ({ acquiredBy ("B") }), add (start), add (stop);
        }
        else
        {
            add ({ acquiredBy (order[0] == 'a' ? "A" : "B") }), add (start);
            // The second owner logs its acquisition but no start, and the first release logs
            // nothing, so the stop follows directly.
            add ({ acquiredBy (order[0] == 'a' ? "B" : "A") }), add (stop);
        }
    }
    add ({ acquiredBy ("C") }), add (start), add (stop);

    EXPECT_EQ (lifecycleMessages (settings.getChildFile ("diagnostics.log")), expected);
}

TEST (RtcLifecycleProcess, ServicesComingAndGoingAtOnceNeverOverlapAStartAndAStop)
{
    if (isFreshProcess())
    {
        std::vector<std::thread> services;
        for (int s = 0; s < 3; ++s)
            services.emplace_back ([s] {
                for (int i = 0; i < 15; ++i)
                {
                    // Declared before the transport, the reference is destroyed after it. No
                    // release() is called, so the end of its scope has to give it up.
                    engine::RtcLifecycleReference reference;
                    reference.acquireOnce (juce::String (s));
                    engine::RtcTransport transport (engine::RtcTransport::Role::offerer, loopbackRtcConfiguration());
                    transport.openDataChannel(); // the layer's threads are busy gathering
                }
            });
        for (auto& service : services)
            service.join();
        return;
    }

    ScratchFolder scratch;
    const auto settings = scratch / "settings";
    const auto outcome = runCurrentTestInFreshProcess ({ { "VANTROPE_SETTINGS_DIR", settings.getFullPathName().toStdString() } },
                                                       scratch / "fresh-process.txt");
    ASSERT_TRUE (outcome.passed) << outcome.report;

    // Starts and stops alternate, each begun and done before the next, ending stopped.
    const std::string cycle[] = { preloadBegin, preloadDone, cleanupBegin, cleanupDone };
    size_t next = 0, acquisitions = 0;
    for (const auto& message : lifecycleMessages (settings.getChildFile ("diagnostics.log")))
    {
        if (message.rfind ("CONN[", 0) == 0)
        {
            ++acquisitions;
            continue;
        }
        // Lines are matched by their position in the cycle: after 5 of them, 5 % 4 = 1 expects the
        // end of a start.
        ASSERT_EQ (message, cycle[next % 4]) << "after " << next << " lifecycle lines";
        ++next;
    }
    // Three threads of 15 rounds make 45 acquisitions whatever the interleaving, while the number
    // of starts depends on how the references overlap.
    EXPECT_EQ (acquisitions, 45u);
    EXPECT_GT (next, 0u);
    EXPECT_EQ (next % 4, 0u);
}
