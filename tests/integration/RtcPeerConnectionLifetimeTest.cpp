/*
 * Tests what happens to callbacks, threads and the shared layer when connections end at awkward
 * moments. Probes count callbacks while an owner destroys its connection from outside or from
 * inside a callback, and another test clears a callback that is still running. An answerer that
 * signals back to a connection about to be destroyed goes through a guarded pointer, which is cut
 * first. The layer tests call start and cleanup from several threads and compare the counts of
 * starts, stops and SCTP users. These counts belong to the whole process, so connections are
 * scoped to end before the cleanup.
 */
#include "RtcApiPeer.h"

#include <FreshProcess.h>
#include <ScratchFolder.h>

#include <rtc/Layer.h>
#include <rtc/SctpLibrary.h>
#include <rtc/ThreadReaper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace rtc_test;
using State = rtc::PeerConnection::State;

namespace
{
/** Counts the owner callbacks of one connection: how many run now, and how many began after
    the owner had destroyed the connection. */
struct CallbackProbe
{
    std::atomic<int> running { 0 };
    std::atomic<int> calls { 0 };
    std::atomic<int> afterDestruction { 0 };
    std::atomic<bool> destroyed { false };

    struct Scope
    {
        // A callback opens a Scope as its first statement, so running drops back however the
        // callback ends, and a call that begins once destroyed is set counts as late.
        explicit Scope (CallbackProbe& p) : probe (p)
        {
            ++probe.running;
            ++probe.calls;
            if (probe.destroyed)
                ++probe.afterDestruction;
        }
        ~Scope() { --probe.running; }
        CallbackProbe& probe;
    };
};

/** Forwards to a connection until cut; cutting waits for a forward in progress. */
struct GuardedTarget
{
    std::mutex mutex;
    rtc::PeerConnection* connection = nullptr;

    template <typename Call>
    void use (Call&& call)
    {
        // The lock is held for the whole call, not just the null check, so cut() cannot return
        // while a call is still using the connection.
        std::lock_guard lock (mutex);
        if (connection == nullptr)
            return;
        // The call may come when the connection can no longer take it, and the exception would
        // otherwise leave through the answerer's callback.
        try
        {
            call (*connection);
        }
        catch (const std::exception&)
        {
        }
    }

    void cut()
    {
        std::lock_guard lock (mutex);
        connection = nullptr;
    }
};

/** Sends on a channel from a thread of its own until stopped, keeping a megabyte at most in flight. */
class Flood
{
public:
    explicit Flood (std::shared_ptr<rtc::DataChannel> target)
        : channel (std::move (target)), thread ([this] {
              const auto message = bytesOf (16384, 5);
              while (! stop)
              {
                  try
                  {
                      // Checked before sending, so the buffered amount can pass 1048576 by one
                      // message of 16384 bytes.
                      if (channel->bufferedAmount() > (1u << 20))
                          std::this_thread::sleep_for (1ms);
                      else
                          channel->send (message);
                  }
                  catch (const std::exception&)
                  {
                      // Sending fails once the channel is closed; the pause keeps the loop from
                      // spinning until the destructor sets stop.
                      std::this_thread::sleep_for (1ms);
                  }
              }
          })
    {
    }

    ~Flood()
    {
        stop = true;
        thread.join();
    }

private:
    std::shared_ptr<rtc::DataChannel> channel;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// How far a connection has come when it is destroyed: just created, its description handed to the
// answerer, its channel open at the answerer, or messages streaming in from there.
enum class Stage
{
    Created,
    Described,
    Open,
    Flooded,
};
} // namespace

// The owner destroys its connection at different moments while the connection and its channel
// report to it (descriptions, candidates, states, a stream of messages it echoes).
TEST (RtcPeerConnectionLifetime, DestroyedByItsOwnerWhileCallbacksFireNeverCallsBackAfterwards)
{
    const Stage stages[] = { Stage::Created, Stage::Described, Stage::Open, Stage::Flooded };
    for (int round = 0; round < 12; ++round)
    {
        // Twelve rounds visit the four stages three times each; round 6 gives 6 % 4 = 2, which is
        // Open.
        const auto stage = stages[round % 4];
        SCOPED_TRACE (round);
        CallbackProbe probe;
        GuardedTarget toOfferer; // outlives the answerer, whose callbacks forward through it until it ends
        ApiPeer answerer;
        auto offerer = std::make_unique<rtc::PeerConnection> (loopbackConfiguration());
        toOfferer.connection = offerer.get();
        std::shared_ptr<rtc::DataChannel> offererChannel;

        answerer.setSignalling (
            [&] (const std::string& sdp, const std::string& type) { toOfferer.use ([&] (rtc::PeerConnection& c) { c.setRemoteDescription (rtc::Description (sdp, type)); }); },
            [&] (const std::string& candidate, const std::string& mid) { toOfferer.use ([&] (rtc::PeerConnection& c) { c.addRemoteCandidate (rtc::Candidate (candidate, mid)); }); });

        std::atomic<bool> described { false };
        offerer->onLocalDescription ([&] (rtc::Description d) {
            CallbackProbe::Scope scope (probe);
            EXPECT_NO_THROW (answerer.connection->setRemoteDescription (d));
            described = true;
        });
        offerer->onLocalCandidate ([&] (rtc::Candidate c) {
            CallbackProbe::Scope scope (probe);
            EXPECT_NO_THROW (answerer.connection->addRemoteCandidate (c));
        });
        offerer->onStateChange ([&] (State) { CallbackProbe::Scope scope (probe); });
        offerer->onGatheringStateChange ([&] (rtc::PeerConnection::GatheringState) { CallbackProbe::Scope scope (probe); });

        // The connection's callbacks are in place before this call gives it something to
        // negotiate, so the first description is not missed.
        offererChannel = offerer->createDataChannel ("test");
        std::atomic<int> received { 0 };
        offererChannel->onOpen ([&] { CallbackProbe::Scope scope (probe); });
        offererChannel->onClosed ([&] { CallbackProbe::Scope scope (probe); });
        offererChannel->onBufferedAmountLow ([&] { CallbackProbe::Scope scope (probe); });
        offererChannel->onMessage ([&] (rtc::message_variant message) {
            CallbackProbe::Scope scope (probe);
            ++received;
            // One message in eight goes back, so the offerer may be sending from inside its own
            // callback when the destruction comes. The flood sends binary messages only, which
            // std::get relies on.
            if (received % 8 == 0 && offererChannel->isOpen())
                EXPECT_NO_THROW (offererChannel->send (std::get<rtc::binary> (message)));
        });

        std::unique_ptr<Flood> flood;
        if (stage == Stage::Described)
            while (! described)
                std::this_thread::sleep_for (1ms);
        if (stage == Stage::Open || stage == Stage::Flooded)
        {
            ASSERT_TRUE (answerer.waitUntil ([] (ApiPeer& p) { return p.open; }));
            flood = std::make_unique<Flood> (answerer.currentChannel());
        }
        // Waits for 50 messages, but for about 10 s at most (2000 times 5 ms); a slow machine goes
        // on with fewer.
        if (stage == Stage::Flooded)
            for (int i = 0; i < 2000 && received < 50; ++i)
                std::this_thread::sleep_for (5ms);

        // Cut before the reset: the answerer's callbacks may be forwarding on another thread, and
        // from here on they find a null pointer and return.
        toOfferer.cut();
        offerer.reset();
        // The destructor has to wait for callbacks in progress, so none may still be running when
        // reset() returns.
        EXPECT_EQ (probe.running.load(), 0);
        // Set after the reset, so calls made while the destructor runs are not counted as late.
        probe.destroyed = true;

        // The channel outlives its connection: it is closed, and using it is safe.
        EXPECT_FALSE (offererChannel->isOpen());
        EXPECT_THROW (offererChannel->send (bytesOf (10, 0)), std::runtime_error);
        EXPECT_EQ (offererChannel->bufferedAmount(), 0u);
        offererChannel->close();

        // Gives a late callback time to show itself while the flood, if there is one, is still
        // running.
        std::this_thread::sleep_for (20ms);
        flood.reset();
        EXPECT_EQ (probe.afterDestruction.load(), 0);
        // In the Created stage the destruction may come before the first callback, so no call is
        // demanded there.
        if (stage != Stage::Created)
            EXPECT_GT (probe.calls.load(), 0);
    }
}

// Replacing a callback waits for a running call of it, unless it is replaced from inside.
TEST (RtcPeerConnectionLifetime, ClearingACallbackWaitsForItsRunningCall)
{
    ApiPeer offerer, answerer;
    SignalLink toAnswerer (offerer, answerer, true);
    SignalLink toOfferer (answerer, offerer, true);
    offerer.openChannel();
    ASSERT_TRUE (offerer.waitUntil ([] (ApiPeer& p) { return p.open; }));
    ASSERT_TRUE (answerer.waitUntil ([] (ApiPeer& p) { return p.open; }));

    auto channel = answerer.currentChannel();
    std::atomic<bool> inside { false }, release { false }, finished { false };
    channel->onMessage ([&] (rtc::message_variant) {
        inside = true;
        while (! release)
            std::this_thread::sleep_for (1ms);
        finished = true;
        // Replaced from inside its own call: does not wait for itself.
        channel->onMessage ([] (rtc::message_variant) {});
    });
    offerer.currentChannel()->send (std::string ("hold"));
    while (! inside)
        std::this_thread::sleep_for (1ms);

    // The test thread is about to block in onMessage(), so another thread lets the callback go.
    // Because of the 50 ms delay, a clear that did not wait would return with finished still
    // false.
    std::thread releaser ([&] {
        std::this_thread::sleep_for (50ms);
        release = true;
    });
    channel->onMessage (nullptr);
    EXPECT_TRUE (finished.load());
    releaser.join();
}

TEST (RtcPeerConnectionLifetime, DestroyedFromItsOwnCallbackItsThreadIsJoinedByCleanup)
{
    rtc::Preload();
    {
        GuardedTarget toOfferer; // outlives the answerer, whose callbacks forward through it until it ends
        ApiPeer answerer;
        std::unique_ptr<rtc::PeerConnection> offerer = std::make_unique<rtc::PeerConnection> (loopbackConfiguration());
        toOfferer.connection = offerer.get();
        answerer.setSignalling (
            [&] (const std::string& sdp, const std::string& type) { toOfferer.use ([&] (rtc::PeerConnection& c) { c.setRemoteDescription (rtc::Description (sdp, type)); }); },
            [&] (const std::string& candidate, const std::string& mid) { toOfferer.use ([&] (rtc::PeerConnection& c) { c.addRemoteCandidate (rtc::Candidate (candidate, mid)); }); });

        CallbackProbe probe;
        std::mutex ownerMutex;
        std::condition_variable gone;
        offerer->onLocalDescription ([&] (rtc::Description d) { EXPECT_NO_THROW (answerer.connection->setRemoteDescription (d)); });
        offerer->onLocalCandidate ([&] (rtc::Candidate c) { EXPECT_NO_THROW (answerer.connection->addRemoteCandidate (c)); });
        offerer->onStateChange ([&] (State state) {
            CallbackProbe::Scope scope (probe);
            if (state != State::Connected)
                return;
            toOfferer.cut();
            // The test thread checks offerer under this mutex, so it cannot look at the pointer
            // while the reset is changing it.
            std::lock_guard lock (ownerMutex);
            // This runs inside a callback of the connection being destroyed, and a thread cannot
            // join itself. The thread is left for rtc::Cleanup(), after which the pending count
            // below must be 0.
            offerer.reset();
            probe.destroyed = true;
            gone.notify_all();
        });
        auto channel = offerer->createDataChannel ("test");
        channel->onClosed ([&] { CallbackProbe::Scope scope (probe); });

        std::unique_lock lock (ownerMutex);
        ASSERT_TRUE (gone.wait_for (lock, 30s, [&] { return offerer == nullptr; }));
        lock.unlock();
        EXPECT_TRUE (answerer.waitUntil ([] (ApiPeer& p) { return p.reached (State::Closed) || p.closed; }));
        EXPECT_FALSE (channel->isOpen());
        EXPECT_EQ (probe.afterDestruction.load(), 0);
    }

    // The counts below mean something only once the cleanup has finished, which get() waits for.
    // The connections ended with the scope above.
    rtc::Cleanup().get();
    EXPECT_EQ (rtc::impl::ThreadReaper::pending(), 0u);
    EXPECT_EQ (rtc::impl::SctpLibrary::users(), 0);
}

TEST (RtcPeerConnectionLifetime, PreloadAndCleanupMayBeCalledRepeatedlyFromManyThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([t] {
            std::mt19937 random { unsigned (t) };
            for (int i = 0; i < 200; ++i)
            {
                if (random() % 2 == 0)
                    rtc::Preload();
                else
                    rtc::Cleanup().wait();
            }
        });
    for (auto& thread : threads)
        thread.join();

    // The last random call may have been a Preload, so one more Cleanup brings the layer to a
    // known stop.
    rtc::Cleanup().wait();
    EXPECT_FALSE (rtc::impl::Layer::isStarted());
    EXPECT_EQ (rtc::impl::SctpLibrary::users(), 0);
    EXPECT_EQ (rtc::impl::Layer::timesStarted(), rtc::impl::Layer::timesStopped());

    // Started again, the layer carries a connection.
    rtc::Preload();
    // Preload does not count its callers: after two calls there is one SCTP user, and the single
    // Cleanup below stops the layer.
    rtc::Preload();
    EXPECT_EQ (rtc::impl::SctpLibrary::users(), 1);
    {
        ApiPeer offerer, answerer;
        SignalLink toAnswerer (offerer, answerer, true);
        SignalLink toOfferer (answerer, offerer, true);
        offerer.openChannel();
        EXPECT_TRUE (answerer.waitUntil ([] (ApiPeer& p) { return p.open; }));
    }
    rtc::Cleanup().wait();
    EXPECT_EQ (rtc::impl::SctpLibrary::users(), 0);
}

// Two owners share the layer through a reference count, as the connectivity code does: the
// first acquire starts it, the last release cleans it up, whatever the interleaving.
TEST (RtcPeerConnectionLifetime, TwoOwnersUnderAReferenceCountStartAndCleanUpOncePerCycle)
{
    std::mutex lifecycle;
    int64_t references = 0;
    int zeroToOne = 0, oneToZero = 0;
    const auto acquire = [&] {
        // The mutex is held through Preload and, in release, through the whole cleanup. An owner
        // that acquires while the other is stopping the layer therefore waits and then starts it
        // afresh.
        std::lock_guard lock (lifecycle);
        if (references++ == 0)
        {
            ++zeroToOne;
            rtc::Preload();
        }
    };
    const auto release = [&] {
        std::lock_guard lock (lifecycle);
        if (references > 0 && --references == 0)
        {
            ++oneToZero;
            rtc::Cleanup().get();
        }
    };

    // Earlier tests in the same process may have moved these counters, so differences are
    // compared.
    const auto startsBefore = rtc::impl::Layer::timesStarted();
    const auto stopsBefore = rtc::impl::Layer::timesStopped();
    std::vector<std::thread> owners;
    for (int owner = 0; owner < 2; ++owner)
        owners.emplace_back ([&, owner] {
            std::mt19937 random { unsigned (owner + 11) };
            for (int i = 0; i < 300; ++i)
            {
                acquire();
                if (random() % 3 == 0)
                    std::this_thread::yield();
                // Between acquire and release this owner's reference keeps the count at 1 or more,
                // so the other's release cannot stop the layer.
                EXPECT_TRUE (rtc::impl::Layer::isStarted());
                release();
            }
        });
    for (auto& owner : owners)
        owner.join();

    EXPECT_GT (zeroToOne, 0);
    // Each step of the count from 0 to 1 must be one real start. If both owners acquire and then
    // both release, the count goes 1, 2, 1, 0, which is one start and one stop.
    EXPECT_EQ (rtc::impl::Layer::timesStarted() - startsBefore, zeroToOne);
    EXPECT_EQ (rtc::impl::Layer::timesStopped() - stopsBefore, oneToZero);
    EXPECT_EQ (zeroToOne, oneToZero);
    EXPECT_FALSE (rtc::impl::Layer::isStarted());
    EXPECT_EQ (rtc::impl::SctpLibrary::users(), 0);
}

// A process that ends without Cleanup (as one does while shutting down) leaves the SCTP stack's
// timer thread running; ending must not abort on it.
TEST (RtcPeerConnectionLifetime, ProcessEndsCleanlyWithoutCleanup)
{
    if (isFreshProcess())
    {
        rtc::Preload();
        EXPECT_EQ (rtc::impl::SctpLibrary::users(), 1);
        return;
    }
    ScratchFolder scratch;
    // An abort at exit cannot be checked from inside the process that ends, so a second process
    // does the ending and this one looks at its outcome.
    const auto outcome = runCurrentTestInFreshProcess ({}, scratch / "fresh-process.txt");
    EXPECT_TRUE (outcome.passed) << outcome.report;
}
