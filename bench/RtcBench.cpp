/*
 * Measures the Connection class without the public facade: the throughput of one channel, and the
 * time until a channel is open on both sides. A BenchObserver hands its own connection's
 * descriptions and candidates to the peer connection, and notes the opened channel and the
 * arrivals under its mutex. LinkedPair builds both observers and connections and then crosses the
 * peer pointers, which has to happen before open() creates the channel. The benchmark thread
 * follows progress through the observers' waitUntil.
 */
#include <rtc/Connection.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

using namespace rtc::impl;
using namespace std::chrono_literals;

namespace
{
// Forwards descriptions and candidates to the other connection and counts what arrives.
class BenchObserver : public ConnectionObserver
{
public:
    // Not owned. The two signalling callbacks use it without a null test, so LinkedPair sets it
    // before anything starts the exchange.
    Connection* peer = nullptr;

    void localDescription (const SessionDescription& d) override
    {
        // The error text is dropped: a refused description shows itself by open() running into its
        // timeout.
        std::string error;
        peer->setRemoteDescription (d.toSdp(), d.type, error);
    }

    void localCandidate (const CandidateLine& candidate, const std::string& mid) override
    {
        std::string error;
        // The prefix turns the bare attribute value into an SDP attribute line.
        peer->addRemoteCandidate ("a=" + candidate.toAttributeValue(), mid, error);
    }

    void channelOpen (ChannelId id) override
    {
        std::lock_guard lock (mutex);
        openChannel = id;
        changed.notify_all();
    }

    void channelMessage (ChannelId, ChannelMessage&& message) override
    {
        std::lock_guard lock (mutex);
        receivedBytes += message.data.size();
        ++receivedMessages;
        changed.notify_all();
    }

    // Nothing is stored, because the sender's predicate asks the connection for the buffered
    // amount itself; this just wakes it to ask again.
    void channelBufferedAmountLow (ChannelId) override { changed.notify_all(); }

    // The predicate runs with the mutex held, so it sees the counters and openChannel as one
    // callback left them, never halfway through an update.
    template <typename Predicate>
    bool waitUntil (Predicate predicate, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, timeout, predicate);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<ChannelId> openChannel;
    uint64_t receivedBytes = 0;
    uint64_t receivedMessages = 0;
};

ConnectionConfig loopback()
{
    ConnectionConfig config;
    config.ice.localAddresses = { "127.0.0.1" };
    return config;
}

struct LinkedPair
{
    LinkedPair()
        : offerer (std::make_shared<BenchObserver>()),
          answerer (std::make_shared<BenchObserver>()),
          offering (std::make_unique<Connection> (loopback(), offerer)),
          answering (std::make_unique<Connection> (loopback(), answerer))
    {
        offerer->peer = answering.get();
        answerer->peer = offering.get();
    }

    /** The offering side's channel, once both sides have it open. */
    std::optional<ChannelId> open()
    {
        // Only the label is set; the other channel parameters keep their defaults.
        Dcep::Open parameters;
        parameters.label = "bench";
        std::string error;
        if (! offering->createChannel (parameters, error))
            return std::nullopt;
        // Either side has its own 30 s. The identifier returned is the offering side's, because
        // that is the connection the benchmark sends on.
        if (! answerer->waitUntil ([this] { return answerer->openChannel.has_value(); }, 30s)
            || ! offerer->waitUntil ([this] { return offerer->openChannel.has_value(); }, 30s))
            return std::nullopt;
        return offerer->openChannel;
    }

    ~LinkedPair()
    {
        offering.reset();
        answering.reset();
    }

    // Members are built in this order, whatever the constructor's list says: the observers must
    // exist before the connections that are given them.
    std::shared_ptr<BenchObserver> offerer, answerer;
    std::unique_ptr<Connection> offering, answering;
};

// One direction, 400 messages of 256 KiB (100 MiB) per iteration, at most 1 MiB
// waiting in front of SCTP; an iteration ends when the last message has arrived.
void BM_RtcThroughput256KiB (benchmark::State& state)
{
    constexpr size_t messageSize = 262144;
    constexpr int messagesPerIteration = 400;
    constexpr uint64_t window = 1 << 20;
    LinkedPair pair;
    const auto channel = pair.open();
    if (! channel)
    {
        state.SkipWithError ("channel did not open");
        return;
    }
    // With the threshold at 524288 bytes the sender is woken while half the window is still
    // queued, so the link has data to carry during the refill.
    pair.offering->setBufferedAmountLowThreshold (*channel, window / 2);

    const std::vector<uint8_t> message (messageSize, 0xA5);
    uint64_t sent = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < messagesPerIteration; ++i)
        {
            // The loop tests again after a timeout as well as after a wake-up, so waitUntil's
            // result can be ignored.
            while (pair.offering->bufferedAmount (*channel) > window)
                pair.offerer->waitUntil ([&] { return pair.offering->bufferedAmount (*channel) <= window; }, 10ms);
            pair.offering->send (*channel, message.data(), message.size(), false);
            ++sent;
        }
        // Sent and received messages are counted over the whole run, not per iteration, so neither
        // count is reset between iterations.
        if (! pair.answerer->waitUntil ([&] { return pair.answerer->receivedMessages == sent; }, 120s))
            state.SkipWithError ("messages did not all arrive");
    }

    state.SetBytesProcessed (int64_t (sent * messageSize));
    state.counters["Mbit/s"] = benchmark::Counter (double (sent * messageSize) * 8 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_RtcThroughput256KiB)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

// From creating both connections to the channel being open on both sides.
void BM_RtcTimeToOpenChannel (benchmark::State& state)
{
    for (auto _ : state)
    {
        // Built inside the timed loop, so the cost of constructing both connections is part of the
        // figure.
        LinkedPair pair;
        if (! pair.open())
            state.SkipWithError ("channel did not open");

        state.PauseTiming(); // closing is not part of opening
        // Closed by hand while the clock is stopped. Left to the destructor, the closing would
        // fall after ResumeTiming and be counted.
        pair.offering.reset();
        pair.answering.reset();
        state.ResumeTiming();
    }
}
// Wall-clock time, because the benchmark thread spends most of an opening asleep in waitUntil,
// which CPU time would not show.
BENCHMARK (BM_RtcTimeToOpenChannel)->Unit (benchmark::kMillisecond)->Iterations (20)->UseRealTime();
} // namespace
