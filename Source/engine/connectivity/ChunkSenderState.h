#pragma once

#include "PeerLink.h"
#include "Transport.h"
#include "UploadBudget.h"

#include <engine/chunks/Chunk.h>
#include <engine/chunks/ChunkStore.h>
#include <engine/state/SyncGate.h>
#include <engine/state/TransportSnapshot.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace gantrook::rewrite::engine
{
/** What the chunk sender knows of its peers, and one sending pass over them.

    A pass offers each active peer the keys and content hashes of the own store's chunks
    (peer 0) it has not been offered yet, sends every active peer the host transport's status
    and, every passesPerPing passes, a ping; then it lets each registered peer link serve the
    chunks its peer asked for, which is where the upload budget lets served chunks resume.

    The upload limit covers everything sent to the peers on this instance's behalf: index
    offers get at most one pass's share of it per pass (at least one key per peer), and the
    offers, status records, pings and the chunks the links serve are all charged to one
    UploadBudget, which the links wait for before each chunk.

    Peers are added, removed and reset from any thread; runPass runs on one thread at a time.
    Records are sent while the peer table's mutex is held, so a transport or link cannot go
    between its selection and the send: their owner removes them here before destroying them.
    The mutex is taken alone, but for the peer links' and the budget's own locks inside it. */
class ChunkSenderState
{
public:
    using LogSink = std::function<void (const juce::String&)>;
    using Clock = std::function<int64_t()>;

    static constexpr int passIntervalMs = 100;
    static constexpr size_t maxKeysPerOffer = 1024;
    static constexpr int32_t passesPerPing = 10;
    static constexpr int64_t offerHeaderBytes = 6;
    static constexpr int64_t offerEntryBytes = 23;

    struct Hooks
    {
        LogSink log;         // empty: the diagnostics log
        Clock wallClockMs;   // milliseconds since 1970, sent in pings; empty: the system clock
        Clock monotonicMs;   // paces the upload budget; empty: a monotonic clock
    };

    ChunkSenderState (ChunkStore& ownStore, const TransportSnapshot& snapshot, Hooks hooks = {});

    ChunkSenderState (const ChunkSenderState&) = delete;
    ChunkSenderState& operator= (const ChunkSenderState&) = delete;

    //==============================================================================
    /** Registers a connected peer, active and due for a full offer; a transport already
        registered is left as it is. With a link, the link is charged to the upload budget and
        driven by every pass. Returns whether the peer was new. */
    bool addPeer (Transport& transport, PeerLink* link = nullptr);

    /** Forgets the peer and detaches its link from the upload budget. */
    void removePeer (const Transport& transport);

    /** Forgets every peer. */
    void removeAllPeers();

    /** Only active peers are sent anything; turning a peer active re-offers everything. */
    void setPeerActive (const Transport& transport, bool active);

    /** The peer's next pass offers the whole index again. */
    void resetOfferState (const Transport& transport);

    size_t peerCount() const;

    //==============================================================================
    /** Below 1: no limit. */
    void setUploadLimitKBps (int32_t kbps);
    int32_t uploadLimitKBps() const noexcept { return budget.limitKBps(); }
    UploadBudget& uploadBudget() noexcept { return budget; }

    /** Hands the record to every active peer at once, charged to the upload budget. */
    void sendToActivePeers (const juce::MemoryBlock& record);

    /** The gate sending obeys; it must outlive this object. Until set, an open gate. */
    void setSendGate (const SyncGate& gate) noexcept { sendGate.store (&gate); }

    //==============================================================================
    /** One turn of the sender's loop: after a closed gate reopens, every peer is offered
        everything again; with peers and an open gate, a sending pass. */
    void runPass();

private:
    struct PeerOfferState
    {
        std::map<Chunk::Key, uint64_t> offered;
        bool dirty = true;
        int32_t remaining = 0;
        bool skippedLogged = false;
        bool sentLogged = false;
        bool partialLogged = false;
        bool active = true;
        PeerLink* link = nullptr;

        void reset();
    };

    using Index = std::vector<ChunkStore::KeyAndHash>;

    void sendingPass();
    void offerLocked (Transport& transport, PeerOfferState& peer, const Index& index, int64_t allowance,
                      int64_t& bytesUsed);
    void sendToActiveLocked (const juce::MemoryBlock& record);
    void driveLinksLocked();
    juce::MemoryBlock statusRecord() const;

    ChunkStore& store;
    const TransportSnapshot& transportSnapshot;
    const LogSink log;
    const Clock wallClockMs;

    mutable std::mutex mutex;
    std::map<Transport*, PeerOfferState, std::less<>> peers; // found by const pointer too

    UploadBudget budget;
    const SyncGate defaultGate;
    std::atomic<const SyncGate*> sendGate { &defaultGate };

    // Only the thread that runs the passes touches these.
    int32_t passCount = 0;
    size_t firstLinkToDrive = 0;
    bool gateWasClosed = false;
    int64_t lastGeneration = -1;
};
} // namespace gantrook::rewrite::engine
