/*
 * Seats peers in numbered slots and runs the life of each connection, from choosing a slot through
 * installing a transport to tearing it down. Each slot pairs a peer link, which can outlive
 * several transports, with at most one transport. Both are owned in arrays and published through
 * atomic views, so lookups need no lock, while names, endpoints, dial attempts and held answers
 * sit behind slotMutex. Installing or tearing down a slot advances its epoch, which lets delayed
 * work recognise that its transport has been replaced. Work handed to the host's queue checks a
 * shared anchor first and is dropped once the service is going away. After teardownEngine,
 * resumeAfterTeardown must run before writable events are served again.
 */
#include "ConnectivityService.h"

#include "SignalBlob.h"

#include <base/DiagnosticsLog.h>
#include <base/SettingsKeys.h>
#include <base/WorkerStop.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace gantrook::rewrite
{
namespace
{
int64_t wallClockMs()
{
    return juce::Time::currentTimeMillis();
}

// Flips the flags only; the mixer threads keep running, so a disabled mixer can be enabled again
// without a restart.
void setMixersEnabled (engine::PeerSlots& table, int32_t slot, bool enabled)
{
    for (auto& mixer : table.mixersOf (slot))
        mixer->enabled.store (enabled);
}
} // namespace

// The link is built from record->store, so record must be declared, and therefore initialised,
// before link. The parameter cannot be used in its place because it is empty after the move.
// Holding the record here keeps the slot's store alive as long as the link.
ConnectivityService::SlotLink::SlotLink (std::shared_ptr<engine::PeerSlots::Slot> slotRecord, engine::ChunkStore& ownStore,
                                         int32_t slot, const engine::SyncGate& gate, engine::PeerLink::Clock linkClock)
    : record (std::move (slotRecord)),
      link (ownStore, record->store, slot, gate, {}, std::move (linkClock))
{
}

// An empty clock falls back to wall time; passing one lets the caller control the deadlines and
// attempt ages computed here.
ConnectivityService::ConnectivityService (ConnectivityHost& owner, engine::LinkTransportFactory factory, Clock clockToUse)
    : host (owner),
      makeTransport (std::move (factory)),
      clock (clockToUse ? std::move (clockToUse) : Clock (wallClockMs)),
      anchor (std::make_shared<LifetimeAnchor<ConnectivityService>> (*this))
{
    // Zero works as "none" in several of these: no connect budget running, no cancelled epoch, no
    // transport installed or torn down yet.
    for (size_t i = 0; i < (size_t) slotCount; ++i)
    {
        sendEnabled[i].store (true);
        receiveEnabled[i].store (true);
        peerLinkViews[i].store (nullptr);
        transportViews[i].store (nullptr);
        attemptStartMs[i].store (0);
        connectBudgetDeadlineMs[i].store (0);
        negotiation[i].store (idle);
        deadLink[i].store (false);
        connectedThisAttempt[i].store (false);
        epochs[i].store (0);
        cancelledEpoch[i].store (0);
        firstChunkLogged[i].store (false);
        messageCount[i].store (0);
        refusals[i].store (0);
        refusalsAtConnect[i].store (0);
        recordUnderstood[i].store (false);
    }
    // The handler captures this without the anchor, so discovery has to be stopped before the
    // service's members go.
    lan.setSessionHandler ([this] (std::shared_ptr<engine::SignalSession> session) { acceptLanSession (std::move (session)); });
}

// Shuts down in dependency order: raise the stop flags, end the sources of new LAN sessions,
// disarm queued work, wait for the pools, then detach links before their transports and destroy
// the transports before the links.
ConnectivityService::~ConnectivityService()
{
    // Raised before the pools are stopped further down, so requests already running can see the
    // flag while the earlier steps proceed.
    relayStopping->store (true);
    if (brokerStopping != nullptr)
        brokerStopping->store (true);
    lan.stop();
    stopLanDialPool();
    closeAllLanSessions();
    // From here on, work already queued through post finds a null target and does nothing, so it
    // cannot reach members that are about to be destroyed.
    anchor->clear();
    parkedAttempts.clear(); // an accepted LAN request waiting here ends with it

    stopBrokerPool();
    stopRelayPool();
    releaseWarmOffer();
    // No link may point at a transport once it is gone; slot 5 goes first.
    for (auto& slotLink : peerLinks)
        if (slotLink != nullptr)
            slotLink->link.setTransport (nullptr);

    // The view is cleared before the owner is reset, so a callback that looks the slot up during
    // destruction gets null and not a dying transport.
    for (int32_t slot = slotCount; slot >= 1; --slot)
    {
        transportViews[indexOf (slot)].store (nullptr);
        transports[indexOf (slot)].reset();
    }

    for (size_t i = 0; i < peerLinks.size(); ++i)
    {
        peerLinkViews[i].store (nullptr);
        peerLinks[i].reset();
    }
}

juce::String ConnectivityService::logPrefix() const
{
    return "CONN[" + host.connLogTag() + "] ";
}

void ConnectivityService::log (const juce::String& line) const
{
    logDiagnostic (logPrefix() + line);
}

// The queued lambda holds a copy of the anchor and tests it when it runs, not when it is queued.
// Work that captures this is therefore dropped if the service was destroyed in between.
void ConnectivityService::post (std::function<void()> work)
{
    host.post ([target = anchor, work = std::move (work)] {
        if (target->get() != nullptr)
            work();
    });
}

void ConnectivityService::setBrokerBase (const juce::String& base)
{
    const std::lock_guard lock (slotMutex);
    brokerBase = base;
}

//==============================================================================
ConnectivityService::SlotLink* ConnectivityService::slotLinkFor (int32_t slot) const
{
    // Reads the atomic view and not the owning array, so it needs no lock. The pointer is
    // borrowed: it stays valid only until the slot's link is replaced or released.
    return isSlotNumber (slot) ? peerLinkViews[indexOf (slot)].load() : nullptr;
}

engine::PeerLink* ConnectivityService::peerLink (int32_t slot) const
{
    auto* slotLink = slotLinkFor (slot);
    return slotLink != nullptr ? &slotLink->link : nullptr;
}

engine::LinkTransport* ConnectivityService::transport (int32_t slot) const
{
    return isSlotNumber (slot) ? transportViews[indexOf (slot)].load() : nullptr;
}

bool ConnectivityService::isDeadLink (int32_t slot) const
{
    return isSlotNumber (slot) && deadLink[indexOf (slot)].load();
}

int32_t ConnectivityService::negotiationState (int32_t slot) const
{
    return isSlotNumber (slot) ? negotiation[indexOf (slot)].load() : idle;
}

uint64_t ConnectivityService::slotEpoch (int32_t slot) const
{
    return isSlotNumber (slot) ? epochs[indexOf (slot)].load() : 0;
}

ConnectivityService::ReceiveStats ConnectivityService::receiveStats (int32_t slot) const
{
    if (! isSlotNumber (slot))
        return {};
    // Statistics have their own mutex, apart from slotMutex; the caller receives a copy.
    const std::lock_guard lock (statsMutex);
    return stats[indexOf (slot)];
}

uint64_t ConnectivityService::refusedRecords (int32_t slot) const
{
    return isSlotNumber (slot) ? refusals[indexOf (slot)].load() : 0;
}

bool ConnectivityService::hasUnderstoodRecord (int32_t slot) const
{
    return isSlotNumber (slot) && recordUnderstood[indexOf (slot)].load();
}

uint64_t ConnectivityService::unreadableRecords (int32_t slot) const
{
    // Counts refusals since the baseline kept for the connection: with 7 refusals in total and 5
    // at connect the result is 2. The values are unsigned, so the baseline must not exceed the
    // running total.
    return isSlotNumber (slot) ? refusals[indexOf (slot)].load() - refusalsAtConnect[indexOf (slot)].load() : 0;
}

//==============================================================================
bool ConnectivityService::slotHasLane (int32_t slot) const
{
    if (! isSlotNumber (slot))
        return false;

    const auto record = host.peerSlots().get (slot);
    if (record == nullptr)
        return false;
    if (record->store.chunkCount() > 0)
        return true;

    const std::lock_guard lock (slotMutex);
    return peerNames[indexOf (slot)].isNotEmpty();
}

// Busy means open, live in the snapshot, being paired, paired over LAN or holding an answer. A
// transport that is merely negotiating does not count by itself. An invalid slot number reports
// busy, which keeps callers from picking it.
bool ConnectivityService::isSlotBusy (int32_t slot) const
{
    if (! isSlotNumber (slot))
        return true;

    if (auto* link = transport (slot); link != nullptr && link->isOpen())
        return true;
    if (const auto* entry = host.transportSnapshot().slotEntry (slot); entry != nullptr && entry->isLive())
        return true;
    if (pairingSlot.load() == (uint32_t) slot)
        return true;

    const std::lock_guard lock (slotMutex);
    return pairedVia[indexOf (slot)] == pairedViaLan || (heldAnswer.held && heldAnswer.slot == (uint32_t) slot);
}

// Returns 0 without a lane, 1 when paired over LAN with a usable host and port, 3 when a broker
// base is set and 2 when it is not. A LAN pairing without an endpoint falls through to the last
// two.
int ConnectivityService::laneStatus (int32_t slot) const
{
    if (! isSlotNumber (slot) || ! slotHasLane (slot))
        return 0;

    // Locked after slotHasLane has returned, because that call takes slotMutex itself.
    const std::lock_guard lock (slotMutex);
    const auto& endpoint = lanEndpoints[indexOf (slot)];
    if (pairedVia[indexOf (slot)] == pairedViaLan && endpoint.host.isNotEmpty() && endpoint.port > 0)
        return 1;
    return brokerBase.isNotEmpty() ? 3 : 2;
}

std::vector<ConnectivityService::PeerLane> ConnectivityService::listPeerLanes() const
{
    std::vector<PeerLane> lanes;
    for (int32_t slot = 1; slot <= slotCount; ++slot)
    {
        if (! slotHasLane (slot))
            continue;

        PeerLane lane;
        lane.slot = (uint32_t) slot;
        lane.name = peerName (slot);
        // A transport that is still negotiating counts as present, so such a lane is not listed as
        // offline.
        lane.offline = transport (slot) == nullptr || deadLink[indexOf (slot)].load();
        lanes.push_back (lane);
    }
    return lanes;
}

juce::String ConnectivityService::peerName (int32_t slot) const
{
    if (! isSlotNumber (slot))
        return {};
    if (host.peerSlots().get (slot) == nullptr)
        return {};
    const std::lock_guard lock (slotMutex);
    return peerNames[indexOf (slot)];
}

juce::String ConnectivityService::peerAppVersion (int32_t slot) const
{
    if (! isSlotNumber (slot))
        return {};
    const std::lock_guard lock (slotMutex);
    return peerAppVersions[indexOf (slot)];
}

int64_t ConnectivityService::peerLastSeenMs (int32_t slot) const
{
    if (! isSlotNumber (slot))
        return 0;
    const std::lock_guard lock (slotMutex);
    return lastSeenMs[indexOf (slot)];
}

int64_t ConnectivityService::peerJoinedMs (int32_t slot) const
{
    if (! isSlotNumber (slot))
        return 0;
    const std::lock_guard lock (slotMutex);
    return joinedMs[indexOf (slot)];
}

juce::String ConnectivityService::peerDisplayName (int32_t slot) const
{
    const auto name = peerName (slot);
    if (name.isNotEmpty())
        return name;

    // Stored chunks without a name still need a label: slot 3 becomes "Peer 3". With neither, the
    // result is empty.
    const auto record = isSlotNumber (slot) ? host.peerSlots().get (slot) : nullptr;
    if (record != nullptr && record->store.chunkCount() > 0)
        return "Peer " + juce::String (slot);
    return {};
}

// Looks for a slot whose transport is still inside its connect budget and which is neither busy
// nor worth keeping as a lane. Returns 0 when there is none, which is not a valid slot number.
int32_t ConnectivityService::firstRearmableLane() const
{
    for (int32_t slot = 1; slot <= slotCount; ++slot)
        if (transport (slot) != nullptr && connectBudgetDeadlineMs[indexOf (slot)].load() != 0
            && ! isSlotBusy (slot) && ! slotHasLane (slot))
            return slot;
    return 0;
}

// True when a slot is unclaimed, or claimed but free of a lane, a live peer, a running pairing and
// a held answer. It changes nothing, while allocateSlot may tear slots down to make room, so the
// two can disagree.
bool ConnectivityService::canAddPeer() const
{
    auto& snapshot = host.transportSnapshot();
    if (snapshot.livePeers() >= (uint32_t) slotCount)
        return false;

    for (int32_t slot = 1; slot <= slotCount; ++slot)
    {
        if (host.peerSlots().get (slot) == nullptr)
            return true;

        // Read in a scope of its own so that slotMutex is released before slotHasLane takes it.
        bool heldHere = false;
        {
            const std::lock_guard lock (slotMutex);
            heldHere = heldAnswer.held && heldAnswer.slot == (uint32_t) slot;
        }
        if (! slotHasLane (slot) && ! snapshot.slotEntry (slot)->isLive() && pairingSlot.load() != (uint32_t) slot
            && ! heldHere)
            return true;
    }
    return false;
}

//==============================================================================
void ConnectivityService::setSendEnabled (int32_t slot, bool on)
{
    if (! isSlotNumber (slot))
        return;
    sendEnabled[indexOf (slot)].store (on);
    applyPeerGating (slot);
}

void ConnectivityService::setReceiveEnabled (int32_t slot, bool on)
{
    if (! isSlotNumber (slot))
        return;
    receiveEnabled[indexOf (slot)].store (on);
    applyPeerGating (slot);
}

// A master switch over the per-slot choices. Those stay stored while it is off, so turning it on
// again restores each slot's own setting.
void ConnectivityService::setReceiveAll (bool on)
{
    receiveAll.store (on);
    for (int32_t slot = 1; slot <= slotCount; ++slot)
        applyPeerGating (slot);
}

bool ConnectivityService::isSendEnabled (int32_t slot) const
{
    return ! isSlotNumber (slot) || sendEnabled[indexOf (slot)].load();
}

bool ConnectivityService::isReceiveEnabled (int32_t slot) const
{
    return ! isSlotNumber (slot) || receiveEnabled[indexOf (slot)].load();
}

// Pushes the stored flags to the slot's link and to the sender. Either may be absent, and then
// that half is skipped. With receiveAll off and the slot's own receive flag on, the link gets
// receive=0 while send is unaffected.
void ConnectivityService::applyPeerGating (int32_t slot)
{
    if (! isSlotNumber (slot))
        return;

    const bool send = sendEnabled[indexOf (slot)].load();
    const bool receive = receiveAll.load() && receiveEnabled[indexOf (slot)].load();

    if (auto* link = peerLink (slot))
    {
        link->setSendEnabled (send);
        link->setReceiveEnabled (receive);
    }

    logDiagnostic ("XFER: applyPeerGating slot " + juce::String (slot) + " send=" + (send ? "1" : "0")
                   + " recv=" + (receive ? "1" : "0"));

    if (auto* link = transport (slot))
        host.senderSetActive (*link, send);
}

//==============================================================================
int32_t ConnectivityService::allocateSlot (int32_t preferred, int nameMode)
{
    auto& table = host.peerSlots();
    const auto now = nowMs();

    // The preferred slot is reused only if it already has a record and its transport is missing or
    // dead. With a working transport the search goes on, so the caller may receive a different
    // slot.
    if (isSlotNumber (preferred) && table.get (preferred) != nullptr)
    {
        const bool liveTransport = transport (preferred) != nullptr && ! deadLink[indexOf (preferred)].load();
        if (! liveTransport)
        {
            if (transport (preferred) != nullptr)
                teardownSlot (preferred, false);

            {
                // Has to follow the teardown above, which clears the expected name. With nameMode
                // 1 the known name becomes the expected one; otherwise nothing is expected.
                const std::lock_guard lock (slotMutex);
                expectedPeerNames[indexOf (preferred)] = nameMode == 1 ? peerNames[indexOf (preferred)] : juce::String();
            }
            attemptStartMs[indexOf (preferred)].store (now);
            return preferred;
        }
    }

    // Frees slots whose transport died before the peer left a name or chunks. The primary slot
    // keeps its record but loses the dead transport, which makes it eligible for the check on the
    // primary below.
    for (int32_t slot = 1; slot <= slotCount; ++slot)
    {
        if (table.get (slot) != nullptr && transport (slot) != nullptr && deadLink[indexOf (slot)].load()
            && ! isSlotBusy (slot) && ! slotHasLane (slot))
        {
            log ("sweeping dead never-named ghost on slot " + juce::String (slot));
            teardownSlot (slot, true);
        }
    }

    if (host.transportSnapshot().livePeers() > 4)
    {
        post ([this] { host.notifySessionFull(); });
        return 0;
    }

    // The primary slot needs no claim or mixer setup here, so it is handed out before the table is
    // searched.
    const auto primary = host.primarySlot();
    if (isSlotNumber (primary) && transport (primary) == nullptr && ! slotHasLane (primary))
    {
        attemptStartMs[indexOf (primary)].store (now);
        return primary;
    }

    // With the table full, gives up the attempt that started first. The primary slot, busy slots
    // and slots with a lane are exempt, so a kept peer is not displaced. Of attempts started at
    // 1000 and 4000 ms, the one from 1000 goes.
    if (table.occupiedCount() >= slotCount)
    {
        int32_t oldest = 0;
        for (int32_t slot = 1; slot <= slotCount; ++slot)
        {
            if (slot == primary || table.get (slot) == nullptr || transport (slot) == nullptr || isSlotBusy (slot)
                || slotHasLane (slot))
                continue;
            if (oldest == 0 || attemptStartMs[indexOf (slot)].load() < attemptStartMs[indexOf (oldest)].load())
                oldest = slot;
        }

        if (oldest != 0)
        {
            log ("registry exhausted by half-open attempts - reclaiming the oldest (slot " + juce::String (oldest)
                 + ", age " + juce::String (now - attemptStartMs[indexOf (oldest)].load()) + " ms)");
            // Releasing the record is what gives claimFree below something to return.
            teardownSlot (oldest, true);
        }
    }

    const auto slot = table.claimFree();
    if (slot == 0)
    {
        // Tells apart a session full of live peers from a table whose slots are occupied by kept
        // lanes or attempts.
        if (host.transportSnapshot().livePeers() > 4)
            post ([this] { host.notifySessionFull(); });
        else
            post ([this] { host.notifyNoFreeSlot(); });
        return 0;
    }

    // Only a newly claimed slot reaches this setup; the earlier returns hand out slots that are
    // set up already or are the primary one.
    host.attachSlotLanes (slot);
    host.loadPeerSlotStore (slot);
    if (const auto record = table.get (slot))
    {
        // The host may not have a sample rate yet, and the mixer lane still needs a positive one,
        // so 48000 stands in.
        const auto rate = host.sampleRate();
        record->mainMixer.setLane (rate > 0.0 ? rate : 48000.0, (uint32_t) slot, 0, 0);
        if (! record->mainMixer.isThreadRunning())
            record->mainMixer.startThread();
    }
    attemptStartMs[indexOf (slot)].store (now);
    return slot;
}

// Not a pure query: when the answer is true it also queues the session-full notification.
bool ConnectivityService::sessionFull()
{
    if (host.transportSnapshot().livePeers() < (uint32_t) slotCount)
        return false;
    post ([this] { host.notifySessionFull(); });
    return true;
}

std::unique_ptr<ConnectivityService::SlotLink> ConnectivityService::makePeerLink (std::shared_ptr<engine::PeerSlots::Slot> slotRecord) const
{
    if (slotRecord == nullptr)
        return {};
    // Read before the call below, since the record is moved in that argument list and must not be
    // dereferenced there.
    const auto slot = (int32_t) slotRecord->slot;
    return std::make_unique<SlotLink> (std::move (slotRecord), host.ownStore(), slot, host.sendGate(), clock);
}

// The view is switched first because the assignment destroys the previous link; by then new
// lookups already find the replacement. A null link clears the slot.
void ConnectivityService::installPeerLink (int32_t slot, std::unique_ptr<SlotLink> slotLink)
{
    if (! isSlotNumber (slot))
        return;
    peerLinkViews[indexOf (slot)].store (slotLink.get());
    peerLinks[indexOf (slot)] = std::move (slotLink);
}

// Creates a transport and installs it, returning a borrowed pointer, or null for a bad slot, a
// missing factory or a failed creation. A failure leaves the slot's existing transport untouched.
engine::LinkTransport* ConnectivityService::bringUpSlotTransport (int32_t slot, int32_t role, BlobCallback onLocalBlob,
                                                                  engine::IceConfig config)
{
    if (! isSlotNumber (slot) || makeTransport == nullptr)
        return nullptr;

    auto created = makeTransport (role, std::move (config));
    if (created == nullptr)
        return nullptr;

    // Encodes the description where the transport reports it, then hands the blob to the host's
    // queue, so the caller's callback does not run inside the transport's own callback.
    created->onGatheringComplete = [this, callback = std::move (onLocalBlob)] (std::string sdp, std::string type) {
        const auto blob = encodeSignalBlob (juce::String::fromUTF8 (type.c_str()), juce::String::fromUTF8 (sdp.c_str()));
        if (callback != nullptr)
            post ([callback, blob] { callback (blob); });
    };
    return installSlotTransport (slot, std::move (created));
}

// Replaces whatever transport the slot has and starts a new epoch. The slot number must be valid,
// as it is not checked here. The link is not pointed at the new transport in this method.
engine::LinkTransport* ConnectivityService::installSlotTransport (int32_t slot, std::unique_ptr<engine::LinkTransport> created,
                                                                  int32_t via)
{
    // The link belongs to the slot's record, not to a transport, so an existing one is kept across
    // reconnects. Without a record no link is created.
    if (peerLinks[indexOf (slot)] == nullptr)
        if (auto record = host.peerSlots().get (slot))
            installPeerLink (slot, makePeerLink (std::move (record)));

    // Wired before the transport is published, so nothing that finds it through the view can meet
    // one without handlers. They capture the slot number and look the link up when they fire,
    // which copes with a link that has been replaced.
    created->onMessage = [this, slot] (const juce::MemoryBlock& message) { handleLinkMessage (slot, message); };
    created->onOversizedMessage = [this, slot] (size_t size) { handleOversizedMessage (slot, size); };
    created->onOpen = [this, slot] { handlePeerConnected (slot); };
    created->onClosed = [this, slot] { handlePeerDisconnected (slot); };
    created->onFailed = [this, slot] { handlePeerDisconnected (slot); };
    // Outstanding requests from the peer are served before the next pending item is sent. During
    // shutdown both are skipped.
    created->onWritable = [this, slot] {
        if (shuttingDown.load())
            return;
        if (auto* link = peerLink (slot))
        {
            link->serveRequests();
            link->sendNextPending();
        }
    };

    destroyTransport (slot);
    auto* link = created.get();
    transports[indexOf (slot)] = std::move (created);
    transportViews[indexOf (slot)].store (link);

    // Makes budget timers armed for the previous transport harmless, and ends a seat cancellation
    // recorded against the old epoch.
    epochs[indexOf (slot)].fetch_add (1);
    deadLink[indexOf (slot)].store (false);
    connectedThisAttempt[indexOf (slot)].store (false);
    messageCount[indexOf (slot)].store (0);
    relayDialStarted[indexOf (slot)] = false;
    {
        const std::lock_guard lock (slotMutex);
        pairedVia[indexOf (slot)] = via;
    }
    return link;
}

// Unpublishes the transport, takes it away from the link and the sender, and destroys it last.
// Call it without holding slotMutex, since it may wait for callbacks. An empty slot is fine.
void ConnectivityService::destroyTransport (int32_t slot)
{
    // Outside every lock: the destructor waits for the transport's callbacks in flight.
    std::unique_ptr<engine::LinkTransport> old = std::move (transports[indexOf (slot)]);
    transportViews[indexOf (slot)].store (nullptr);
    if (old != nullptr)
    {
        if (auto* link = peerLink (slot))
            link->setTransport (nullptr);
        // Needs the object alive, so it must come before the reset.
        host.senderRemovePeer (*old);
    }
    old.reset();
}

// Gives a slot a limited time to open its transport. Call it after the transport is installed: the
// epoch is captured here, and a later install would make the timer ignore itself. At 10000 ms with
// a budget of 20000 the deadline is 30000.
void ConnectivityService::armConnectBudget (int32_t slot, int ms)
{
    if (! isSlotNumber (slot))
        return;

    const auto epoch = epochs[indexOf (slot)].load();
    connectBudgetDeadlineMs[indexOf (slot)].store (nowMs() + ms);
    host.postAfter (ms, [this, target = anchor, slot, epoch] {
        // The checks go from the service to the transport to the epoch: a destroyed service, an
        // emptied slot or a replaced transport each end the timer without effect.
        if (target->get() == nullptr)
            return;
        auto* link = transport (slot);
        if (link == nullptr || epochs[indexOf (slot)].load() != epoch)
            return;

        // Cleared even when the transport did open, because a non-zero deadline is what marks a
        // slot as still negotiating elsewhere.
        connectBudgetDeadlineMs[indexOf (slot)].store (0);
        if (! link->isOpen())
        {
            log ("pairing connect budget expired on slot " + juce::String (slot)
                 + " - both sides were negotiating and neither arrived");
            reapFailedPairing (slot, epoch);
        }
    });
}

// Stops use of the transport by link and sender but leaves it installed; destroying it is a
// separate step.
void ConnectivityService::detachLink (int32_t slot)
{
    if (auto* link = peerLink (slot))
        link->setTransport (nullptr);
    if (auto* link = transport (slot))
        host.senderRemovePeer (*link);
}

void ConnectivityService::setSlotConnected (int32_t slot, bool connected)
{
    host.transportSnapshot().setSlotLive (slot, connected);
}

// Drops the slot's transport and, if asked, the slot itself. The primary slot is never released:
// releaseSlot=true on it still gives destroying=false, so its record, link and name survive. This
// can block while transport callbacks finish, so hold no lock when calling it.
void ConnectivityService::teardownSlot (int32_t slot, bool releaseSlot)
{
    if (! isSlotNumber (slot))
        return;

    // Clears the paste slot only if it still names this slot; a paste that has moved to another
    // slot is left alone.
    auto expected = (uint32_t) slot;
    pasteSlotNumber.compare_exchange_strong (expected, 0);
    const bool destroying = releaseSlot && slot != host.primarySlot();

    log ("teardownSlot " + juce::String (slot) + " ENTER (releaseSlot=" + (releaseSlot ? "1" : "0")
         + ", destroying=" + (destroying ? "1" : "0") + ")");

    detachLink (slot);
    if (destroying)
        setMixersEnabled (host.peerSlots(), slot, false);

    log ("teardownSlot " + juce::String (slot) + " links.reset() begin (drains in-flight callbacks)");
    destroyTransport (slot);
    // Advanced after the old transport is gone, so timers that captured the earlier value no
    // longer match even if the slot is reused.
    epochs[indexOf (slot)].fetch_add (1);
    connectedThisAttempt[indexOf (slot)].store (false);
    connectBudgetDeadlineMs[indexOf (slot)].store (0);
    log ("teardownSlot " + juce::String (slot) + " links.reset() done");

    deadLink[indexOf (slot)].store (false);
    if (auto* link = peerLink (slot))
        link->setTransport (nullptr);
    setSlotConnected (slot, false);
    messageCount[indexOf (slot)].store (0);
    {
        const std::lock_guard lock (slotMutex);
        expectedPeerNames[indexOf (slot)] = {};
    }

    // A kept slot stops here with its name, link and record intact, ready for another transport.
    if (! destroying)
        return;

    // Runs while the link still exists, because resetting the flags pushes them to it. The link
    // then goes before the record is released to the table.
    resetSlotState (slot);
    peerLinkViews[indexOf (slot)].store (nullptr);
    peerLinks[indexOf (slot)].reset();
    host.peerSlots().release (slot);
    host.peerSlots().refreshSolo();
}

// Forgets who the peer was and returns the slot to its defaults. The transport, the link and the
// record are not touched, which is why the primary slot can use it as well.
void ConnectivityService::resetSlotState (int32_t slot)
{
    if (! isSlotNumber (slot))
        return;

    {
        const std::lock_guard lock (slotMutex);
        peerNames[indexOf (slot)] = {};
        peerAppVersions[indexOf (slot)] = {};
        lastSeenMs[indexOf (slot)] = 0;
        joinedMs[indexOf (slot)] = 0;
        pairedVia[indexOf (slot)] = 0;
        lanEndpoints[indexOf (slot)] = {};
        peerInstanceIds[indexOf (slot)] = {};
        expectedPeerNames[indexOf (slot)] = {};
    }
    // Takes slotMutex itself, hence outside the block above. With the instance id cleared, the
    // published set no longer contains this peer unless another slot holds the same id.
    publishPairedLanPeers();

    sendEnabled[indexOf (slot)].store (true);
    receiveEnabled[indexOf (slot)].store (true);
    applyPeerGating (slot);

    host.resetSlotExtras (slot);
    negotiation[indexOf (slot)].store (idle);
}

// Puts a known peer name on a slot, claiming it if necessary. An empty name, or a claim that
// cannot have exactly this slot, leaves everything unchanged.
void ConnectivityService::setPeerIdentity (int32_t slot, const juce::String& name, int64_t seenMs)
{
    if (! isSlotNumber (slot) || name.isEmpty())
        return;

    auto& table = host.peerSlots();
    const bool claimedNow = table.get (slot) == nullptr;
    if (claimedNow && table.claim (slot) != slot)
        return;

    host.attachSlotLanes (slot);
    // Skipped if the slot already has its disk store, so a second call for the same slot does not
    // load it again.
    if (! host.hasSlotDiskStore (slot))
        host.loadPeerSlotStore (slot);

    const auto record = table.get (slot);
    if (record == nullptr)
        return;

    {
        // The version, LAN endpoint and pairing route belonged to an earlier connection and are
        // dropped, so laneStatus cannot report a LAN route for this peer until a new one is set.
        const std::lock_guard lock (slotMutex);
        peerNames[indexOf (slot)] = name;
        peerAppVersions[indexOf (slot)] = {};
        lastSeenMs[indexOf (slot)] = seenMs;
        pairedVia[indexOf (slot)] = 0;
        lanEndpoints[indexOf (slot)] = {};
    }

    auto& mixer = record->mainMixer;
    if (claimedNow)
    {
        // Keeps the host's value between 0 and the mixer's maximum; -5 would become 0. Done only
        // for a newly claimed slot, so an existing mixer keeps its setup.
        mixer.setCrossfadeMs (juce::jlimit (0.0f, engine::PlaybackMixer::maxCrossfadeMs, host.crossfadeMs()));
        const auto rate = host.sampleRate();
        mixer.setLane (rate > 0.0 ? rate : 48000.0, (uint32_t) slot, 0, 0);
        if (! mixer.isThreadRunning())
            mixer.startThread();
    }
    if (record->store.chunkCount() > 0)
        mixer.enabled.store (true);
    mixer.frozen.store (host.peerMixersFrozen());
}

void ConnectivityService::releaseAllSlots()
{
    for (int32_t slot = 1; slot <= slotCount; ++slot)
        teardownSlot (slot, true);

    // The loop above could not release the primary slot, so it is silenced and reset by hand; its
    // record stays claimed.
    const auto primary = host.primarySlot();
    if (isSlotNumber (primary))
    {
        setMixersEnabled (host.peerSlots(), primary, false);
        resetSlotState (primary);
    }
    host.peerSlots().refreshSolo();
}

// Ends an attempt without losing a known peer: a slot with a lane is kept, one without is
// released.
void ConnectivityService::abandonSlotAttempt (int32_t slot)
{
    if (! isSlotNumber (slot))
        return;

    teardownSlot (slot, ! slotHasLane (slot));
    // Read after the teardown, which already sets a released slot to idle. So "abandoned" is
    // recorded for slots that were kept, and the exchange leaves alone a state that changed in the
    // meantime.
    auto state = negotiation[indexOf (slot)].load();
    if (state == started || state == negotiating)
        negotiation[indexOf (slot)].compare_exchange_strong (state, abandoned);

    auto expected = (uint32_t) slot;
    pairingSlot.compare_exchange_strong (expected, 0);
}

// Ties the cancellation to the current epoch instead of setting a flag, so it expires by itself.
// Cancelled at epoch 7, the seat reads as cancelled until an install or teardown makes it 8.
void ConnectivityService::cancelSeat (int32_t slot)
{
    if (isSlotNumber (slot))
        cancelledEpoch[indexOf (slot)].store (epochs[indexOf (slot)].load());
}

bool ConnectivityService::isSeatCancelled (int32_t slot) const
{
    if (! isSlotNumber (slot))
        return false;
    const auto cancelled = cancelledEpoch[indexOf (slot)].load();
    // Zero means no cancellation was recorded, so a slot whose epoch is still 0 does not read as
    // cancelled.
    return cancelled != 0 && cancelled == epochs[indexOf (slot)].load();
}

void ConnectivityService::sendToAllPeers (const juce::MemoryBlock& record)
{
    for (int32_t slot = 1; slot <= slotCount; ++slot)
        if (auto* link = transport (slot))
            link->send (record);
}

// Returns the traffic since the previous call and moves the remembered counters on, so two callers
// would split the figures between them. From 1000 to 1500 bytes counts 500; a drop from 1000 to
// 300 counts 300.
ConnectivityService::UsageTotals ConnectivityService::takeUsageWindowTotals()
{
    UsageTotals totals;
    for (int32_t slot = 1; slot <= slotCount; ++slot)
    {
        auto* link = transport (slot);
        if (link == nullptr)
            continue;

        const auto i = indexOf (slot);
        const auto sent = link->bytesSent();
        const auto received = link->bytesReceived();
        // A counter below the remembered one belongs to a new transport: count it in full.
        const auto sentDelta = sent >= previousBytesSent[i] ? sent - previousBytesSent[i] : sent;
        const auto receivedDelta = received >= previousBytesReceived[i] ? received - previousBytesReceived[i] : received;
        previousBytesSent[i] = sent;
        previousBytesReceived[i] = received;

        // An idle peer adds nothing and is left out of the peer count too.
        if (sentDelta == 0 && receivedDelta == 0)
            continue;

        const auto kind = link->pathKind.load();
        // Path kind 4 is counted as relay and 1 to 3 as direct; other values stay unclassified.
        auto& group = kind == 4 ? totals.relay : (kind >= 1 && kind <= 3 ? totals.direct : totals.unclassified);
        group.bytesSent += sentDelta;
        group.bytesReceived += receivedDelta;
        ++group.peers;
    }
    return totals;
}

// Stops networking and audio threads while keeping the slots, so names, records and links remain
// for a later resume. Producers stop first, then the sender and mixers, then the transports, each
// of which may wait for its callbacks.
void ConnectivityService::teardownEngine()
{
    log ("teardownEngine ENTER (plugin unload / releaseResources)");
    // Every request on the network is told to stop before anything waits for one of them.
    relayStopping->store (true);
    if (brokerStopping != nullptr)
        brokerStopping->store (true);

    pairingGeneration.fetch_add (1);
    endCodePairing();
    pairingSlot.store (0);
    pasteSlotNumber.store (0);
    for (auto& deadline : connectBudgetDeadlineMs)
        deadline.store (0);
    {
        const std::lock_guard lock (slotMutex);
        heldAnswer = {};
    }
    // Set before the pools are stopped, so writable events arriving meanwhile return at once and
    // send no more data.
    shuttingDown.store (true);
    cancelParkedAttempts();
    stopRelayPool();
    releaseWarmOffer();
    stopIntentTimer();
    // Nothing is announced or accepted on the LAN any more; a session that connects meanwhile
    // would reach a service that is going away.
    lan.stop();
    stopLanDialPool();
    closeAllLanSessions();
    clearRecentAttempts();
    iceConfig = engine::IceConfig::defaults();

    log ("teardownEngine: chunkSender.stop begin");
    host.senderStop();

    log ("teardownEngine: peer mixers.stop begin");
    for (int32_t slot = 1; slot <= slotCount; ++slot)
        for (auto& mixer : host.peerSlots().mixersOf (slot))
            stopWorkerThread (*mixer, engine::PlaybackMixer::stopTimeoutMs, "PlaybackMixer");

    log ("teardownEngine: playbackMixer.stop + encoder.stop begin");
    host.stopOwnEngineThreads();

    // Detaches from both ends, sender and links, so neither keeps a pointer to a transport that is
    // about to be destroyed.
    const auto detachEveryLink = [this] {
        host.senderDetachAll();
        for (int32_t slot = 1; slot <= slotCount; ++slot)
            if (auto* link = peerLink (slot))
                link->setTransport (nullptr);
    };
    detachEveryLink();

    log ("teardownEngine: links.reset() x" + juce::String (slotCount) + " begin (callback drain)");
    for (int32_t slot = 1; slot <= slotCount; ++slot)
    {
        // Slots without a transport have nothing to drain and are not marked disconnected here.
        if (transport (slot) == nullptr)
            continue;
        log ("teardownEngine: link " + juce::String (slot) + " reset begin");
        destroyTransport (slot);
        setSlotConnected (slot, false);
    }
    log ("teardownEngine: all links reset");

    // Repeated now that the transports have waited for their callbacks, so a callback that ran
    // late cannot leave the sender running or a link attached.
    host.senderStop();
    detachEveryLink();

    for (int32_t slot = 1; slot <= slotCount; ++slot)
        setMixersEnabled (host.peerSlots(), slot, false);

    log ("teardownEngine EXIT");
}

// The name is stored whatever the setting says. The setting only decides whether discovery is
// started; switching it off does not stop discovery that is already running.
void ConnectivityService::setLanName (const juce::String& name)
{
    lan.setName (name);
    if (readSetting (appSettings(), settings::lanAutoConnectEnabled))
        startLanDiscovery();
    else
        logDiagnostic ("LAN-DISCOVERY: disabled by setting - not advertising and not listening; pairing is code or paste-link only");
}

void ConnectivityService::startLanDiscovery() { lan.setEnabled (true); }

void ConnectivityService::stopLanDiscovery()
{
    lan.setEnabled (false);
    // Nothing that came in while the instance listened stays open once it no longer does.
    closeInboundLanRequests();
}

// Lifts the shutdown flag and clears old deadlines. It installs no transports; they have to be
// brought up again.
void ConnectivityService::resumeAfterTeardown()
{
    shuttingDown.store (false);
    for (auto& deadline : connectBudgetDeadlineMs)
        deadline.store (0);
}
} // namespace gantrook::rewrite

namespace gantrook::rewrite
{
//==============================================================================
void ConnectivityService::cancelPendingNegotiations()
{
    // Advanced before slots are examined, so the sequence has already moved on while the teardowns
    // below are running.
    joinSequenceNumber.fetch_add (1);

    std::vector<std::pair<int32_t, bool>> pending;
    for (int32_t slot = 1; slot <= slotCount; ++slot)
    {
        // Picks slots with a transport inside its connect budget that are not busy, so open
        // connections and the current pairing are left alone.
        if (transport (slot) == nullptr || connectBudgetDeadlineMs[indexOf (slot)].load() == 0 || isSlotBusy (slot))
            continue;
        // All affected seats are marked before the first teardown, because a teardown can block
        // while callbacks drain. Whether a slot has a lane is noted here too, since releasing it
        // erases the name that decides this.
        cancelSeat (slot);
        pending.emplace_back (slot, slotHasLane (slot));
    }

    for (const auto& [slot, hasLane] : pending)
    {
        if (hasLane)
            log ("cancelPendingNegotiations: stopping the exchange on slot " + juce::String (slot)
                 + " - the lane itself is kept (D61)");
        else
            log ("cancelPendingNegotiations: releasing slot " + juce::String (slot) + " - its join was superseded or abandoned");

        teardownSlot (slot, ! hasLane);
        auto state = negotiation[indexOf (slot)].load();
        if (state == started || state == negotiating)
            negotiation[indexOf (slot)].compare_exchange_strong (state, abandoned);
        if (! hasLane)
        {
            auto expected = (uint32_t) slot;
            pairingSlot.compare_exchange_strong (expected, 0);
        }
    }
}

// Deletes a kept peer and its stored data, but only while the slot is quiet. Returns false, with
// nothing changed, if the slot is unclaimed, live, holding a transport not marked dead, recently
// dialled, being paired or holding an answer.
bool ConnectivityService::removePeerLane (int32_t slot)
{
    if (! isSlotNumber (slot) || host.peerSlots().get (slot) == nullptr)
        return false;

    const auto i = indexOf (slot);
    if (host.transportSnapshot().slotEntry (slot)->isLive() || (transport (slot) != nullptr && ! deadLink[i].load())
        || hasRecentAttempt (slot) || pairingSlot.load() == (uint32_t) slot)
        return false;
    {
        const std::lock_guard lock (slotMutex);
        if (heldAnswer.held && heldAnswer.slot == (uint32_t) slot)
            return false;
    }

    log ("removePeerLane slot " + juce::String (slot) + ": releasing a kept lane at the user's request");
    host.discardSlotCache (slot);
    host.rememberSession();

    // The primary slot cannot be released, so it is emptied in place and its store loaded afresh;
    // another slot is released and its disk store destroyed afterwards.
    if (slot == host.primarySlot())
    {
        teardownSlot (slot, false);
        setMixersEnabled (host.peerSlots(), slot, false);
        resetSlotState (slot);
        host.loadPeerSlotStore (slot);
    }
    else
    {
        teardownSlot (slot, true);
        host.destroySlotDiskStore (slot);
    }
    return true;
}

//==============================================================================
void ConnectivityService::pruneAttemptsLocked()
{
    const auto now = nowMs();
    dialAttempts.erase (std::remove_if (dialAttempts.begin(), dialAttempts.end(),
                                        [now] (const DialAttempt& attempt) {
                                            return attempt.createdMs <= 0 || now - attempt.createdMs > dialAttemptLifetimeMs;
                                        }),
                        dialAttempts.end());
}

// The caller must hold slotMutex. Slot 0 marks an attempt that has no slot yet, so asking about it
// gives false.
bool ConnectivityService::hasAttemptForSlotLocked (int32_t slot) const
{
    return slot != 0 && std::any_of (dialAttempts.begin(), dialAttempts.end(),
                                     [slot] (const DialAttempt& attempt) { return attempt.slot == slot; });
}

// Remembers a dial so that a second one to the same peer can be recognised. The slot may be 0 and
// be filled in later through setAttemptSlot. The returned id is the handle for changing,
// cancelling or removing it.
uint64_t ConnectivityService::recordAttempt (const std::array<uint8_t, 16>& peerId, const juce::String& dialHost, int32_t port,
                                             int32_t slot)
{
    const std::lock_guard lock (slotMutex);
    pruneAttemptsLocked();
    DialAttempt attempt;
    attempt.id = nextDialAttemptId.fetch_add (1) + 1;
    attempt.peerInstanceId = peerId;
    attempt.host = dialHost;
    attempt.port = port;
    attempt.slot = slot;
    attempt.createdMs = nowMs();
    dialAttempts.push_back (attempt);
    return attempt.id;
}

// Does nothing if the attempt has expired or been removed, since pruning runs first.
void ConnectivityService::setAttemptSlot (uint64_t id, int32_t slot)
{
    const std::lock_guard lock (slotMutex);
    pruneAttemptsLocked();
    for (auto& attempt : dialAttempts)
        if (attempt.id == id)
            attempt.slot = slot;
}

void ConnectivityService::removeAttempt (uint64_t id)
{
    const std::lock_guard lock (slotMutex);
    pruneAttemptsLocked();
    dialAttempts.erase (std::remove_if (dialAttempts.begin(), dialAttempts.end(),
                                        [id] (const DialAttempt& attempt) { return attempt.id == id; }),
                        dialAttempts.end());
}

// Passing 0 would drop all attempts that have not been given a slot yet.
void ConnectivityService::removeAttemptsForSlot (int32_t slot)
{
    const std::lock_guard lock (slotMutex);
    pruneAttemptsLocked();
    dialAttempts.erase (std::remove_if (dialAttempts.begin(), dialAttempts.end(),
                                        [slot] (const DialAttempt& attempt) { return attempt.slot == slot; }),
                        dialAttempts.end());
}

// An attempt that has expired, been removed or has id 0 reads as not cancelled, so false does not
// prove that it still exists.
bool ConnectivityService::isAttemptCancelled (uint64_t id)
{
    const std::lock_guard lock (slotMutex);
    pruneAttemptsLocked();
    for (const auto& attempt : dialAttempts)
        if (id != 0 && attempt.id == id)
            return attempt.cancelled;
    return false;
}

void ConnectivityService::clearRecentAttempts()
{
    const std::lock_guard lock (slotMutex);
    dialAttempts.clear();
}

bool ConnectivityService::hasRecentAttempt (int32_t slot)
{
    const std::lock_guard lock (slotMutex);
    pruneAttemptsLocked();
    return hasAttemptForSlotLocked (slot);
}

// Gathers the facts about each slot and leaves the decision on whether to dial to
// classifyLanPeerSlots. Nothing is reserved: the caller has to record its attempt itself.
engine::LanSlotVerdict ConnectivityService::lanDialVerdict (const std::array<uint8_t, 16>& peerId, const juce::String& dialHost,
                                                            int32_t port)
{
    const bool hasInstanceId = std::any_of (peerId.begin(), peerId.end(), [] (uint8_t b) { return b != 0; });
    std::array<engine::LanSlotFacts, slotCount> facts {};
    bool samePendingDial = false;

    auto& table = host.peerSlots();
    std::array<bool, slotCount> occupied {};
    for (int32_t slot = 1; slot <= slotCount; ++slot)
        occupied[indexOf (slot)] = table.get (slot) != nullptr; // the table's lock is taken alone

    const std::lock_guard lock (slotMutex);
    pruneAttemptsLocked();
    for (int32_t slot = 1; slot <= slotCount; ++slot)
    {
        const auto i = indexOf (slot);
        auto& fact = facts[i];
        fact.occupied = occupied[i];
        fact.connected = host.transportSnapshot().slotEntry (slot)->isLive();
        fact.transportUp = transport (slot) != nullptr && ! deadLink[i].load();
        fact.pendingDial = hasAttemptForSlotLocked (slot);
        const auto& known = peerInstanceIds[i];
        // A slot without a known id never matches, even when the peer's id is all zeros too;
        // otherwise two unknown peers would look like the same one.
        fact.sameInstance = std::any_of (known.begin(), known.end(), [] (uint8_t b) { return b != 0; }) && known == peerId;
    }
    // Compares host and port, not the instance id, so a repeated dial to one address is caught
    // even if the peer's id is unknown.
    for (const auto& attempt : dialAttempts)
        samePendingDial = samePendingDial || (attempt.host == dialHost && attempt.port == port);

    return engine::classifyLanPeerSlots (facts, samePendingDial, hasInstanceId);
}

// Copies the known ids under the lock and hands them over after releasing it, so discovery code
// does not run with slotMutex held. Call it after changing peerInstanceIds, or discovery keeps
// working with the old set. A peer known in two slots appears once.
void ConnectivityService::publishPairedLanPeers()
{
    std::set<engine::LanInstanceId> ids;
    {
        const std::lock_guard lock (slotMutex);
        for (const auto& id : peerInstanceIds)
            if (! engine::isAllZero (id))
                ids.insert (id);
    }
    lan.setPairedPeers (std::move (ids));
}
} // namespace gantrook::rewrite
