#pragma once

#include <engine/connectivity/RtcConfiguration.h>
#include <engine/connectivity/RtcTransport.h>

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace connectivity_test
{
using gantrook::rewrite::engine::RtcTransport;
using namespace std::chrono_literals;

/** The WebRTC layer's configuration of a test link: no servers, host candidates on loopback only. */
inline rtc::Configuration loopbackRtcConfiguration()
{
    auto configuration = gantrook::rewrite::engine::makeRtcConfiguration ({});
    configuration.bindAddress = "127.0.0.1";
    return configuration;
}

/** The session description without candidates other than loopback ones. */
inline std::string loopbackCandidatesOnly (const std::string& sdp)
{
    std::istringstream lines (sdp);
    std::string line, kept;
    while (std::getline (lines, line))
        if (line.rfind ("a=candidate:", 0) != 0 || line.find (" 127.0.0.1 ") != std::string::npos)
            kept += line + "\n";
    return kept;
}

/** What one side of a TransportPair saw, read by the test under TransportPair::waitUntil or
    once the transport is gone. */
struct SideRecord
{
    std::vector<juce::MemoryBlock> messages;
    int opened = 0;
    int closed = 0;
    int failed = 0;
    int completeDescriptions = 0;
    int writable = 0;
    uint64_t bytesSentAtOpen = 0;
    std::vector<std::string> completeDescriptionTypes;
    std::vector<juce::String> log;
};

/** An offerer and an answerer transport on loopback. Their signalling goes through the test
    thread: the transports' callbacks queue descriptions and candidates, and waitUntil hands
    them to the other side, so no layer thread ever calls into the other transport.

    Either side may be replaced or destroyed at any time on the test thread; signals for a
    side that is gone are dropped. */
class TransportPair
{
public:
    enum Side
    {
        offering = 0,
        answering = 1,
    };

    /** Runs on the layer's thread at the open event, before the open is recorded. */
    std::function<void (Side)> whenOpen;
    /** Runs on the layer's thread when the local description is made, before it is signalled. */
    std::function<void (Side)> whenDescription;
    /** Runs on the layer's thread for every message, before it is recorded. */
    std::function<void (Side, const juce::MemoryBlock&)> whenMessage;

    explicit TransportPair (rtc::Configuration linkConfiguration = loopbackRtcConfiguration())
        : configuration (std::move (linkConfiguration))
    {
        rtc::Preload();
        transports[offering] = make (offering);
        transports[answering] = make (answering);
    }

    ~TransportPair()
    {
        transports[offering].reset();
        transports[answering].reset();
    }

    RtcTransport& offerer() { return *transports[offering]; }
    RtcTransport& answerer() { return *transports[answering]; }
    RtcTransport* transport (Side side) { return transports[side].get(); }

    /** Destroys the side's transport (on the calling thread). */
    void destroy (Side side) { transports[side].reset(); }

    /** Opens the offerer's channel: negotiation starts. */
    void start() { offerer().openDataChannel(); }

    bool connect()
    {
        start();
        return waitUntil ([] (const SideRecord& o, const SideRecord& a) { return o.opened == 1 && a.opened == 1; });
    }

    /** Passes signals on until the predicate over both records holds (true) or the time-out
        (false). */
    template <typename Predicate>
    bool waitUntil (Predicate predicate, std::chrono::milliseconds timeout = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            deliverSignals();
            std::unique_lock lock (mutex);
            if (predicate (records[offering], records[answering]))
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            changed.wait_for (lock, 20ms, [this] { return ! signals.empty(); });
        }
    }

    /** A copy of what a side saw so far. */
    SideRecord record (Side side)
    {
        const std::lock_guard lock (mutex);
        return records[side];
    }

    /** Queues one signal from a side as if its transport had produced it; also used by tests
        that put their own peer connection on one side. */
    void queueSignal (Side from, bool isCandidate, std::string text, std::string typeOrMid)
    {
        const std::lock_guard lock (mutex);
        signals.push_back ({ from, isCandidate, std::move (text), std::move (typeOrMid) });
        changed.notify_all();
    }

    /** Signals for a side that a test drives itself are handed to this instead of a transport. */
    std::function<void (bool isCandidate, const std::string& text, const std::string& typeOrMid)> signalsTo[2];

    void replace (Side side, std::unique_ptr<RtcTransport> replacement) { transports[side] = std::move (replacement); }

    std::unique_ptr<RtcTransport> make (Side side)
    {
        auto made = std::make_unique<RtcTransport> (side == offering ? RtcTransport::Role::offerer : RtcTransport::Role::answerer,
                                                    configuration,
                                                    [this, side] (const juce::String& line) { change (side, [&] (SideRecord& r) { r.log.push_back (line); }); });
        auto* t = made.get();

        t->onDescription = [this, side] (std::string sdp, std::string type) {
            if (whenDescription)
                whenDescription (side);
            queueSignal (side, false, std::move (sdp), std::move (type));
        };
        t->onCandidate = [this, side] (std::string candidate, std::string mid) {
            if (candidate.find (" 127.0.0.1 ") != std::string::npos)
                queueSignal (side, true, std::move (candidate), std::move (mid));
        };
        t->onGatheringComplete = [this, side] (std::string, std::string type) {
            change (side, [&] (SideRecord& r) {
                ++r.completeDescriptions;
                r.completeDescriptionTypes.push_back (type);
            });
        };
        t->onOpen = [this, side, t] {
            const auto sentBefore = t->bytesSent();
            if (whenOpen)
                whenOpen (side);
            change (side, [&] (SideRecord& r) {
                ++r.opened;
                r.bytesSentAtOpen = sentBefore;
            });
        };
        t->onClosed = [this, side] { change (side, [] (SideRecord& r) { ++r.closed; }); };
        t->onFailed = [this, side] { change (side, [] (SideRecord& r) { ++r.failed; }); };
        t->onWritable = [this, side] { change (side, [] (SideRecord& r) { ++r.writable; }); };
        t->onMessage = [this, side] (const juce::MemoryBlock& message) {
            if (whenMessage)
                whenMessage (side, message);
            change (side, [&] (SideRecord& r) { r.messages.push_back (message); });
        };
        return made;
    }

private:
    struct Signal
    {
        Side from;
        bool isCandidate;
        std::string text;
        std::string typeOrMid;
    };

    template <typename Change>
    void change (Side side, Change&& apply)
    {
        const std::lock_guard lock (mutex);
        apply (records[side]);
        changed.notify_all();
    }

    void deliverSignals()
    {
        std::deque<Signal> taken;
        {
            const std::lock_guard lock (mutex);
            taken.swap (signals);
        }
        for (auto& signal : taken)
        {
            const auto to = signal.from == offering ? answering : offering;
            if (signalsTo[to])
                signalsTo[to] (signal.isCandidate, signal.text, signal.typeOrMid);
            else if (transports[to] == nullptr)
                continue;
            else if (signal.isCandidate)
                transports[to]->addRemoteCandidate (signal.text, signal.typeOrMid);
            else
                transports[to]->setRemoteDescription (loopbackCandidatesOnly (signal.text), signal.typeOrMid);
        }
    }

    const rtc::Configuration configuration;
    std::unique_ptr<RtcTransport> transports[2];
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Signal> signals;
    SideRecord records[2];
};

inline juce::MemoryBlock patternRecord (size_t size, uint8_t seed)
{
    juce::MemoryBlock record (size);
    auto* bytes = static_cast<uint8_t*> (record.getData());
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t> (seed + i * 31u + (i >> 8));
    return record;
}
} // namespace connectivity_test
