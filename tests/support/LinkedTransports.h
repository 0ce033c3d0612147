#pragma once

#include <engine/connectivity/LinkTransport.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace connectivity_test
{
class LinkedTransport;

/** Where the in-memory links of a test meet: an offer's text names its wire, and the
    answerer that applies the offer is joined to it. */
class LinkSwitchboard
{
public:
    // The mutex guards the other three fields. The pointers do not own the ends: each end clears
    // its own under the mutex while being destroyed, so whoever holds the mutex may use a non-null
    // pointer without that end vanishing.
    struct Wire
    {
        std::mutex mutex;
        LinkedTransport* offerer = nullptr;
        LinkedTransport* answerer = nullptr;
        bool connected = false;
    };

    std::shared_ptr<Wire> openWire (LinkedTransport& offerer, std::string& token)
    {
        const std::lock_guard lock (mutex);
        auto wire = std::make_shared<Wire>();
        wire->offerer = &offerer;
        token = "wire-" + std::to_string (++nextWire);
        // The map keeps its own reference, so a token can still be found after both ends are gone.
        wires[token] = wire;
        return wire;
    }

    std::shared_ptr<Wire> find (const std::string& token)
    {
        const std::lock_guard lock (mutex);
        const auto found = wires.find (token);
        return found != wires.end() ? found->second : nullptr;
    }

    /** Makes links for a ConnectivityService; every link made is also kept by number for the test. */
    gantrook::rewrite::engine::LinkTransportFactory factory();

private:
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Wire>> wires;
    int nextWire = 0;
};

/** One end of an in-memory link. Each end runs its callbacks on a thread of its own, one at a
    time and in order, as a WebRTC link does; destroying an end waits for its callback in
    flight and tells the other end that the link closed. */
class LinkedTransport : public gantrook::rewrite::engine::LinkTransport
{
public:
    using Wire = LinkSwitchboard::Wire;

    LinkedTransport (LinkSwitchboard& board, int32_t linkRole) : switchboard (board), role (linkRole)
    {
        // Started in the body, once every member is initialised. The thread reads the callbacks
        // without a lock, so they must be set before anything is queued, that is, before
        // negotiation starts.
        worker = std::thread ([this] { run(); });
    }

    // Must not run on this end's own callback thread, since a thread cannot join itself.
    ~LinkedTransport() override
    {
        if (auto current = currentWire())
        {
            const std::lock_guard lock (current->mutex);
            // A reference to the slot, so that the assignment below clears the pointer in the
            // wire. After it no peer can queue anything here.
            auto*& self = current->offerer == this ? current->offerer : current->answerer;
            self = nullptr;
            auto* other = current->offerer != nullptr ? current->offerer : current->answerer;
            // An end that was never connected gets no close event; an offerer whose answerer has
            // gone learns of it when it applies the answer.
            if (other != nullptr && current->connected)
                other->enqueue ([other] { other->closeFromPeer(); });
            current->connected = false;
        }

        {
            const std::lock_guard lock (queueMutex);
            stopping = true;
        }
        wake.notify_all();
        worker.join();
    }

    //==============================================================================
    bool send (const juce::MemoryBlock& record) override
    {
        if (record.getSize() > maxMessageSize)
            return false;

        {
            const std::lock_guard lock (tapMutex);
            // The predicate runs with tapMutex held, so it must not call setDropOutgoing or
            // sentRecords on this end. A dropped record still returns true, so the sender sees no
            // sign of the loss.
            if (dropOutgoing != nullptr && dropOutgoing (record))
                return true;
            // Logged before the connection is checked, so the log can hold records that were never
            // delivered, whereas sentBytes counts only those queued for the peer.
            sentLog.push_back (record);
        }

        auto current = currentWire();
        if (current == nullptr)
            return true;

        const std::lock_guard lock (current->mutex);
        auto* other = current->offerer == this ? current->answerer : current->offerer;
        if (! current->connected || other == nullptr)
            return true;

        sentBytes.fetch_add (record.getSize());
        other->enqueue ([other, record] { other->receive (record); });
        return true;
    }

    uint64_t bufferedAmount() const override { return 0; }

    void openDataChannel() override
    {
        if (role != offerer)
            return;
        std::string token;
        setWire (switchboard.openWire (*this, token));
        // The description arrives through onGatheringComplete on the callback thread, not from
        // within this call.
        enqueue ([this, token] { deliverDescription ("test-offer " + token, "offer"); });
    }

    bool setRemoteDescription (const std::string& sdp, const std::string& type) override
    {
        const auto space = sdp.find (' ');
        if (space == std::string::npos)
            return false;
        // For "test-offer wire-1" the space is at index 10 and the token is "wire-1".
        const auto token = sdp.substr (space + 1);

        if (role == answerer && type == "offer" && sdp.rfind ("test-offer ", 0) == 0)
        {
            auto found = switchboard.find (token);
            if (found == nullptr)
                return false;
            {
                const std::lock_guard lock (found->mutex);
                // A wire takes one answerer at a time; applying the same offer twice is refused
                // too.
                if (found->answerer != nullptr)
                    return false;
                found->answerer = this;
            }
            // Set before the answer is queued, so the wire is in place by the time
            // onGatheringComplete runs.
            setWire (found);
            enqueue ([this, token] { deliverDescription ("test-answer " + token, "answer"); });
            return true;
        }

        if (role == offerer && type == "answer" && sdp.rfind ("test-answer ", 0) == 0)
        {
            auto current = currentWire();
            // The answer must name the very wire this end opened; one meant for another pair is
            // refused.
            if (current == nullptr || switchboard.find (token) != current)
                return false;

            const std::lock_guard lock (current->mutex);
            // The answerer was destroyed before its answer was applied. The description itself is
            // accepted, and the failure follows as an event.
            if (current->answerer == nullptr)
            {
                enqueue ([this] { failed(); });
                return true;
            }
            current->connected = true;
            // Both opens are queued before either side can send, as a data channel opens.
            for (auto* end : { current->offerer, current->answerer })
                end->enqueue ([end] { end->openLocally(); });
            return true;
        }
        return false;
    }

    bool isOpen() const override { return open.load(); }
    int32_t selectedPathKind() const override { return 1; }
    uint64_t bytesSent() const override { return sentBytes.load(); }
    uint64_t bytesReceived() const override { return receivedBytes.load(); }

    //==============================================================================
    // For the test.

    /** Records for which drop returns true are not sent (nor logged as sent). */
    void setDropOutgoing (std::function<bool (const juce::MemoryBlock&)> drop)
    {
        const std::lock_guard lock (tapMutex);
        dropOutgoing = std::move (drop);
    }

    /** Every record this end sent, in order. */
    std::vector<juce::MemoryBlock> sentRecords() const
    {
        const std::lock_guard lock (tapMutex);
        return sentLog;
    }

    /** Runs work on this end's callback thread, in order with its events. */
    void enqueue (std::function<void()> event)
    {
        {
            const std::lock_guard lock (queueMutex);
            // Events that arrive during shutdown are discarded.
            if (stopping)
                return;
            events.push_back (std::move (event));
        }
        wake.notify_one();
    }

private:
    std::shared_ptr<Wire> currentWire() const
    {
        const std::lock_guard lock (wireMutex);
        return wire;
    }

    void setWire (std::shared_ptr<Wire> newWire)
    {
        const std::lock_guard lock (wireMutex);
        wire = std::move (newWire);
    }

    void run()
    {
        for (;;)
        {
            std::function<void()> event;
            {
                std::unique_lock lock (queueMutex);
                wake.wait (lock, [this] { return stopping || ! events.empty(); });
                // Checked before the queue, so events still waiting at shutdown are not run.
                if (stopping)
                    return;
                event = std::move (events.front());
                events.pop_front();
            }
            // Run without queueMutex, so a callback may queue more work or send, and other threads
            // can go on queueing.
            event();
        }
    }

    void deliverDescription (const std::string& sdp, const std::string& type)
    {
        // At most one description per end. The flag is set even when no callback is present.
        if (! gathered.exchange (true) && onGatheringComplete != nullptr)
            onGatheringComplete (sdp, type);
    }

    void openLocally()
    {
        // Stored before the callback, so isOpen() is already true inside onOpen.
        open.store (true);
        if (onOpen != nullptr)
            onOpen();
    }

    void receive (const juce::MemoryBlock& record)
    {
        receivedBytes.fetch_add (record.getSize());
        if (onMessage != nullptr)
            onMessage (record);
    }

    // Reports the close first and the failure second, with isOpen() already false in both.
    void closeFromPeer()
    {
        open.store (false);
        if (onClosed != nullptr)
            onClosed();
        failed();
    }

    void failed()
    {
        if (! failedReported.exchange (true) && onFailed != nullptr)
            onFailed();
    }

    LinkSwitchboard& switchboard;
    const int32_t role;

    mutable std::mutex wireMutex;
    std::shared_ptr<Wire> wire;

    mutable std::mutex tapMutex;
    std::function<bool (const juce::MemoryBlock&)> dropOutgoing;
    std::vector<juce::MemoryBlock> sentLog;

    std::atomic<bool> open { false };
    std::atomic<bool> gathered { false };
    std::atomic<bool> failedReported { false };
    std::atomic<uint64_t> sentBytes { 0 };
    std::atomic<uint64_t> receivedBytes { 0 };

    std::mutex queueMutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> events;
    bool stopping = false;
    std::thread worker;
};

// Defined here because make_unique needs the complete LinkedTransport. The ICE configuration is
// ignored, and the lambda holds a plain pointer to the switchboard.
inline gantrook::rewrite::engine::LinkTransportFactory LinkSwitchboard::factory()
{
    return [this] (int32_t role, gantrook::rewrite::engine::IceConfig) -> std::unique_ptr<gantrook::rewrite::engine::LinkTransport> {
        return std::make_unique<LinkedTransport> (*this, role);
    };
}
} // namespace connectivity_test
