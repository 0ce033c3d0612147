/*
 * Joins two connections in one process that signal each other directly. Each reports to an
 * observer, which records the event under its mutex, wakes waiters and passes descriptions and
 * candidates straight to the other connection. Opening a channel on the offering side sets this
 * going, and the test follows it through predicates over the recorded fields. The observers hold
 * only raw pointers to the connections, so both must be unlinked before either connection is
 * destroyed.
 */
#pragma once

#include <rtc/Connection.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rtc_test
{
using namespace rtc::impl;
using namespace std::chrono_literals;

/** Records what one connection reports and forwards its description and
    candidates straight to the other connection, from the connection's own
    thread, as an application doing in-process signalling would. */
class PeerObserver : public ConnectionObserver
{
public:
    std::function<std::string (std::string)> rewriteDescription; // set before negotiating
    std::function<void (ChannelId, ChannelMessage&&)> onMessage;   // set before messages flow

    void setPeer (Connection* connection)
    {
        // Forwards run with this mutex held, so once a call with null returns, none is in progress
        // and none can start.
        std::lock_guard lock (mutex);
        peer = connection;
    }

    template <typename Predicate>
    bool waitUntil (Predicate predicate, std::chrono::milliseconds timeout = 30s)
    {
        // The predicate is tested before the first sleep and runs with the mutex held, so it must
        // not call setPeer, notifyChanged or waitUntil on this observer.
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, timeout, [&] { return predicate (*this); });
    }

    /** Wakes waiters after a change made outside the observer's own calls. */
    void notifyChanged()
    {
        // A waiter holds the mutex from testing its predicate until it sleeps, so taking it here
        // keeps the notification from falling in between and being missed.
        std::lock_guard lock (mutex);
        changed.notify_all();
    }

    // Read under waitUntil, or once the connection is gone.
    std::vector<ConnectionState> states;
    std::vector<CandidateLine> localCandidates;
    GatheringState gathering = GatheringState::New;
    std::optional<SessionDescription> description;
    std::vector<ChannelId> incoming;
    // An id stays in this set after its channel closes, so it tells what has ever opened, not what
    // is open now.
    std::set<ChannelId> opened;
    std::set<ChannelId> closed;
    int bufferedAmountLowCount = 0;
    size_t messageCount = 0;
    std::vector<std::string> signallingErrors;

    bool reached (ConnectionState state) const
    {
        for (auto s : states)
            if (s == state)
                return true;
        return false;
    }

    void localDescription (const SessionDescription& d) override
    {
        std::lock_guard lock (mutex);
        description = d;
        auto text = d.toSdp();
        // The rewrite changes only what the peer receives; the recorded description stays as it
        // was made.
        if (rewriteDescription)
            text = rewriteDescription (text);
        std::string error;
        if (peer != nullptr && ! peer->setRemoteDescription (text, d.type, error))
            signallingErrors.push_back (error);
        changed.notify_all();
    }

    void localCandidate (const CandidateLine& candidate, const std::string& mid) override
    {
        std::lock_guard lock (mutex);
        localCandidates.push_back (candidate);
        std::string error;
        if (peer != nullptr && ! peer->addRemoteCandidate ("a=" + candidate.toAttributeValue(), mid, error))
            signallingErrors.push_back (error);
        changed.notify_all();
    }

    void gatheringStateChanged (GatheringState state) override
    {
        std::lock_guard lock (mutex);
        gathering = state;
        // Tells the peer that no more candidates follow, so its ICE agent need not go on waiting
        // for them.
        if (state == GatheringState::Complete && peer != nullptr)
        {
            std::string error;
            if (! peer->addRemoteCandidate ("a=end-of-candidates", "", error))
                signallingErrors.push_back (error);
        }
        changed.notify_all();
    }

    void stateChanged (ConnectionState state) override
    {
        std::lock_guard lock (mutex);
        states.push_back (state);
        changed.notify_all();
    }

    void channelIncoming (ChannelId id, const Dcep::Open&) override
    {
        std::lock_guard lock (mutex);
        incoming.push_back (id);
        changed.notify_all();
    }

    void channelOpen (ChannelId id) override
    {
        std::lock_guard lock (mutex);
        opened.insert (id);
        changed.notify_all();
    }

    void channelClosed (ChannelId id) override
    {
        std::lock_guard lock (mutex);
        closed.insert (id);
        changed.notify_all();
    }

    void channelMessage (ChannelId id, ChannelMessage&& message) override
    {
        // The handler runs outside the lock and before the count goes up, so a waiter that sees
        // messageCount at 3 knows that three handler calls have finished.
        if (onMessage)
            onMessage (id, std::move (message));
        std::lock_guard lock (mutex);
        ++messageCount;
        changed.notify_all();
    }

    void channelBufferedAmountLow (ChannelId) override
    {
        std::lock_guard lock (mutex);
        ++bufferedAmountLowCount;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    Connection* peer = nullptr;
};

inline ConnectionConfig loopbackConfig()
{
    ConnectionConfig config;
    config.ice.localAddresses = { "127.0.0.1" };
    return config;
}

inline Dcep::Open reliableChannel (std::string label = "test")
{
    Dcep::Open open;
    open.label = std::move (label);
    return open;
}

/** An offering and an answering connection that signal each other directly. */
struct PeerPair
{
    PeerPair (ConnectionConfig offerConfig = loopbackConfig(), ConnectionConfig answerConfig = loopbackConfig())
        : offerer (std::make_shared<PeerObserver>()),
          answerer (std::make_shared<PeerObserver>()),
          offering (std::make_unique<Connection> (std::move (offerConfig), offerer)),
          answering (std::make_unique<Connection> (std::move (answerConfig), answerer))
    {
        // Each observer needs the other side's connection, so this waits until both exist.
        // Anything reported earlier is recorded but not forwarded.
        offerer->setPeer (answering.get());
        answerer->setPeer (offering.get());
    }

    ~PeerPair()
    {
        unlink();
        offering.reset();
        answering.reset();
    }

    void unlink()
    {
        offerer->setPeer (nullptr);
        answerer->setPeer (nullptr);
    }

    /** Opens one channel from the offering side; the ids on both sides once both are open. */
    std::optional<std::pair<ChannelId, ChannelId>> openChannel (std::chrono::milliseconds timeout = 30s)
    {
        std::string error;
        const auto local = offering->createChannel (reliableChannel(), error);
        EXPECT_TRUE (local) << error;
        if (! local)
            return std::nullopt;

        const bool localOpen = offerer->waitUntil ([&] (PeerObserver& o) { return o.opened.count (*local) > 0; }, timeout);
        // The waits run one after the other, each with the full time-out, so a failure can take
        // twice as long: up to 60 s with the default 30 s.
        const bool remoteOpen = answerer->waitUntil ([] (PeerObserver& o) { return ! o.opened.empty(); }, timeout);
        if (! localOpen || ! remoteOpen)
            return std::nullopt;

        // The answering side's id is the lowest it has opened, which is the new channel only if it
        // opened none before. The wait below returns at once and serves to read the set under the
        // observer's mutex.
        ChannelId remote = 0;
        answerer->waitUntil ([&] (PeerObserver& o) { remote = *o.opened.begin(); return true; });
        return std::make_pair (*local, remote);
    }

    std::shared_ptr<PeerObserver> offerer, answerer;
    std::unique_ptr<Connection> offering, answering;
};
} // namespace rtc_test
