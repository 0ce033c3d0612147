/*
 * Runs a real peer connection inside a test and lets the test wait for what it reports. The
 * connection's callbacks store each event under a mutex and notify a condition variable, on which
 * the test sleeps until its predicate holds. Descriptions and candidates also go to two
 * replaceable signal functions, called outside the lock. A one-way link can plug into these and
 * apply them to a second peer's connection, so trickling both ways takes two links.
 */
#pragma once

#include <rtc/Rtc.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rtc_test
{
using namespace std::chrono_literals;

inline rtc::Configuration loopbackConfiguration()
{
    rtc::Configuration configuration;
    configuration.bindAddress = "127.0.0.1";
    return configuration;
}

// Byte i is (i * 31 + seed) mod 256, so a receiver can rebuild the data from size and seed alone.
// With seed 5 the bytes start 5, 36, 67, and byte 9 wraps from 284 to 28.
inline rtc::binary bytesOf (size_t size, uint8_t seed)
{
    rtc::binary bytes (size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = std::byte (uint8_t (i * 31 + seed));
    return bytes;
}

/** One rtc::PeerConnection and its one data channel, recording what they report.
    Signalling is up to the test: `onDescription` and `onCandidate` run on the
    connection's thread. */
class ApiPeer
{
public:
    using Signal = std::function<void (const std::string& text, const std::string& typeOrMid)>;

    explicit ApiPeer (rtc::Configuration configuration = loopbackConfiguration())
        : connection (std::make_unique<rtc::PeerConnection> (std::move (configuration)))
    {
        connection->onLocalDescription ([this] (rtc::Description description) {
            Signal forward;
            {
                std::lock_guard lock (mutex);
                descriptions.push_back (description);
                // Only the copy is made under the lock. The function runs after it is released,
                // because it may take other locks or call back into this peer, whose mutex is not
                // recursive.
                forward = onDescription;
                changed.notify_all();
            }
            if (forward)
                forward (std::string (description), description.typeString());
        });
        connection->onLocalCandidate ([this] (rtc::Candidate candidate) {
            Signal forward;
            {
                std::lock_guard lock (mutex);
                candidates.push_back (candidate);
                forward = onCandidate;
                changed.notify_all();
            }
            if (forward)
                forward (candidate.candidate(), candidate.mid());
        });
        connection->onStateChange ([this] (rtc::PeerConnection::State state) {
            std::lock_guard lock (mutex);
            states.push_back (state);
            changed.notify_all();
        });
        connection->onGatheringStateChange ([this] (rtc::PeerConnection::GatheringState state) {
            std::lock_guard lock (mutex);
            gathering = state;
            changed.notify_all();
        });
        connection->onDataChannel ([this] (std::shared_ptr<rtc::DataChannel> incoming) { attach (std::move (incoming)); });
    }

    // Members go in reverse order of declaration, so without this reset the mutex and condition
    // variable would be destroyed before the connection whose callbacks use them.
    ~ApiPeer() { connection.reset(); }

    void setSignalling (Signal description, Signal candidate)
    {
        std::lock_guard lock (mutex);
        onDescription = std::move (description);
        onCandidate = std::move (candidate);
    }

    void openChannel (const std::string& label = "test") { attach (connection->createDataChannel (label)); }

    // Serves both a channel opened here and one opened by the other side. The callbacks are
    // installed before the channel is published, so a waiter that sees it knows its events are
    // being recorded.
    void attach (std::shared_ptr<rtc::DataChannel> newChannel)
    {
        newChannel->onOpen ([this] {
            std::lock_guard lock (mutex);
            open = true;
            changed.notify_all();
        });
        newChannel->onClosed ([this] {
            std::lock_guard lock (mutex);
            closed = true;
            changed.notify_all();
        });
        newChannel->onMessage ([this] (rtc::message_variant message) {
            std::lock_guard lock (mutex);
            messages.push_back (std::move (message));
            changed.notify_all();
        });
        std::lock_guard lock (mutex);
        channel = std::move (newChannel);
        changed.notify_all();
    }

    template <typename Predicate>
    bool waitUntil (Predicate predicate, std::chrono::milliseconds timeout = 30s)
    {
        // The predicate is tested before any sleep, so an event that already came counts. It runs
        // with the mutex held and must read the fields or call reached(), not currentChannel(),
        // which would lock the same mutex again.
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, timeout, [&] { return predicate (*this); });
    }

    bool reached (rtc::PeerConnection::State state) const
    {
        // Looks through the whole history, so a state passed through between two wake-ups still
        // counts.
        for (auto s : states)
            if (s == state)
                return true;
        return false;
    }

    std::shared_ptr<rtc::DataChannel> currentChannel()
    {
        std::lock_guard lock (mutex);
        return channel;
    }

    std::unique_ptr<rtc::PeerConnection> connection;

    // Read under waitUntil, or after the connection is gone.
    std::vector<rtc::Description> descriptions;
    std::vector<rtc::Candidate> candidates;
    std::vector<rtc::PeerConnection::State> states;
    rtc::PeerConnection::GatheringState gathering = rtc::PeerConnection::GatheringState::New;
    std::shared_ptr<rtc::DataChannel> channel;
    bool open = false;
    bool closed = false;
    std::vector<rtc::message_variant> messages;

private:
    std::mutex mutex;
    std::condition_variable changed;
    Signal onDescription, onCandidate;
};
} // namespace rtc_test

namespace rtc_test
{
/** Signalling from one peer to another, as an application would wire it: cut
    before either connection goes, so that no forward reaches a destroyed one. */
class SignalLink
{
public:
    /** With `trickle`, every description and candidate is forwarded as it comes; without, the
        test forwards complete descriptions itself. */
    SignalLink (ApiPeer& from, ApiPeer& to, bool trickle) : target (to.connection.get())
    {
        if (! trickle)
            return;
        source = &from;
        from.setSignalling ([this] (const std::string& sdp, const std::string& type) { forwardDescription (sdp, type); },
                            [this] (const std::string& candidate, const std::string& mid) { forwardCandidate (candidate, mid); });
    }

    ~SignalLink() { cut(); }

    void cut()
    {
        // source is kept after the cut, so the destructor uses it again: with trickling, the
        // sending peer must outlive the link.
        if (source != nullptr)
            source->setSignalling (nullptr, nullptr);
        // A forward holds this mutex for its whole call into the target, so the cut waits for one
        // in progress. One that arrives later, while the link exists, finds the null target and
        // returns.
        std::lock_guard lock (mutex);
        target = nullptr;
    }

    void forwardDescription (const std::string& sdp, const std::string& type)
    {
        std::lock_guard lock (mutex);
        if (target == nullptr)
            return;
        try
        {
            target->setRemoteDescription (rtc::Description (sdp, type));
        }
        catch (const std::exception& e)
        {
            // Trickled forwards run on the sending connection's thread, so a rejected description
            // is kept for the test instead of throwing there.
            errors.push_back (e.what());
        }
    }

    void forwardCandidate (const std::string& candidate, const std::string& mid)
    {
        std::lock_guard lock (mutex);
        if (target == nullptr)
            return;
        try
        {
            target->addRemoteCandidate (rtc::Candidate (candidate, mid));
        }
        catch (const std::exception& e)
        {
            errors.push_back (e.what());
        }
    }

    std::vector<std::string> takeErrors()
    {
        std::lock_guard lock (mutex);
        return std::move (errors);
    }

private:
    std::mutex mutex;
    ApiPeer* source = nullptr;
    rtc::PeerConnection* target;
    std::vector<std::string> errors;
};
} // namespace rtc_test
