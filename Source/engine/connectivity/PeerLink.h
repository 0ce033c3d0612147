#pragma once

#include "Transport.h"
#include "UploadBudget.h"

#include <engine/chunks/Chunk.h>
#include <engine/chunks/ChunkStore.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/state/SyncGate.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The chunk exchange with the peer of one slot: the chunks asked of the peer and when to
    ask again, the chunks the peer asked for, the index still to offer it, the rate limits of
    resync requests in both directions, the two per-peer switches and the counters shown in
    diagnostics.

    The link never decodes records; the link dispatcher hands it decoded offers and requests.
    It sends index offers, chunks, silences, chunk requests and resync requests, and sends
    nothing while the transport buffers bufferedLimit bytes or more. With an upload budget
    attached, the chunks and offers it serves are charged to it and serving waits while the
    budget is spent; whoever drives the link (the chunk sender's passes, the transport's
    writable callback) serves again later.

    Any thread. The transport is not owned: its owner detaches it (setTransport (nullptr))
    before destroying it. Times are milliseconds of the link's clock (nowMs()), a monotonic
    clock unless one is injected. */
class PeerLink
{
public:
    using LogSink = std::function<void (const juce::String&)>;
    using Clock = std::function<int64_t()>;

    static constexpr int64_t requestTimeoutMs = 15000;
    static constexpr int32_t maxRequestAttempts = 3;
    static constexpr size_t maxOutstandingRequests = 16384;
    static constexpr size_t maxRetryKeysPerScan = 256;
    static constexpr size_t maxKeysPerRequestRecord = 1024;
    static constexpr int64_t minResyncIntervalMs = 3000;
    static constexpr int64_t minResyncServeIntervalMs = 2000;
    static constexpr size_t maxQueuedRequests = 16384;
    static constexpr size_t maxOfferEntriesPerRecord = 1024;
    static constexpr uint64_t bufferedLimit = 1048576;
    static constexpr int64_t floodWindowMs = 1000;
    static constexpr int32_t maxBulkRecordsPerWindow = 4096;

    struct Counters
    {
        uint64_t floodDrops = 0;
        uint64_t chunksReceived = 0;
        uint64_t duplicatesReceived = 0;
        uint64_t requestsDroppedQueueFull = 0;
        uint64_t requestsGivenUp = 0;
        uint64_t retryScans = 0;
        uint64_t resyncsSent = 0;
        uint64_t resyncsServed = 0;
        uint64_t resyncsRefused = 0;
        uint64_t sendsBlocked = 0;
        uint64_t recordsTooLarge = 0;
    };

    /** log receives the link's lines (empty: the diagnostics log); clock gives the time in
        milliseconds (empty: a monotonic clock). */
    PeerLink (ChunkStore& ownStore, ChunkStore& slotStore, int32_t slot, const SyncGate& sendGate,
              LogSink log = {}, Clock clock = {});

    PeerLink (const PeerLink&) = delete;
    PeerLink& operator= (const PeerLink&) = delete;

    int32_t slotNumber() const noexcept { return slot; }
    int64_t nowMs() const { return clock(); }

    //==============================================================================
    /** Attaches a transport; nullptr detaches it and drops every outstanding request,
        queued request and pending offer. */
    void setTransport (Transport* newTransport);
    bool hasTransport() const;

    /** The budget served records are charged to and wait for; nullptr serves without one.
        Not owned: detach it before it is destroyed. */
    void setUploadBudget (UploadBudget* budget) noexcept { uploadBudget.store (budget); }

    //==============================================================================
    /** Off also drops the queued requests and the pending offer. */
    void setSendEnabled (bool enabled);
    /** Off also drops the outstanding requests; turning it back on asks the peer for a resync. */
    void setReceiveEnabled (bool enabled);
    bool isSendEnabled() const noexcept { return sendEnabled.load(); }
    bool isReceiveEnabled() const noexcept { return receiveEnabled.load(); }

    /** Sending is on and the send gate is open; a closed gate is counted in sendsBlocked. */
    bool canSend();

    //==============================================================================
    // Asking the peer (keys in this instance's numbering have peer = the slot).

    /** Handles the peer's index offer (keys in the peer's numbering) while receiving: asks
        for every offered key that the slot store lacks or holds with another hash, in
        records of at most maxKeysPerRequestRecord keys, and arms their deadlines. */
    void requestMissing (const std::vector<WireProtocol::IndexEntry>& offered, int64_t now);

    /** Each key becomes outstanding until now + requestTimeoutMs; a key already outstanding
        keeps its attempt count. New keys are not recorded while maxOutstandingRequests are. */
    void armRequestDeadlines (const std::vector<Chunk::Key>& keys, int64_t now);

    /** Asks the peer once more for one chunk it holds (key in this instance's numbering) and
        arms its deadline; false, with nothing armed, when no transport is attached. */
    bool requestAgain (const Chunk::Key& key, int64_t now);

    /** The chunk arrived. */
    void clearRequest (const Chunk::Key& key);

    /** In key order. */
    std::vector<Chunk::Key> outstandingRequests() const;

    /** Once the earliest deadline has come: asks again (at most maxRetryKeysPerScan keys, one
        record) for every overdue key that has had fewer than maxRequestAttempts attempts and
        gives the others up. */
    void retryExpiredRequests (int64_t now);

    /** Counts a received chunk by the result of storing it in the slot store. */
    void noteReceivedKind (ChunkStore::PutResult result);

    //==============================================================================
    // Resync requests.

    /** sendResyncRequest at the clock's current time. */
    bool requestResync();

    /** Asks the peer to offer its whole index again, while receiving, at most once per
        minResyncIntervalMs; a request held back by that limit is remembered as pending.
        Drops the outstanding requests, which the new offer supersedes. */
    bool sendResyncRequest (int64_t now);

    bool isResyncPending() const noexcept { return resyncPending.load(); }

    /** The peer asked for a resync: while sending and with the gate open, and at most once
        per minResyncServeIntervalMs, the own store's whole index becomes the pending offer
        and starts going out. Returns whether it was served. */
    bool serveResyncRequest (int64_t now);

    //==============================================================================
    // Serving the peer (keys in the peer's numbering: peer 0 is this instance).

    /** Queues the peer's requested keys when canSend() (at most maxQueuedRequests in the
        queue, the rest counted as dropped; a key already queued is not queued twice) and
        serves them. */
    void acceptRequests (const std::vector<Chunk::Key>& keys);

    /** Sends requested chunks from the own store until the queue is empty, the transport
        buffers bufferedLimit bytes or the upload budget is spent. A record over the
        transport's message size is not sent. */
    void serveRequests();

    /** Sends the pending offer in records of at most maxOfferEntriesPerRecord entries until it
        is all sent or the transport buffers bufferedLimit bytes. */
    void sendNextPending();

    //==============================================================================
    /** Counts one bulk record (chunk, offer, request, pin, silence, resync) in the current
        flood window; false, counted in floodDrops and making a resync pending, once
        maxBulkRecordsPerWindow have arrived in it. */
    bool admitBulkRecord (int64_t now);

    Counters counters() const;
    size_t queuedRequestCount() const;
    size_t pendingOfferRemaining() const;

private:
    struct Outstanding
    {
        int64_t deadline = 0;
        int32_t attempts = 1;
    };

    static constexpr int64_t never = std::numeric_limits<int64_t>::min();
    static constexpr int64_t noDeadline = std::numeric_limits<int64_t>::max();

    bool sendLocked (const juce::MemoryBlock& record);
    bool sendIfAttached (const juce::MemoryBlock& record);
    void clearOutstanding();
    void clearRequestQueue();
    void clearPendingOffer();
    void clearPendingOfferLocked();
    bool takeNextRequest (Chunk::Key& key);
    bool uploadAllowsMore() const;
    void chargeUpload (size_t bytes) const;
    juce::MemoryBlock recordFor (const Chunk& chunk);
    bool fitsInOneMessage (const Chunk::Key& key, size_t recordSize);

    ChunkStore& ownStore;
    ChunkStore& slotStore;
    const int32_t slot;
    const SyncGate& sendGate;
    const LogSink logSink;
    const Clock clock;

    mutable std::mutex transportMutex;
    Transport* transport = nullptr;

    std::atomic<UploadBudget*> uploadBudget { nullptr };

    std::atomic<bool> receiveEnabled { true };
    std::atomic<bool> sendEnabled { true };

    std::atomic<uint64_t> floodDrops { 0 };
    std::atomic<uint64_t> chunksReceived { 0 };
    std::atomic<uint64_t> duplicatesReceived { 0 };
    std::atomic<uint64_t> requestsDroppedQueueFull { 0 };
    std::atomic<uint64_t> requestsGivenUp { 0 };
    std::atomic<uint64_t> retryScans { 0 };
    std::atomic<uint64_t> resyncsSent { 0 };
    std::atomic<uint64_t> resyncsServed { 0 };
    std::atomic<uint64_t> resyncsRefused { 0 };
    std::atomic<uint64_t> sendsBlocked { 0 };
    std::atomic<uint64_t> recordsTooLarge { 0 };

    // One link's records arrive one at a time, so only that thread moves the window.
    std::atomic<int64_t> floodWindowStartMs { never };
    std::atomic<int32_t> floodWindowCount { 0 };

    std::atomic<bool> resyncPending { false };
    int64_t lastResyncSentMs = never;           // under transportMutex
    std::atomic<int64_t> lastResyncServedMs { never };

    // Taken alone, never with another of the link's mutexes.
    mutable std::mutex requestMutex;
    std::map<Chunk::Key, Outstanding> outstanding;
    std::atomic<int64_t> earliestDeadline { noDeadline }; // written under requestMutex

    // Taken alone or after transportMutex.
    mutable std::mutex pendingMutex;
    std::deque<Chunk::Key> requestQueue;
    // A peer that asks again before a throttled link got to its first request would
    // otherwise be sent the same chunk twice.
    std::set<Chunk::Key> queuedKeys;
    std::vector<WireProtocol::IndexEntry> pendingOffer;
    size_t pendingCursor = 0;
    std::set<Chunk::Key> reportedTooLarge;
};
} // namespace gantrook::rewrite::engine
