/*
 * Gives a ConnectivityService the owner it calls back into, with everything it reports kept for
 * the test to inspect. Work handed to post() waits in a queue until the test calls pump(), and
 * work handed to postAfter() waits until expireDelayed(), so the test decides when both run.
 * Session records may arrive on link threads and go under a mutex of their own, to be read back as
 * copies. Notices meant for the message thread go into plain vectors without a lock, which holds
 * as long as one thread pumps and reads them. Chunk sending stays off until useChunkSender() is
 * called.
 */
#pragma once

#include <engine/connectivity/ChunkSender.h>
#include <engine/connectivity/ConnectivityHost.h>
#include <engine/connectivity/Transport.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace connectivity_test
{
/** An owner for a ConnectivityService in tests: its own engine objects, a message queue
    that the test pumps on its own thread (the test's "message thread"), and counters of
    every notification. */
class TestConnectivityHost : public gantrook::rewrite::ConnectivityHost
{
public:
    // Declared ahead of slots, which is constructed from it; members are initialised in
    // declaration order.
    gantrook::rewrite::engine::TransportSnapshot snapshot;
    gantrook::rewrite::engine::ChunkStore own;
    gantrook::rewrite::engine::SyncGate gate;
    gantrook::rewrite::engine::PeerSlots slots { snapshot };

    juce::String name { "Tester" };
    int32_t primary = 0;
    Greeting greetingRecords;
    // When false, post() runs its work at once on the calling thread. It is a plain bool read
    // without the lock, so set it before other threads can post.
    bool messageLoop = true;

    std::atomic<int> peerConnectedCount { 0 };
    std::atomic<int> sessionFullCount { 0 };
    std::atomic<int> noFreeSlotCount { 0 };
    std::atomic<int> rememberSessionCount { 0 };
    std::vector<int32_t> pairingFailures;       // message thread
    std::vector<int32_t> pasteFailures;         // message thread
    std::vector<juce::String> renames;          // message thread
    // Openings and closings share this list in the order they came, the closings marked by a
    // "closed: " prefix. Entries are added under queueMutex.
    std::vector<juce::String> captureGateReasons;
    std::vector<int32_t> discardedSlots;

    //==============================================================================
    juce::String connLogTag() const override { return "HUB:test"; }
    juce::String displayName() const override { return name; }
    int32_t primarySlot() const override { return primary; }
    double sampleRate() const override { return 48000.0; }
    float crossfadeMs() const override { return 5.0f; }
    bool peerMixersFrozen() const override { return false; }

    gantrook::rewrite::engine::ChunkStore& ownStore() override { return own; }
    gantrook::rewrite::engine::PeerSlots& peerSlots() override { return slots; }
    gantrook::rewrite::engine::TransportSnapshot& transportSnapshot() override { return snapshot; }
    const gantrook::rewrite::engine::SyncGate& sendGate() const override { return gate; }

    bool hasMessageLoop() const override { return messageLoop; }

    void post (std::function<void()> work) override
    {
        // Without a message loop nobody would pump the queue, so the work runs here, before post()
        // returns and with no lock held.
        if (! messageLoop)
        {
            work();
            return;
        }
        const std::lock_guard lock (queueMutex);
        queue.push_back (std::move (work));
    }

    // The delay is ignored: the work is held until expireDelayed(), however much time passes, and
    // also when messageLoop is false.
    void postAfter (int, std::function<void()> work) override
    {
        const std::lock_guard lock (queueMutex);
        delayed.push_back (std::move (work));
    }

    /** Runs what was posted so far (and what that posts); returns how many ran. */
    int pump()
    {
        // If two calls are queued and the first posts a third, all three run and the result is 3.
        // Work that always posts itself again would keep this loop from ending.
        int ran = 0;
        for (;;)
        {
            std::function<void()> work;
            {
                // The lock covers only the removal from the queue. work() runs after it is
                // released, because work that calls post() would otherwise lock the same
                // non-recursive mutex twice.
                const std::lock_guard lock (queueMutex);
                if (queue.empty())
                    return ran;
                work = std::move (queue.front());
                queue.pop_front();
            }
            work();
            ++ran;
        }
    }

    /** Lets every delayed call's time come now. */
    void expireDelayed()
    {
        std::vector<std::function<void()>> due;
        {
            const std::lock_guard lock (queueMutex);
            // Swapping empties the list before anything runs, so a delayed call that schedules
            // another leaves it for the next expireDelayed() instead of running it now.
            due.swap (delayed);
        }
        // These run directly on the caller's thread and not through the queue; what they hand to
        // post() still needs a pump() when there is a message loop.
        for (auto& work : due)
            work();
    }

    void openCaptureGate (const juce::String& reason) override
    {
        const std::lock_guard lock (queueMutex);
        captureGateReasons.push_back (reason);
    }

    void closeCaptureGate (const juce::String& reason) override
    {
        const std::lock_guard lock (queueMutex);
        captureGateReasons.push_back ("closed: " + reason);
    }

    void attachSlotLanes (int32_t slot) override { slots.prepareForPlayback (slot, {}); }
    // Claims a disk store for every slot, while loading and destroying one do nothing, so slot
    // contents live in memory only.
    bool hasSlotDiskStore (int32_t) const override { return true; }
    void loadPeerSlotStore (int32_t) override {}
    void resetSlotExtras (int32_t slot) override
    {
        // Slots count from 1 but lane offsets from 0: slot 1 resets lane offset 0. clearMuteSolo()
        // takes the slot number unchanged.
        slots.setLaneOffset (slot - 1, 0.0);
        slots.clearMuteSolo (slot);
    }
    void rememberSession() override { rememberSessionCount.fetch_add (1); }
    void discardSlotCache (int32_t slot) override
    {
        // A slot without a record has nothing to clear, but is still noted in discardedSlots.
        if (auto record = slots.get (slot))
            record->store.clear();
        discardedSlots.push_back (slot);
    }
    void destroySlotDiskStore (int32_t) override {}
    Greeting greeting() override { return greetingRecords; }
    void stopOwnEngineThreads() override {}

    // The session records that reach the owner, as the dispatcher decoded them (on link threads).
    using ReceivedLabels = std::vector<std::pair<int32_t, std::vector<gantrook::rewrite::engine::WireProtocol::StreamLabel>>>;
    using ReceivedTempoMaps = std::vector<std::pair<int32_t, gantrook::rewrite::engine::TempoMap>>;
    using ReceivedAuthorities = std::vector<std::pair<int32_t, gantrook::rewrite::engine::TempoAuthority>>;

    // Returns a snapshot: records that arrive later do not change a list already handed out, so a
    // waiting test has to ask again.
    ReceivedLabels receivedLabels() const { return copyOf (labels); }
    ReceivedTempoMaps receivedTempoMaps() const { return copyOf (tempoMaps); }
    ReceivedAuthorities receivedAuthorities() const { return copyOf (authorities); }

    void applyPeerStreamLabels (int32_t slot, const std::vector<gantrook::rewrite::engine::WireProtocol::StreamLabel>& received) override
    {
        const std::lock_guard lock (sessionRecordsMutex);
        labels.emplace_back (slot, received);
    }
    void storePeerTempoMap (int32_t slot, gantrook::rewrite::engine::TempoMap map) override
    {
        const std::lock_guard lock (sessionRecordsMutex);
        tempoMaps.emplace_back (slot, std::move (map));
    }
    void applyRemoteTempoAuthority (int32_t slot, const gantrook::rewrite::engine::TempoAuthority& authority) override
    {
        const std::lock_guard lock (sessionRecordsMutex);
        authorities.emplace_back (slot, authority);
    }

    struct ChatLine
    {
        int32_t slot = 0;
        juce::String author, text;
        int32_t bar = 0;
    };

    std::vector<ChatLine> receivedChat() const { return copyOf (chat); }

    void postPeerChat (int32_t slot, const juce::String& author, const juce::String& text, int32_t bar) override
    {
        const std::lock_guard lock (sessionRecordsMutex);
        chat.push_back ({ slot, author, text, bar });
    }

    struct ReceivedOffer
    {
        int32_t slot;
        gantrook::rewrite::engine::FileOffer offer;
        juce::String sender;
    };
    std::vector<ReceivedOffer> receivedOffers() const { return copyOf (fileOffers); }

    bool acceptPeerFileOffer (int32_t slot, const gantrook::rewrite::engine::FileOffer& offer, const juce::String& sender) override
    {
        const std::lock_guard lock (sessionRecordsMutex);
        // A refused offer is not recorded, so receivedOffers() lists just the accepted ones. The
        // flag is atomic, so a test can switch it while links are running.
        if (attachmentTableFull)
            return false;
        fileOffers.push_back ({ slot, offer, sender });
        return true;
    }

    /** Set by a test: every offer finds the attachment table full. */
    std::atomic<bool> attachmentTableFull { false };

    // Strokes from peers, as the owner hears them (message thread).
    std::vector<std::pair<int32_t, gantrook::rewrite::engine::WireProtocol::AnnotationMsg>> annotations;
    void notifyAnnotation (int32_t slot, const gantrook::rewrite::engine::WireProtocol::AnnotationMsg& message) override
    {
        // No lock here, unlike the session records above: the list belongs to the message thread.
        annotations.emplace_back (slot, message);
    }

    /** Made by the test when the links should offer and serve as the instance's sender does. */
    std::unique_ptr<gantrook::rewrite::engine::ChunkSender> sender;

    // Call this before peers connect. While sender is null the sender calls below do nothing, and
    // a peer added in that time is not passed on later.
    void useChunkSender()
    {
        sender = std::make_unique<gantrook::rewrite::engine::ChunkSender> (own, snapshot);
        // The same gate that sendGate() hands out, so the service and the sender see one state.
        sender->setSendGate (gate);
    }

    void senderAddPeer (gantrook::rewrite::engine::Transport& transport, gantrook::rewrite::engine::PeerLink* link) override
    {
        if (sender != nullptr)
            sender->addPeer (transport, link);
    }
    void senderRemovePeer (gantrook::rewrite::engine::Transport& transport) override
    {
        if (sender != nullptr)
            sender->removePeer (transport);
    }
    void senderSetActive (gantrook::rewrite::engine::Transport& transport, bool active) override
    {
        if (sender != nullptr)
            sender->setPeerActive (transport, active);
    }
    void senderStop() override
    {
        if (sender != nullptr)
            sender->stop();
    }
    void senderDetachAll() override
    {
        if (sender != nullptr)
            sender->setTransport (nullptr);
    }

    void notifyPeerConnected() override { peerConnectedCount.fetch_add (1); }
    void notifySessionFull() override { sessionFullCount.fetch_add (1); }
    void notifyNoFreeSlot() override { noFreeSlotCount.fetch_add (1); }
    void notifyPairingAttemptFailed (int32_t slot) override { pairingFailures.push_back (slot); }
    void notifyLaneRenamed (int32_t, const juce::String& oldName, const juce::String& newName) override
    {
        // The slot is dropped and the names joined: "Bass" renamed to "Kick" is kept as
        // "Bass->Kick".
        renames.push_back (oldName + "->" + newName);
    }
    void notifyPasteAnswerFailure (int32_t failure) override { pasteFailures.push_back (failure); }

    juce::String relayBase;                                         // set before the service runs
    juce::String relayCredential;                                   // set before the service runs
    std::vector<gantrook::rewrite::engine::RelayBlock> relayBlocks; // message thread
    juce::String relayServiceBase() const override { return relayBase; }
    juce::String relayAccountCredential() const override { return relayCredential; }
    void notifyRelayBlocked (const gantrook::rewrite::engine::RelayBlock& block) override { relayBlocks.push_back (block); }

    // LAN pairing notices (message thread); a test answers the requests itself.
    std::vector<gantrook::rewrite::engine::LanPairRequest> lanRequests;
    std::vector<uint64_t> lanRequestsClosed;
    std::vector<juce::String> lanRequestsClosedNames;
    std::vector<std::pair<gantrook::rewrite::engine::LanOutcome, juce::String>> lanOutcomes;
    void notifyLanPairRequest (uint64_t requestId, const juce::String& name, const juce::String& address) override
    {
        lanRequests.push_back ({ requestId, name, address });
    }
    void notifyLanPairRequestClosed (uint64_t requestId, const juce::String& name) override
    {
        // Both lists grow together, so the id and the name of one closed request share an index.
        lanRequestsClosed.push_back (requestId);
        lanRequestsClosedNames.push_back (name);
    }
    void notifyLanOutcome (gantrook::rewrite::engine::LanOutcome outcome, const juce::String& name) override
    {
        lanOutcomes.emplace_back (outcome, name);
    }

private:
    // Guards queue, delayed and captureGateReasons.
    std::mutex queueMutex;

    std::deque<std::function<void()>> queue;
    std::vector<std::function<void()>> delayed;

    template <typename List>
    List copyOf (const List& list) const
    {
        // The returned copy is made before the lock is released, so a link thread cannot change
        // the list halfway through.
        const std::lock_guard lock (sessionRecordsMutex);
        return list;
    }

    // Guards the five lists below. It is mutable because the const getters lock it through
    // copyOf().
    mutable std::mutex sessionRecordsMutex;
    ReceivedLabels labels;
    ReceivedTempoMaps tempoMaps;
    ReceivedAuthorities authorities;
    std::vector<ChatLine> chat;
    std::vector<ReceivedOffer> fileOffers;
};

/** Pumps the hosts' message queues until done() holds or the (generous) limit passes. */
template <typename... Hosts>
bool pumpUntil (const std::function<bool()>& done, Hosts&... hosts)
{
    // The limit only bounds a failing wait; a wait that succeeds ends in the round in which done()
    // first holds.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (std::chrono::steady_clock::now() < limit)
    {
        (hosts.pump(), ...);
        // Checked after each host has been pumped once in argument order, on the calling thread,
        // so done() may read the message-thread lists. Work that a later host posts to an earlier
        // one runs in the next round.
        if (done())
            return true;
        // Gives link and sender threads time to post more work between rounds.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    // Reached only when time ran out. Delayed calls are not run by this loop, so a condition that
    // depends on one needs expireDelayed() first.
    return false;
}
} // namespace connectivity_test
