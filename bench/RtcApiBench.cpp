/*
 * Measures one-way data channel throughput between two peer connections in one process, over the
 * loopback address. LinkedPair feeds the descriptions and candidates of either connection into the
 * other, so creating the channel in open() is what sets the exchange going. Callbacks record
 * progress in a Side under its mutex, while the benchmark thread sleeps in waitUntil for the state
 * it needs. The sender holds itself back by the channel's buffered amount, and the receiver's
 * message count ends an iteration.
 */
#include <rtc/Rtc.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

namespace
{
rtc::Configuration loopback()
{
    rtc::Configuration configuration;
    configuration.bindAddress = "127.0.0.1";
    return configuration;
}

/** What one side waits on, with a lock and wake-up of its own as in RtcBench. */
struct Side
{
    // The change runs under the mutex that waitUntil tests its predicate with, so it cannot slip
    // in between a failed test and the sleep. An empty change still wakes the waiter to test
    // again.
    template <typename Change>
    void notify (Change change)
    {
        std::lock_guard lock (mutex);
        change();
        changed.notify_all();
    }

    // Returns the predicate's last result, so false means the timeout passed. The predicate runs
    // with the mutex held and must not call notify on the same Side.
    template <typename Predicate>
    bool waitUntil (Predicate predicate, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, timeout, predicate);
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    uint64_t receivedMessages = 0;
};

// Two peer connections of the public API signalling each other directly; the answering side
// counts what arrives. The same measurement as RtcBench's, through the facade.
struct LinkedPair
{
    LinkedPair() : offering (std::make_unique<rtc::PeerConnection> (loopback())), answering (std::make_unique<rtc::PeerConnection> (loopback()))
    {
        offering->onLocalDescription ([this] (rtc::Description d) { answering->setRemoteDescription (d); });
        offering->onLocalCandidate ([this] (rtc::Candidate c) { answering->addRemoteCandidate (c); });
        answering->onLocalDescription ([this] (rtc::Description d) { offering->setRemoteDescription (d); });
        answering->onLocalCandidate ([this] (rtc::Candidate c) { offering->addRemoteCandidate (c); });
        answering->onDataChannel ([this] (std::shared_ptr<rtc::DataChannel> channel) {
            channel->onMessage ([this] (rtc::message_variant) { answerer.notify ([this] { ++answerer.receivedMessages; }); });
            channel->onOpen ([this] { answerer.notify ([this] { answerer.open = true; }); });
            incoming = std::move (channel);
        });
    }

    ~LinkedPair()
    {
        // Detached before either reset: a late description or candidate would otherwise be passed
        // on through a pointer that is already null.
        offering->onLocalDescription (nullptr);
        offering->onLocalCandidate (nullptr);
        answering->onLocalDescription (nullptr);
        answering->onLocalCandidate (nullptr);
        offering.reset();
        answering.reset();
    }

    bool open()
    {
        channel = offering->createDataChannel ("bench");
        channel->onOpen ([this] { offerer.notify ([this] { offerer.open = true; }); });
        channel->onBufferedAmountLow ([this] { offerer.notify ([] {}); });
        // The waits run one after the other, so a failure can take up to 60 s; if the answering
        // side times out, the offering side is not waited for.
        return answerer.waitUntil ([this] { return answerer.open; }, 30s) && offerer.waitUntil ([this] { return offerer.open; }, 30s);
    }

    Side offerer, answerer;
    std::unique_ptr<rtc::PeerConnection> offering, answering;
    std::shared_ptr<rtc::DataChannel> channel, incoming;
};

// One direction, 400 messages of 256 KiB (100 MiB) per iteration, at most 1 MiB waiting in
// front of SCTP; an iteration ends when the last message has arrived.
void BM_RtcApiThroughput256KiB (benchmark::State& state)
{
    constexpr size_t messageSize = 262144;
    constexpr int messagesPerIteration = 400;
    constexpr size_t window = 1 << 20;
    LinkedPair pair;
    if (! pair.open())
    {
        state.SkipWithError ("channel did not open");
        return;
    }
    pair.channel->setBufferedAmountLowThreshold (window / 2);

    const rtc::binary message (messageSize, std::byte (0xA5));
    uint64_t sent = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < messagesPerIteration; ++i)
        {
            // A message goes in once 1048576 bytes or fewer are queued. The low-buffer callback
            // wakes the sender at half of that, and the 10 ms timeout makes it look again without
            // a wake-up.
            while (pair.channel->bufferedAmount() > window)
                pair.offerer.waitUntil ([&] { return pair.channel->bufferedAmount() <= window; }, 10ms);
            pair.channel->send (message.data(), message.size());
            ++sent;
        }
        // Both counts run on across iterations: the first one waits for 400, the fifth for 2000.
        if (! pair.answerer.waitUntil ([&] { return pair.answerer.receivedMessages == sent; }, 120s))
            state.SkipWithError ("messages did not all arrive");
    }

    state.SetBytesProcessed (int64_t (sent * messageSize));
    // kIsRate divides by the elapsed time, so the value given here is the total in megabits: 2000
    // messages make 4194.304.
    state.counters["Mbit/s"] = benchmark::Counter (double (sent * messageSize) * 8 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_RtcApiThroughput256KiB)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
} // namespace
