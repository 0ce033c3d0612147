#pragma once

#include "BrokerClient.h"
#include "ConnectivityHost.h"
#include "IceConfig.h"
#include "LanSlotVerdict.h"

#include <engine/lan/LanDiscovery.h>
#include "LinkTransport.h"
#include "PeerLink.h"
#include "PendingLanSession.h"
#include "RateWindow.h"
#include "ResendRequest.h"

#include <base/LifetimeAnchor.h>
#include <engine/playback/PeerSlots.h>

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace gantrook::rewrite::engine
{
/** Why a pasted answer could not be applied. */
enum class PasteAnswerFailure : int32_t
{
    noOfferWaiting = 0,
    linkGone = 1,
    refusedByTransport = 2,
    alreadyConnected = 3,
};
} // namespace gantrook::rewrite::engine

namespace gantrook::rewrite
{
/** The networking service of one instance: up to five peer links, one per peer slot of the
    owner's peer-slot table, each a PeerLink (the chunk exchange) over a LinkTransport (the
    connection).

    A slot whose peer has gone is not necessarily released: a slot that holds stored chunks
    or a known peer name is a lane, and a lane stays in its slot, offline, when its link
    drops, so that it can be reconnected and one peer never gets two lanes.

    Threads: slot life, switches, pairing and teardown run on the message thread; the link
    callbacks (connected, message, dropped) run on the transports' own threads; queries run
    on any thread. slotMutex guards the per-slot names and times and is never held while a
    transport is made or destroyed, nor with a PeerLink's, the sender's or the table's lock.
    Transports are destroyed only on the message thread and outside every lock, since
    destroying one waits for its callbacks in flight. */
class ConnectivityService
{
public:
    using Clock = std::function<int64_t()>;
    using BlobCallback = std::function<void (juce::String)>;

    static constexpr int32_t slotCount = 5;
    static constexpr const char* applicationVersion = "0.98.5";
    static constexpr int64_t pastedAnswerConnectBudgetMs = 60000;
    /** The joiner of a paste link waits this long for its answer to be carried back by hand
        and the link to come up. */
    static constexpr int64_t pastedOfferConnectBudgetMs = 600000;
    static constexpr uint32_t maxMessageCount = 20;
    static constexpr int64_t maxRttMs = 59999;
    /** Refusals logged per slot in one refusal window; the rest are counted. */
    static constexpr int32_t maxRefusalLinesPerWindow = 8;
    static constexpr int64_t refusalWindowMs = 10000;

    /** The route of a slot's current pairing. */
    static constexpr int32_t pairedViaPasteLink = 1;
    static constexpr int32_t pairedViaLan = 2;
    static constexpr int32_t pairedViaService = 3;

    enum NegotiationState : int32_t
    {
        idle = 0,
        started = 1,
        negotiating = 2,
        abandoned = 3,
    };

    struct PeerLane
    {
        uint32_t slot = 0;
        juce::String name;
        bool offline = false;
    };

    struct UsageGroup
    {
        uint64_t bytesSent = 0;
        uint64_t bytesReceived = 0;
        uint64_t peers = 0;
    };

    struct UsageTotals
    {
        UsageGroup relay, direct, unclassified;
    };

    /** Where a peer's LAN signalling listens. */
    struct LanEndpoint
    {
        juce::String host;
        int32_t port = 0;
    };

    /** A LAN dial under way. */
    struct DialAttempt
    {
        uint64_t id = 0;
        std::array<uint8_t, 16> peerInstanceId {};
        juce::String host;
        int32_t port = 0;
        int32_t slot = 0; // 0 while none is chosen
        int64_t createdMs = 0;
        bool cancelled = false;
    };

    static constexpr int64_t dialAttemptLifetimeMs = 120000;

    struct ReceiveStats
    {
        uint64_t count = 0;
        uint64_t bytes = 0;
        int64_t lastArrivalMs = 0;
        double jitterMs = 0.0;
        double smoothedRttMs = 0.0;
        bool hasRtt = false;
    };

    /** The link state of one slot, kept with the slot record whose store it fills. */
    struct SlotLink
    {
        SlotLink (std::shared_ptr<engine::PeerSlots::Slot> slotRecord, engine::ChunkStore& ownStore, int32_t slot,
                  const engine::SyncGate& gate, engine::PeerLink::Clock clock);

        const std::shared_ptr<engine::PeerSlots::Slot> record;
        engine::PeerLink link;
    };

    /** clock gives wall-clock milliseconds (empty: the system clock); the links use it too. */
    ConnectivityService (ConnectivityHost& host, engine::LinkTransportFactory makeTransport, Clock clock = {});
    ~ConnectivityService();

    ConnectivityService (const ConnectivityService&) = delete;
    ConnectivityService& operator= (const ConnectivityService&) = delete;

    /** "CONN[" + the owner's tag + "] ". */
    juce::String logPrefix() const;
    int64_t nowMs() const { return clock(); }

    /** The pairing service's base address; empty when none is configured. */
    void setBrokerBase (const juce::String& base);
    juce::String currentBrokerBase() const;

    //==============================================================================
    // Slot and lane queries (any thread).

    bool slotHasLane (int32_t slot) const;
    bool isSlotBusy (int32_t slot) const;
    /** 0 no lane, 1 redial on the LAN, 2 nothing can reconnect it, 3 re-invite through the service. */
    int laneStatus (int32_t slot) const;
    std::vector<PeerLane> listPeerLanes() const;
    juce::String peerDisplayName (int32_t slot) const;
    juce::String peerName (int32_t slot) const;
    juce::String peerAppVersion (int32_t slot) const;
    int64_t peerLastSeenMs (int32_t slot) const;
    /** When the slot's current link came up (wall-clock ms); 0 while none has. */
    int64_t peerJoinedMs (int32_t slot) const;
    int32_t firstRearmableLane() const;
    bool canAddPeer() const;

    //==============================================================================
    // Switches (message thread).

    void setSendEnabled (int32_t slot, bool on);
    void setReceiveEnabled (int32_t slot, bool on);
    void setReceiveAll (bool on);
    bool isSendEnabled (int32_t slot) const;
    bool isReceiveEnabled (int32_t slot) const;
    bool receivesFromAll() const noexcept { return receiveAll.load(); }

    //==============================================================================
    // Slot life (message thread).

    /** A slot for a new attempt, preferring `preferred`; nameMode 1 expects the lane's
        stored name to come back. 0 when none can be had (the owner is told why). */
    int32_t allocateSlot (int32_t preferred, int nameMode);
    bool sessionFull();
    /** Makes the slot's transport in the given role and wires it to this service; the
        complete local description reaches onLocalBlob as a signal blob on the message
        thread. None when the factory made none. */
    engine::LinkTransport* bringUpSlotTransport (int32_t slot, int32_t role, BlobCallback onLocalBlob,
                                                 engine::IceConfig iceConfig);
    std::unique_ptr<SlotLink> makePeerLink (std::shared_ptr<engine::PeerSlots::Slot> slotRecord) const;
    /** Installs the link of the owner's primary slot, which exists before any transport. */
    void installPeerLink (int32_t slot, std::unique_ptr<SlotLink> slotLink);
    void armConnectBudget (int32_t slot, int ms);
    void teardownSlot (int32_t slot, bool releaseSlot);
    void resetSlotState (int32_t slot);
    void applyPeerGating (int32_t slot);
    /** Seats a peer known from the saved host state. */
    void setPeerIdentity (int32_t slot, const juce::String& name, int64_t lastSeenMs);
    void releaseAllSlots();
    /** Tears down an attempt that failed: released when it holds no lane; marked abandoned. */
    void abandonSlotAttempt (int32_t slot);
    void cancelSeat (int32_t slot);
    bool isSeatCancelled (int32_t slot) const;
    void sendToAllPeers (const juce::MemoryBlock& record);

    /** Strokes added per annotationWindowMs that broadcastAnnotation sends; removals are never
        held back. A peer's annotation records are admitted up to annotationsReceivedPerWindow. */
    static constexpr int32_t annotationsSentPerWindow = 4;
    static constexpr int32_t annotationsReceivedPerWindow = 8;
    static constexpr int64_t annotationWindowMs = 1000;

    /** Sends the stroke to every peer link, each record written for its receiver; an added
        stroke without points, one over the send limit, or anything while the engine is torn
        down is dropped. False when nothing was sent for that reason. Message thread. */
    bool broadcastAnnotation (const engine::WireProtocol::AnnotationMsg& message);

    /** Stops every exchange that is still negotiating under a connect budget: a lane keeps
        its slot, anything else is released. Continuations of code joins stop too. */
    void cancelPendingNegotiations();
    /** Releases a kept lane with its cached chunks at the user's request; false (and nothing
        deleted) while the slot is live, negotiating, dialled or bound to a pairing. */
    bool removePeerLane (int32_t slot);
    uint64_t joinSequence() const noexcept { return joinSequenceNumber.load(); }

    //==============================================================================
    // LAN dial attempts (any thread; each prunes attempts older than dialAttemptLifetimeMs first).

    uint64_t recordAttempt (const std::array<uint8_t, 16>& peerId, const juce::String& host, int32_t port, int32_t slot);
    void setAttemptSlot (uint64_t id, int32_t slot);
    void removeAttempt (uint64_t id);
    void removeAttemptsForSlot (int32_t slot);
    bool isAttemptCancelled (uint64_t id);
    void clearRecentAttempts();
    bool hasRecentAttempt (int32_t slot);
    engine::LanSlotVerdict lanDialVerdict (const std::array<uint8_t, 16>& peerId, const juce::String& host, int32_t port);
    UsageTotals takeUsageWindowTotals();
    /** Stops what the engine runs for the network: pairing, links, the sender, the peer mixers,
        LAN discovery and its listener (which stay off until discovery is started again). */
    void teardownEngine();
    void resumeAfterTeardown();

    //==============================================================================
    // Link events: the first three on the transport's thread, the reap on the message thread.

    void handlePeerConnected (int32_t slot);
    void handleLinkMessage (int32_t slot, const juce::MemoryBlock& message);
    /** A message too large for any record arrived and was dropped unread. */
    void handleOversizedMessage (int32_t slot, size_t size);
    void handlePeerDisconnected (int32_t slot);
    void reapFailedPairing (int32_t slot, uint64_t epoch);

    //==============================================================================
    // Pairing by code through the pairing service (message thread). Outcomes reach the host's
    // notifications; results of exchanges that no longer matter are dropped.

    static constexpr int hostAnswerConnectBudgetMs = 60000;
    static constexpr int codeJoinConnectBudgetMs = 90000;
    static constexpr int gatherEarlyCheckMs = 100;
    static constexpr int gatherEarlyLimitMs = 2500;
    static constexpr int gatherCapMs = 8000;
    static constexpr int64_t slowGatherMs = 5000;

    /** Parks an offer with the service and shows its code; false when skipped or refused. */
    bool brokerHostPublish (int32_t slotHint);
    /** Redeems a typed code for the host's offer and answers it through the service. */
    void brokerJoinWithCode (const juce::String& typedCode, int32_t slotHint);
    bool applyRemoteAnswer (int32_t slot, const juce::String& answer);
    void failPairing (int32_t slot, engine::BrokerError error);
    /** Gives up the current code pairing: its exchanges stop, its code is withdrawn, a held
        answer is dropped and its slot is released unless it holds a lane. */
    void abandonPairingAttempt();
    /** Applies the answer held for approval when it belongs to the current attempt. */
    void applyDeferredAnswer();
    bool hasDeferredAnswer() const;
    /** Delivers the link's local description early once a relay candidate is in hand, and
        at the latest gatherCapMs after it started gathering. */
    void watchGatherBudget (engine::LinkTransport* link, int32_t slot);
    void ensureBrokerPool();
    /** How exchanges retry a failed request; tests shorten the waits. */
    void setBrokerRetryPolicy (engine::BrokerRetryPolicy policy) { brokerRetry = policy; }
    /** Turns the held joiner away: its answer is dropped and its half-open slot abandoned,
        unless it belongs to an attempt that has moved on; the rest of the attempt stays. */
    void dropDeferredAnswer();
    uint32_t currentPairingSlot() const noexcept { return pairingSlot.load(); }
    uint64_t currentPairingGeneration() const noexcept { return pairingGeneration.load(); }

    //==============================================================================
    // Paste-link pairing (message thread).

    void hostPasteLink (BlobCallback onOfferBlob, int32_t slotHint);
    /** An offer starts a join whose answer blob goes to the callback; an answer is applied
        to the waiting offer and the callback then receives an empty text. */
    void applyPastedBlob (const juce::String& text, BlobCallback onAnswerBlob, int32_t slotHint);
    void joinFromPasteLink (const juce::String& text, BlobCallback onAnswerBlob, int32_t slotHint);
    /** The slot the answer was applied to, or 0. */
    int32_t applyPastedAnswer (const juce::String& text);
    int32_t startPasteHost (BlobCallback onOfferBlob, engine::IceConfig config, int32_t slotHint);
    int32_t answerPastedOffer (const juce::String& text, BlobCallback onAnswerBlob, engine::IceConfig config,
                               int32_t slotHint);

    //==============================================================================
    // LAN discovery and signalling (message thread). The signalling listener runs only while
    // discovery does, so switching "lanAutoConnectEnabled" off leaves no port open.

    /** Stores the name to announce; starts discovery when "lanAutoConnectEnabled" is on. */
    void setLanName (const juce::String& name);
    /** Stores the name to announce without starting anything. */
    void storeLanName (const juce::String& name) { lan.setName (name); }
    void startLanDiscovery();
    void stopLanDiscovery();
    std::vector<engine::DiscoveredPeer> discoveredLanPeers() const { return lan.discoveredPeers(); }
    int lanSignalPort() const noexcept { return lan.listenerPort(); }
    juce::String lanName() const { return lan.announcedName(); }
    bool isLanDiscoveryRunning() const noexcept { return lan.isEnabled(); }
    /** Takes dials without announcing this instance: nothing leaves the machine unasked (tests). */
    void startLanListenerOnly() { lan.listenOnly(); }

    //==============================================================================
    // LAN pairing with consent and LAN dialling (LanPairing.cpp, LanDialling.cpp). A peer that
    // dials asks; this instance's user accepts or declines; then the dialler offers and the
    // link is negotiated over the signalling connection. Message thread unless said otherwise.

    static constexpr int64_t lanConsentTimeoutMs = 45000;
    static constexpr int64_t lanLinkTimeoutMs = 15000;
    static constexpr size_t maxPendingLanRequests = 5;
    /** Requests from one address waiting at once; a further one ends that address's oldest. */
    static constexpr size_t maxPendingLanRequestsPerSource = 2;
    static constexpr size_t maxQueuedLanMessages = 64;
    static constexpr int lanConnectTimeoutMs = 4000;

    /** Shortens the consent and link time-outs (tests). */
    void setLanTimeouts (int64_t consentMs, int64_t linkMs);
    /** An inbound connection; the "LanSignalListener" thread. */
    void acceptLanSession (std::shared_ptr<engine::SignalSession> session);
    /** Removes and claims the open request with this id; none when it is gone or answered. */
    std::unique_ptr<engine::PendingLanSession> takePendingLanSession (uint64_t requestId, uint8_t decision);
    /** laneHint: a kept lane's slot the user chose to reuse, or 0; it is honoured only when that
        lane is the one kept lane bearing the requester's name. False when the request is not open. */
    bool acceptLanInvite (uint64_t requestId, int32_t laneHint);
    bool declineLanInvite (uint64_t requestId);
    /** The requests whose hello arrived and that nobody has answered yet, oldest first. Any thread. */
    std::vector<engine::LanPairRequest> openLanPairRequests() const;
    size_t lanSessionCount() const;

    /** The endpoint travels as one value, so a host and the peer's name cannot trade places. */
    void dialLanPeer (const LanEndpoint& endpoint, const engine::LanInstanceId& peerId, const juce::String& name);
    /** Connects on a short-lived thread; the result comes back to finishLanDial. */
    void startLanDialJob (const juce::String& dialHost, int32_t port, const juce::String& name, int32_t slotHint,
                          engine::IceConfig config, const engine::LanInstanceId& peerId, uint64_t attemptId);
    /** Retries a failed LAN dial once through a relay: fetches relay credentials on the broker
        pool and dials again with them. False when no retry was started. */
    bool startLanRelayDial (int32_t slot, const juce::String& dialHost, int32_t port, const juce::String& name,
                            uint64_t attemptId);
    /** The credentials of a relay retry arrived (message thread): the dial starts with them, or
        the attempt is dropped when the request failed or the pairing moved on. */
    void finishRelayDial (const engine::RelayFetchResult& result, int32_t slot, const juce::String& dialHost, int32_t port,
                          const juce::String& name, const engine::LanInstanceId& peerId, uint64_t attemptId,
                          uint64_t generation);

    //==============================================================================
    // Inspection (any thread; the pointers are valid until the message thread changes the slot).

    engine::PeerLink* peerLink (int32_t slot) const;
    engine::LinkTransport* transport (int32_t slot) const;
    bool isDeadLink (int32_t slot) const;
    int32_t negotiationState (int32_t slot) const;
    uint64_t slotEpoch (int32_t slot) const;
    uint32_t pasteSlot() const noexcept { return pasteSlotNumber.load(); }
    ReceiveStats receiveStats (int32_t slot) const;
    uint64_t refusedRecords (int32_t slot) const;
    /** The link health the editor's build notice reads: whether any record of the slot's
        current link was understood, and how many of its records were refused since it came up. */
    bool hasUnderstoodRecord (int32_t slot) const;
    uint64_t unreadableRecords (int32_t slot) const;
    bool isShuttingDown() const noexcept { return shuttingDown.load(); }

    //==============================================================================
    // Operations on lanes (message thread).

    /** Re-invites a kept lane through the pairing service; true when an invite was started. */
    bool reconnectLane (int32_t slot);
    /** Ends the link with one peer; its lane, name and chunks stay. */
    void endWithPeer (int32_t slot);
    engine::ResendOutcome requestResend (int32_t slot, const engine::Chunk::Key& key);
    std::vector<engine::ResendRange> pendingResendRanges (int32_t slot) const;
    bool isPeerLinkLive (int32_t slot) const;
    bool canRequestResend (int32_t slot) const;
    /** Ends the session: every pairing attempt stops, every link goes, lanes stay offline. */
    void rtcAbort();
    /** Stops every pairing attempt in progress but a LAN request the user is being asked about
        or has accepted; lanes keep their slots. */
    void cancelAllPairing();

    //==============================================================================
    // Relay credentials (message thread). Every pairing route gets its ICE configuration
    // through withIceConfig: at once while cached credentials are fresh, else after a fetch,
    // or without a relay once the park time-out passes.

    using IceReady = std::function<void (engine::IceConfig)>;
    static constexpr int64_t relayCredentialLifetimeMs = 240000;
    static constexpr int64_t relayFetchWindowMs = 30000;
    static constexpr int relayParkTimeoutMs = 6000;

    void withIceConfig (IceReady onReady, std::function<void()> onCancel);
    void fetchRelayCredentials();
    bool relayCredentialsFresh() const;
    /** Cancels every parked attempt; true when any was parked. */
    bool cancelParkedAttempts();
    /** Replaces the transport of relay-credential requests (tests reach a local HTTPS stand-in). */
    void setRelayHttpTransport (engine::HttpTransport transport) { relayHttpTransport = std::move (transport); }
    size_t parkedAttemptCount() const noexcept { return parkedAttempts.size(); }

    //==============================================================================
    // Warm relay-first offers (message thread). While the user shows an intent to pair, one
    // relay-only host offer is gathered ahead of time, so that a code invite publishes without
    // waiting for ICE gathering. The intent timer keeps it fresh and drops it once the intent
    // is old.

    static constexpr int intentTimerIntervalMs = 60000;
    static constexpr int64_t pairingIntentWindowMs = 300000;
    static constexpr int64_t warmGatherBudgetMs = 4000;
    /** After the budget, a warm offer with no description yet is waited for this much longer. */
    static constexpr int64_t warmGatherGraceMs = 3000;
    static constexpr int warmCheckIntervalMs = 150;

    /** The user is about to pair: starts the intent timer and warms an offer. */
    void notePairingIntent();
    bool warmOfferUsable() const;
    /** Starts a warm offer unless one is gathering or usable, or an invite is latched. */
    void ensureWarmOffer();
    /** Replaces the warm offer with a new one, or fetches credentials first when they are stale. */
    void prewarmRelayOffer();
    void releaseWarmOffer();
    /** Moves the warm transport into the slot as a slot bring-up would; none when there is none. */
    engine::LinkTransport* takeWarmOffer (int32_t slot);
    const juce::String& warmOffer() const noexcept { return warmOfferBlob; }
    bool isWarmGathering() const noexcept { return warmGathering; }
    bool isIntentTimerRunning() const noexcept { return intentTimerRunning; }
    /** One tick of the intent timer. */
    void timerCallback();

private:
    using LanEntry = std::unique_ptr<engine::PendingLanSession>;

    void onLanPairAccepted (LanEntry entry, engine::IceConfig config, int32_t laneHint);
    engine::LinkTransport* bringUpLanSlotTransport (int32_t slot, bool offerer, std::shared_ptr<engine::SignalSession> session,
                                                    engine::IceConfig config);
    void startLanReader (engine::PendingLanSession& entry);
    void runLanReader (engine::PendingLanSession& entry);
    /** False when the reader should leave its loop: the deadline passed and nothing rescues it. */
    bool lanDeadlineAllowsMore (engine::PendingLanSession& entry);
    /** The entry's slot and peer name, read together under the LAN lock. */
    std::pair<int32_t, juce::String> lanSeatOf (const engine::PendingLanSession& entry) const;
    void closeLanSession (engine::PendingLanSession& entry);
    void closeLanPairPromptIfRaised (engine::PendingLanSession& entry);
    void notifyLanPairRequestClosed (uint64_t requestId, const juce::String& name);
    void endLanSession (const engine::PendingLanSession* entry, uint64_t requestId);
    void handleRequestMessage (engine::PendingLanSession& entry, const engine::SignalMessage& message);
    void handleDialledMessage (engine::PendingLanSession& entry, const engine::SignalMessage& message);
    void takeLanHello (engine::PendingLanSession& entry, const juce::String& text);
    /** Hands an offer, answer or candidate to the slot's link if it is still the one made for
        the session; on the message thread, where links are made and destroyed. */
    void applyLanSignal (int32_t slot, uint64_t epoch, const engine::SignalMessage& message);
    void postLanSignal (const engine::PendingLanSession& entry, const engine::SignalMessage& message);
    void tellLan (engine::LanOutcome outcome, const juce::String& name, bool posted);
    void finishLanDial (std::shared_ptr<engine::SignalSession> session, const juce::String& name, const juce::String& dialHost,
                        int32_t port, int32_t slotHint, engine::IceConfig config, const engine::LanInstanceId& peerId,
                        uint64_t attemptId);
    void abandonLanDial (uint64_t attemptId, int32_t slotHint);
    void stopLanDialPool();
    /** A reused lane moves from idle or abandoned to started, and from started to negotiating. */
    void advanceNegotiation (int32_t slot);
    bool isLanSlotConnected (int32_t slot) const;
    /** Dials a kept LAN lane again at the endpoint it was last reached on. */
    bool redialLanLane (int32_t slot);
    /** Closes and frees every LAN session (teardown, the end of the session). */
    void closeAllLanSessions();
    /** The relay retry of a dialled session that ended, when it may have one; false otherwise. */
    bool retryLanDialThroughRelay (const engine::PendingLanSession& entry, int32_t slot);

    struct RateWindows
    {
        engine::RateWindow identity { 2000, 8 };
        engine::RateWindow chat { 2000, 10 };
        engine::RateWindow fileOffer { 2000, 16 };
        engine::RateWindow annotation { annotationWindowMs, annotationsReceivedPerWindow };
        engine::RateWindow refusalLog { refusalWindowMs, maxRefusalLinesPerWindow };
    };

    struct ArrivalTimes
    {
        int64_t previousArrivalMs = 0;
        int64_t previousIntervalMs = 0;
        int arrivals = 0;
    };

    static bool isSlotNumber (int32_t slot) noexcept { return slot >= 1 && slot <= slotCount; }
    static size_t indexOf (int32_t slot) noexcept { return (size_t) (slot - 1); }

    void log (const juce::String& line) const;
    void post (std::function<void()> work);
    void notifyPairingAttemptFailed (int32_t slot);
    SlotLink* slotLinkFor (int32_t slot) const;
    void setSlotConnected (int32_t slot, bool connected);
    void destroyTransport (int32_t slot);
    void detachLink (int32_t slot);
    void greet (engine::LinkTransport& link);
    void dispatchLinkMessage (int32_t slot, const juce::MemoryBlock& message);
    void handleBulkRecord (int32_t slot, SlotLink& slotLink, const juce::MemoryBlock& message, int64_t now);
    void handleOtherRecord (int32_t slot, const juce::MemoryBlock& message, int64_t now);
    void handleSessionRecord (int32_t slot, const juce::MemoryBlock& message, int64_t now);
    void storeReceivedChunk (int32_t slot, SlotLink& slotLink, engine::Chunk chunk, const juce::MemoryBlock& message,
                             int64_t now);
    void noteChunkArrival (int32_t slot, size_t bytes, int64_t now);
    void refuse (int32_t slot, uint8_t type, size_t length, int64_t now, const juce::String& reason);
    /** One line per drop while the slot's refusal window admits it; the rest are counted and
        the count rides on the next line that is written. */
    void logDrop (int32_t slot, const juce::String& verdict, const juce::String& what, int64_t now, const juce::String& reason);
    /** Logs a line about a peer's record that was not taken, through that peer's refusal limiter. */
    void logPeerRefusal (int32_t slot, int64_t now, const juce::String& line);
    void reportPasteFailure (engine::PasteAnswerFailure failure);
    void withIceConfig (IceReady continuation) { withIceConfig (std::move (continuation), {}); }
    engine::IceConfig withCachedRelays() const;
    void applyRelayFetchResult (uint64_t epoch, const engine::RelayFetchResult& result);
    void releaseParkedWithoutRelay (const engine::RelayFetchResult& result);
    void releaseParkedAfterTimeout();
    void stopRelayPool();
    engine::LinkTransport* installSlotTransport (int32_t slot, std::unique_ptr<engine::LinkTransport> created,
                                                 int32_t via = pairedViaPasteLink);
    void scheduleWarmPublish (int64_t epoch);
    void warmOfferReady (int64_t epoch, const juce::String& blob);
    void scheduleIntentTick (uint64_t run);
    void stopIntentTimer();
    /** The warm offer goes to the invite being published; false when none is usable. */
    bool publishWarmOffer (int32_t slotHint);
    void pruneAttemptsLocked();

    struct RedeemResult
    {
        juce::String code;
        int32_t slotHint = 0;
        uint64_t generation = 0;
        uint64_t joinSequence = 0;
        engine::BrokerJoinOutcome outcome;
    };

    void queueBrokerExchange (std::function<void (const engine::BrokerSleep&, const engine::HttpTransport&)> work);
    void stopBrokerExchanges();
    void stopBrokerPool();
    /** Stops every exchange and forgets the invite, for teardown. */
    void endCodePairing();
    void startHostAttempt (int32_t slotHint, engine::IceConfig config);
    void startBrokerHostExchange (int32_t slot, const juce::String& offerBlob, uint64_t generation);
    void noteCodeParked (uint64_t generation, int32_t slot, const juce::String& code, int64_t expiresAt);
    /** Ends every request that came in over LAN and has no open link yet: those waiting for the
        user, those accepted and waiting for their ICE configuration, and seated ones whose link
        has not opened. Their senders see the connection end. Message thread. */
    void closeInboundLanRequests();
    /** Tells discovery which instances this one is paired with, so that they stay listed. */
    void publishPairedLanPeers();
    void finishBrokerHostExchange (int32_t slot, uint64_t generation, const engine::BrokerHostOutcome& outcome);
    void holdAnswerForApproval (int32_t slot, const juce::String& answer, uint64_t generation);
    void finishBrokerRedeem (const RedeemResult& result);
    void answerRedeemedOffer (const juce::String& code, int32_t slotHint, const juce::String& offer, uint64_t generation,
                              uint64_t sequence, engine::IceConfig config);
    void startBrokerAnswerSubmit (const juce::String& code, int32_t slot, uint64_t generation, uint64_t sequence,
                                  const juce::String& answerBlob);
    void checkGatherBudget (engine::LinkTransport* link, int32_t slot, uint64_t generation, int elapsedMs, bool cap);
    void markAbandoned (int32_t slot);
    bool hasAttemptForSlotLocked (int32_t slot) const;

    ConnectivityHost& host;
    const engine::LinkTransportFactory makeTransport;
    const Clock clock;
    const std::shared_ptr<LifetimeAnchor<ConnectivityService>> anchor;

    juce::String brokerBase; // under slotMutex
    std::atomic<bool> receiveAll { true };
    std::array<std::atomic<bool>, slotCount> sendEnabled;
    std::array<std::atomic<bool>, slotCount> receiveEnabled;

    std::array<uint64_t, slotCount> previousBytesSent {};
    std::array<uint64_t, slotCount> previousBytesReceived {};

    std::atomic<uint64_t> pairingGeneration { 0 };
    std::atomic<uint32_t> pairingSlot { 0 };
    std::atomic<uint32_t> pasteSlotNumber { 0 };
    engine::IceConfig iceConfig = engine::IceConfig::defaults();

    struct HeldAnswer
    {
        uint32_t slot = 0;
        juce::String answer;
        uint64_t generation = 0;
        bool held = false;
    };
    HeldAnswer heldAnswer; // under slotMutex

    // Owned on the message thread; the views are what the link callbacks read.
    std::array<std::unique_ptr<SlotLink>, slotCount> peerLinks;
    std::array<std::atomic<SlotLink*>, slotCount> peerLinkViews;
    std::array<std::unique_ptr<engine::LinkTransport>, slotCount> transports;
    std::array<std::atomic<engine::LinkTransport*>, slotCount> transportViews;

    mutable std::mutex slotMutex;
    // The names peers gave; written on the links' threads as identity records arrive.
    std::array<juce::String, slotCount> peerNames;
    std::array<int64_t, slotCount> lastSeenMs {};
    std::array<int64_t, slotCount> joinedMs {};
    std::array<juce::String, slotCount> peerAppVersions;
    std::array<int32_t, slotCount> pairedVia {};
    std::array<LanEndpoint, slotCount> lanEndpoints;
    std::array<std::array<uint8_t, 16>, slotCount> peerInstanceIds {};
    std::array<juce::String, slotCount> expectedPeerNames;
    std::vector<DialAttempt> dialAttempts;
    std::atomic<uint64_t> nextDialAttemptId { 0 };
    std::atomic<uint64_t> joinSequenceNumber { 0 };

    std::array<std::atomic<int64_t>, slotCount> attemptStartMs;
    std::array<std::atomic<int64_t>, slotCount> connectBudgetDeadlineMs;
    std::array<std::atomic<int32_t>, slotCount> negotiation;
    std::array<std::atomic<bool>, slotCount> deadLink;
    std::array<std::atomic<bool>, slotCount> connectedThisAttempt;
    std::array<std::atomic<uint64_t>, slotCount> epochs;
    std::array<std::atomic<uint64_t>, slotCount> cancelledEpoch;
    std::array<std::atomic<bool>, slotCount> firstChunkLogged;
    std::array<std::atomic<uint32_t>, slotCount> messageCount;
    std::array<std::atomic<uint64_t>, slotCount> refusals;
    std::array<std::atomic<uint64_t>, slotCount> refusalsAtConnect;
    std::array<std::atomic<bool>, slotCount> recordUnderstood;

    // Touched only by the callbacks of the slot's current transport, one at a time.
    std::array<RateWindows, slotCount> rateWindows;
    std::array<uint64_t, slotCount> refusalsNotLogged {};
    std::array<ArrivalTimes, slotCount> arrivals;

    mutable std::mutex statsMutex;
    std::array<ReceiveStats, slotCount> stats;

    // Pairing by code: message thread only, but for the latch that one exchange sets.
    std::atomic<bool> inviteLatch { false };
    bool publishInFlight = false;
    juce::String mintedCode;
    int64_t mintedCodeExpiresAt = 0;
    bool mintedCodeSpent = false;
    bool mintedCodeWithdrawn = false;
    int64_t gatherStartMs = 0;
    engine::BrokerRetryPolicy brokerRetry;
    // The exchanges' pool and transport; the flag cancels a request in flight when the pool stops.
    std::shared_ptr<std::atomic<bool>> brokerStopping;
    engine::HttpTransport brokerTransport;
    std::unique_ptr<juce::ThreadPool> brokerPool;

    // Relay credentials: message thread only, but for the epoch a pool thread's result carries.
    struct ParkedAttempt
    {
        IceReady onReady;
        std::function<void()> onCancel;
    };
    engine::HttpTransport relayHttpTransport;
    // Set while the relay requests are being stopped: each running one ends at once.
    const std::shared_ptr<std::atomic<bool>> relayStopping = std::make_shared<std::atomic<bool>> (false);
    engine::IceConfig cachedRelayIce = engine::IceConfig::defaults();
    int64_t relayCredsFetchedAt = 0;
    bool relayFetchInFlight = false;
    std::atomic<uint64_t> relayFetchEpoch { 0 };
    int64_t relayFetchStartedAt = 0;
    std::vector<ParkedAttempt> parkedAttempts;
    std::unique_ptr<juce::ThreadPool> relayPool;

    engine::RateWindow annotationsSent { annotationWindowMs, annotationsSentPerWindow }; // message thread

    // The warm offer and the intent timer: message thread only.
    std::unique_ptr<engine::LinkTransport> warmTransport;
    juce::String warmOfferBlob;
    int64_t warmCredsFetchedAt = 0;
    bool warmGathering = false;
    int64_t warmEpoch = 0;
    int64_t warmStartedAt = 0;
    int64_t lastPairingIntentAt = 0;
    bool intentTimerRunning = false;
    uint64_t intentTimerRun = 0; // a tick of an earlier run finds it moved on and does nothing

    std::atomic<bool> shuttingDown { false };

    // LAN pairing: the sessions waiting for consent and those bound to a slot. lanMutex is never
    // held with slotMutex, nor while a frame is sent, a session closed or a reader joined.
    mutable std::mutex lanMutex;
    std::vector<LanEntry> pendingLan; // under lanMutex; at most maxPendingLanRequests
    std::vector<std::weak_ptr<LanEntry>> acceptedAwaitingIce; // message thread
    std::vector<LanEntry> seatedLan;  // under lanMutex
    std::atomic<uint64_t> lanRequestCounter { 0 };
    std::atomic<int64_t> consentTimeoutMs { lanConsentTimeoutMs };
    std::atomic<int64_t> linkTimeoutMs { lanLinkTimeoutMs };
    std::unique_ptr<juce::ThreadPool> lanDialPool; // the connect jobs; made on first use, drained before this goes
    // Relay retries of failed LAN dials: message thread only. A slot is retried once until it is
    // brought up for another attempt; a dial that is itself a retry is never retried.
    std::array<bool, slotCount> relayDialStarted {};
    std::vector<uint64_t> relayRetryAttempts;

    // Declared last: its threads stop before anything they could reach goes.
    engine::LanDiscovery lan;
};
} // namespace gantrook::rewrite
