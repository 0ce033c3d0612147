/*
 * Carries a LAN pair request from an incoming signalling connection to a seated peer link, or to
 * its end. An entry waits in pendingLan with its own reader thread, is taken out when the user
 * answers, and joins seatedLan once a slot has a transport; in between it is in neither list.
 * lanMutex guards both lists and the seat, name and queue that the reader and the message thread
 * share. A reader cannot join itself, so it posts endLanSession, and closeLanSession must run with
 * lanMutex released, because the reader it joins may be waiting for that lock.
 */
#include "ConnectivityService.h"

#include "PeerLaneNames.h"
#include "SignalBlob.h"

#include <base/DiagnosticsLog.h>

#include <algorithm>
#include <set>

namespace gantrook::rewrite
{
namespace
{
using engine::PendingLanSession;
using engine::SignalMessage;

const engine::SignalMessage declineFrame { SignalMessage::decline, {}, {} };
} // namespace

// New values count for deadlines computed from now on; a deadline already stored in an entry is
// not moved.
void ConnectivityService::setLanTimeouts (int64_t consentMs, int64_t linkMs)
{
    consentTimeoutMs = consentMs;
    linkTimeoutMs = linkMs;
}

// Reader threads pass posted = true so that the host is called from the message queue; code
// already on the message thread passes false and the host hears at once. The queued call holds its
// own copy of the name.
void ConnectivityService::tellLan (engine::LanOutcome outcome, const juce::String& name, bool posted)
{
    if (posted)
        post ([this, outcome, name] { host.notifyLanOutcome (outcome, name); });
    else
        host.notifyLanOutcome (outcome, name);
}

bool ConnectivityService::isLanSlotConnected (int32_t slot) const
{
    const auto* entry = isSlotNumber (slot) ? host.transportSnapshot().slotEntry (slot) : nullptr;
    return entry != nullptr && entry->isLive();
}

//==============================================================================
void ConnectivityService::acceptLanSession (std::shared_ptr<engine::SignalSession> session)
{
    if (shuttingDown.load() || session == nullptr)
        return;

    // The entry is on the heap and its unique_ptr is only moved between lists, so the raw pointer
    // kept by the message handler and the reader stays valid for as long as the entry lives.
    auto entry = std::make_unique<PendingLanSession> (session);
    entry->peerAddress = session->remoteAddress();
    // Adding 1 to the old counter value keeps a fresh counter from handing out 0, which
    // takePendingLanSession and the prompt code treat as "no request".
    entry->requestId = lanRequestCounter.fetch_add (1) + 1;
    entry->deadlineMs = nowMs() + consentTimeoutMs.load();
    auto* accepted = entry.get();
    session->setMessageHandler ([this, accepted] (const SignalMessage& message) { handleRequestMessage (*accepted, message); });

    // A neighbour may crowd out only its own requests: one over its share ends its own oldest,
    // and when every place is taken by others, the new connection is the one refused. Nobody
    // answered an ended request, so its sender is not told "declined": its connection just ends.
    LanEntry evicted;
    bool refused = false;
    {
        const std::lock_guard lock (lanMutex);
        // Claimed entries are on their way out and do not count towards an address's share.
        const auto sameSource = [accepted] (const LanEntry& e) { return ! e->claimed.load() && e->peerAddress == accepted->peerAddress; };
        const auto fromSource = (size_t) std::count_if (pendingLan.begin(), pendingLan.end(), sameSource);
        auto victim = pendingLan.end();
        // With a share of 2, a third request from one address ends that address's first, since
        // push_back keeps the list in order of arrival. If the list is full but the address is
        // under its share, a claimed entry still awaiting removal gives up its place; without one,
        // the newcomer is refused.
        if (fromSource >= maxPendingLanRequestsPerSource)
            victim = std::find_if (pendingLan.begin(), pendingLan.end(), sameSource);
        else if (pendingLan.size() >= maxPendingLanRequests)
            victim = std::find_if (pendingLan.begin(), pendingLan.end(), [] (const LanEntry& e) { return e->claimed.load(); });
        refused = victim == pendingLan.end() && pendingLan.size() >= maxPendingLanRequests;

        if (victim != pendingLan.end())
        {
            evicted = std::move (*victim);
            pendingLan.erase (victim);
        }
        if (! refused)
        {
            pendingLan.push_back (std::move (entry));
            // The entry is listed before its reader starts, and both happen under the lock, so a
            // reader that ends at once still leaves an entry that endLanSession can find.
            startLanReader (*accepted);
        }
    }

    if (refused)
    {
        log ("LAN pair request from " + session->remoteAddress() + " refused: " + juce::String ((int) maxPendingLanRequests)
             + " requests from other addresses are waiting");
        session->close();
        return;
    }
    if (evicted != nullptr)
    {
        closeLanSession (*evicted); // its reader is joined: the name is read alone
        log ("LAN pair request from '" + evicted->peerName + "' at " + evicted->peerAddress
             + " ended unanswered: a newer request came from the same address");
        // Runs after the join, so it cannot race with the reader over the claim: if the reader
        // already withdrew the prompt, the claim fails here and the host is not told twice.
        closeLanPairPromptIfRaised (*evicted);
    }
}

// Runs for messages that arrive on the entry's connection. Offers and candidates may come before
// the user has answered, so they are queued while the slot is 0 and posted to the seated slot
// afterwards; other kinds, apart from hello, are ignored.
void ConnectivityService::handleRequestMessage (PendingLanSession& entry, const SignalMessage& message)
{
    if (message.kind == SignalMessage::hello)
    {
        takeLanHello (entry, message.text);
        return;
    }
    if (message.kind != SignalMessage::offer && message.kind != SignalMessage::candidate)
        return;

    {
        const std::lock_guard lock (lanMutex);
        if (entry.slot == 0)
        {
            // The bound keeps an unanswered peer from growing the queue without limit; messages
            // beyond it are dropped.
            if (entry.queued.size() < maxQueuedLanMessages)
                entry.queued.push_back (message);
            return;
        }
    }
    postLanSignal (entry, message);
}

void ConnectivityService::takeLanHello (PendingLanSession& entry, const juce::String& text)
{
    // One request per connection: a second hello must not rename a request the user is reading.
    if (entry.promptRaised.load())
        return;

    const auto name = engine::keptLanName (text);
    uint64_t replacedId = 0;
    juce::String replacedName;
    std::shared_ptr<engine::SignalSession> replaced;
    {
        const std::lock_guard lock (lanMutex);
        entry.peerName = name;
        for (auto& other : pendingLan)
        {
            // A repeat is recognised by the same non-empty address together with the same kept
            // name. Two neighbours with equal names at different addresses therefore do not
            // replace each other.
            if (other.get() == &entry || other->claimed.load() || entry.peerAddress.isEmpty()
                || other->peerAddress != entry.peerAddress || other->peerName != name)
                continue;
            // The older request's prompt is withdrawn only if this claim succeeds. If it was never
            // shown, replacedId stays 0 and just the connection is closed.
            if (other->promptRaised.load() && other->claim())
            {
                replacedId = other->requestId;
                replacedName = other->peerName;
            }
            // Holding the shared session keeps it alive for the close below, which runs after the
            // lock is released. The older entry itself stays listed until its reader notices the
            // end and posts endLanSession.
            replaced = other->session;
            break;
        }
    }
    if (replaced != nullptr)
        replaced->close();
    if (replacedId != 0)
        notifyLanPairRequestClosed (replacedId, replacedName);

    log ("LAN pair request from '" + name + "' (consent pending)");
    // Set before the post, so that from here on a timeout or disconnect knows there is a prompt to
    // withdraw, and a second hello is turned away.
    entry.promptRaised = true;
    post ([this, id = entry.requestId, name, address = entry.peerAddress] { host.notifyLanPairRequest (id, name, address); });
}

// Copies slot and epoch together under the lock, so the queued call carries the exact seat the
// message was meant for.
void ConnectivityService::postLanSignal (const PendingLanSession& entry, const SignalMessage& message)
{
    int32_t slot = 0;
    uint64_t epoch = 0;
    {
        const std::lock_guard lock (lanMutex);
        slot = entry.slot;
        epoch = entry.slotEpoch;
    }
    post ([this, slot, epoch, message] { applyLanSignal (slot, epoch, message); });
}

// A queued message may outlive its seat. If it was posted for slot 3 at epoch 7 and the slot's
// epoch is 8 when it runs, it is dropped instead of reaching the next peer's link. Descriptions
// and candidates that fail their acceptance check are dropped silently.
void ConnectivityService::applyLanSignal (int32_t slot, uint64_t epoch, const SignalMessage& message)
{
    auto* link = transport (slot);
    if (link == nullptr || epochs[indexOf (slot)].load() != epoch)
        return;

    switch (message.kind)
    {
        case SignalMessage::offer:
        case SignalMessage::answer:
            if (isAcceptableInboundSdp (message.text))
                link->setRemoteDescription (message.text.toStdString(), message.kind == SignalMessage::offer ? "offer" : "answer");
            break;
        case SignalMessage::candidate:
            if (isAcceptableInboundCandidate (message.text))
                link->addRemoteCandidate (message.text.toStdString(), message.shortField.toStdString());
            break;
        default:
            break;
    }
}

//==============================================================================
std::unique_ptr<PendingLanSession> ConnectivityService::takePendingLanSession (uint64_t requestId, uint8_t decision)
{
    if (requestId == 0)
        return {};

    // Find, claim, decision and removal form one step under the lock, so an answer and a timeout
    // cannot both win the request. The reader keeps running after the entry leaves the list; the
    // caller owns the entry and must seat it or close its session.
    const std::lock_guard lock (lanMutex);
    const auto found = std::find_if (pendingLan.begin(), pendingLan.end(),
                                     [requestId] (const LanEntry& e) { return e->requestId == requestId; });
    if (found == pendingLan.end() || ! (*found)->claim())
        return {};
    (*found)->decision = decision;
    auto taken = std::move (*found);
    pendingLan.erase (found);
    return taken;
}

// Lists requests still open to an answer: the prompt has been raised and nobody has claimed the
// entry.
std::vector<engine::LanPairRequest> ConnectivityService::openLanPairRequests() const
{
    std::vector<engine::LanPairRequest> open;
    const std::lock_guard lock (lanMutex);
    for (const auto& entry : pendingLan)
        if (entry->promptRaised.load() && ! entry->claimed.load())
            open.push_back ({ entry->requestId, entry->peerName, entry->peerAddress });
    return open;
}

// An accepted entry still waiting for its ICE configuration is in neither list and is not counted.
size_t ConnectivityService::lanSessionCount() const
{
    const std::lock_guard lock (lanMutex);
    return pendingLan.size() + seatedLan.size();
}

// True means the request was still open and has been taken, not that a link exists; the outcome
// follows once the ICE configuration arrives or the wait is abandoned.
bool ConnectivityService::acceptLanInvite (uint64_t requestId, int32_t laneHint)
{
    auto entry = takePendingLanSession (requestId, 1);
    if (entry == nullptr)
        return false;

    host.openCaptureGate ("accepting a LAN invite");
    // The wait may be abandoned; whichever of the two runs takes the entry.
    auto held = std::make_shared<LanEntry> (std::move (entry));
    // The list holds weak references, so it never prolongs an entry's life; those whose callbacks
    // are gone are swept out at each acceptance.
    acceptedAwaitingIce.erase (std::remove_if (acceptedAwaitingIce.begin(), acceptedAwaitingIce.end(),
                                               [] (const auto& waiting) { return waiting.expired(); }),
                               acceptedAwaitingIce.end());
    acceptedAwaitingIce.push_back (held);
    withIceConfig ([this, held, laneHint] (engine::IceConfig config) { onLanPairAccepted (std::move (*held), std::move (config), laneHint); },
                   [this, held] {
                       if (*held == nullptr)
                           return;
                       auto& abandoned = **held;
                       closeLanSession (abandoned);
                       // The entry was claimed when it was accepted, so closeLanPairPromptIfRaised
                       // would do nothing here; the notice is sent directly.
                       if (abandoned.promptRaised.load())
                           notifyLanPairRequestClosed (abandoned.requestId, abandoned.peerName);
                       held->reset();
                   });
    return true;
}

bool ConnectivityService::declineLanInvite (uint64_t requestId)
{
    auto entry = takePendingLanSession (requestId, 0);
    if (entry == nullptr)
        return false;
    // The refusal has to go out before the session is closed, or the requester would just see the
    // connection end.
    entry->session->send (declineFrame);
    closeLanSession (*entry);
    return true;
}

// Turns an accepted request into a seated link. A null entry means closeInboundLanRequests emptied
// the holder during the wait. Each failure after that closes the session, and once a slot has been
// allocated it is torn down as well.
void ConnectivityService::onLanPairAccepted (LanEntry entry, engine::IceConfig config, int32_t laneHint)
{
    if (entry == nullptr)
        return;
    if (shuttingDown.load())
    {
        closeLanSession (*entry);
        return;
    }

    juce::String name;
    {
        const std::lock_guard lock (lanMutex);
        name = entry->peerName;
    }
    // The requester left while the link was being prepared: nothing to pair with.
    if (entry->readerEnded.load())
    {
        closeLanSession (*entry);
        tellLan (engine::LanOutcome::peerUnreachable, name, false);
        return;
    }

    int32_t slot = 0;
    if (laneHint != 0)
    {
        std::vector<NamedLane> lanes;
        for (const auto& lane : listPeerLanes())
            lanes.push_back ({ lane.slot, lane.name });
        // The hinted lane is reused only if the requester's name leads to that same lane. With a
        // hint of 2 and a name that resolves to slot 4, the hint is ignored and any slot may be
        // given, so a peer cannot land in another peer's lane.
        const bool sameLane = (int32_t) uniqueSlotForPeerName (lanes, name) == laneHint;
        slot = sameLane ? allocateSlot (laneHint, 1) : allocateSlot (0, 0);
    }
    else
    {
        slot = allocateSlot (0, 0);
    }
    if (slot == 0)
    {
        closeLanSession (*entry);
        return;
    }

    log ("LAN pair accepted: '" + name + "' -> slot " + juce::String (slot));
    engine::LinkTransport* link = nullptr;
    try
    {
        // The accepting side is the answerer, as the requester sends the offer. An exception is
        // turned into a null link so that both kinds of failure share the cleanup below.
        link = bringUpLanSlotTransport (slot, false, entry->session, std::move (config));
    }
    catch (...)
    {
        link = nullptr;
    }
    if (link == nullptr)
    {
        teardownSlot (slot, ! slotHasLane (slot));
        closeLanSession (*entry);
        tellLan (engine::LanOutcome::connectRefused, name, false);
        return;
    }

    std::vector<SignalMessage> queued;
    const auto epoch = epochs[indexOf (slot)].load();
    {
        // Seat and queue change hands in one locked step: a message handled earlier is in the
        // queue, a later one sees the slot and is posted. None falls between the two, and none is
        // applied twice.
        const std::lock_guard lock (lanMutex);
        // The time left for consent no longer matters; the link gets its own full allowance from
        // this moment.
        entry->deadlineMs = nowMs() + linkTimeoutMs.load();
        entry->slot = slot;
        entry->slotEpoch = epoch;
        queued.swap (entry->queued);
    }
    // Applied directly, not posted, so the offer and the early candidates keep their order and
    // come ahead of messages posted after the seat was set.
    for (const auto& message : queued)
        applyLanSignal (slot, epoch, message);

    // Pointer and id are read before the move below leaves entry empty.
    auto* seated = entry.get();
    const auto requestId = entry->requestId;
    bool readerGone = false;
    {
        const std::lock_guard lock (lanMutex);
        seatedLan.push_back (std::move (entry));
        readerGone = seated->readerEnded.load();
    }
    // A reader that ended while the entry was in no list found nothing to clean up, and, as the
    // entry had no seat yet, told nobody that the requester had gone.
    if (readerGone)
    {
        // The exchange lets whichever thread gets here first report the failure, so the user hears
        // of it once.
        if (! seated->failureNotified.exchange (true))
            tellLan (engine::LanOutcome::peerUnreachable, name, false);
        post ([this, seated, requestId] { endLanSession (seated, requestId); });
    }
}

// Builds the slot's transport and wires its output to the signalling session. Returns null if the
// slot number, the factory or the session is unusable, or if the factory yields nothing. The
// callbacks share ownership of the session, so it outlives the entry if the transport does.
engine::LinkTransport* ConnectivityService::bringUpLanSlotTransport (int32_t slot, bool offerer,
                                                                     std::shared_ptr<engine::SignalSession> session,
                                                                     engine::IceConfig config)
{
    if (! isSlotNumber (slot) || makeTransport == nullptr || session == nullptr)
        return nullptr;

    auto created = makeTransport (offerer ? engine::LinkTransport::offerer : engine::LinkTransport::answerer, std::move (config));
    if (created == nullptr)
        return nullptr;

    // Frames a peer no longer reads are dropped with the session: the reader notices the end.
    created->onDescription = [session] (std::string sdp, std::string type) {
        session->send ({ type == "offer" ? SignalMessage::offer : SignalMessage::answer, juce::String::fromUTF8 (sdp.c_str()), {} });
    };
    created->onCandidate = [session] (std::string candidate, std::string mid) {
        // The candidate travels as text and its mid as shortField, the same fields applyLanSignal
        // reads on arrival.
        session->send ({ SignalMessage::candidate, juce::String::fromUTF8 (candidate.c_str()), juce::String::fromUTF8 (mid.c_str()) });
    };

    auto* link = installSlotTransport (slot, std::move (created), pairedViaLan);
    log ("bringUpLanSlotTransport slot " + juce::String (slot) + " (isOfferer=" + (offerer ? "1" : "0") + ", pairedVia=Lan)");
    return link;
}

//==============================================================================
void ConnectivityService::startLanReader (PendingLanSession& entry)
{
    // The thread refers to the entry without owning it, so closeLanSession must join it before the
    // entry is destroyed; destroying a joinable std::thread ends the process.
    entry.reader = std::thread ([this, &entry] { runLanReader (entry); });
}

std::pair<int32_t, juce::String> ConnectivityService::lanSeatOf (const engine::PendingLanSession& entry) const
{
    const std::lock_guard lock (lanMutex);
    return { entry.slot, entry.peerName };
}

// Called after each pump that found the connection open; false ends the reader. A deadline of 0
// means none. With the clock at 5000 and an allowance of 60000 the deadline is 65000: at 64999
// reading goes on, at 65000 the time is up.
bool ConnectivityService::lanDeadlineAllowsMore (PendingLanSession& entry)
{
    const auto deadline = entry.deadlineMs.load();
    if (deadline == 0 || nowMs() < deadline)
        return true;

    const auto [slot, name] = lanSeatOf (entry);
    if (slot != 0 && isLanSlotConnected (slot))
    {
        // The link came up in time, so the deadline is lifted for good and later passes return
        // early.
        entry.deadlineMs = 0;
        return true;
    }

    log ("startLanReader deadline TIMEOUT slot " + juce::String (slot) + " peer '" + name
         + "' (silent ICE failure / NAT hairpin / unanswered consent; LAN reader thread)");
    if (entry.initiator || slot != 0)
    {
        if (! entry.failureNotified.exchange (true))
            tellLan (engine::LanOutcome::peerUnreachable, name, true);
        return false;
    }

    // This takes lanMutex, under which an answer claims the entry and stores its decision. For a
    // raised prompt, either the timeout claims first and a later answer finds nothing, or the
    // decision is already visible to the check below.
    closeLanPairPromptIfRaised (entry);
    if (entry.decision.load() == 1)
    {
        // Accepted, and waiting for its ICE configuration: the acceptance sets a new deadline.
        auto seen = deadline;
        // Clears the deadline only if it is still the expired one. If onLanPairAccepted has just
        // stored the link deadline, the exchange fails and that value stands.
        entry.deadlineMs.compare_exchange_strong (seen, 0);
        return true;
    }
    return false;
}

// Pumps the session until a stop, the peer's end, a timeout or an exception. Nothing may escape,
// since an exception leaving a thread function terminates the process.
void ConnectivityService::runLanReader (PendingLanSession& entry)
{
    try
    {
        while (! entry.stopRequested.load())
        {
            if (entry.session->pumpOnce())
            {
                if (lanDeadlineAllowsMore (entry))
                    continue;
                break;
            }

            const auto [slot, name] = lanSeatOf (entry);
            log ("startLanReader: pumpOnce(50) false -> reader exit (graceful peer close OR SignalFramer framing failure: "
                 "oversize/malformed frame); peer='" + name + "' slotId=" + juce::String (slot)
                 + " initiator=" + (entry.initiator ? "1" : "0"));
            break;
        }
    }
    catch (const std::exception& e)
    {
        log ("startLanReader: caught exception in reader thread - " + juce::String (e.what()) + " (suppressed to avoid std::terminate)");
    }
    catch (...)
    {
        log ("startLanReader: caught unknown exception in reader thread (suppressed to avoid std::terminate)");
    }

    // Set before anything is posted: onLanPairAccepted checks it to catch a reader that ended
    // while the entry was in no list.
    entry.readerEnded = true;
    // A requested stop comes from closeLanSession, whose caller does the cleanup, so nothing is
    // reported or posted.
    if (entry.stopRequested.load())
        return;

    const auto [slot, name] = lanSeatOf (entry);
    if (slot != 0 && isLanSlotConnected (slot) && ! isSeatCancelled (slot))
        return; // the link stands; the entry stays seated

    // An unseated incoming request has no dial to report as failed; only its prompt, if shown, has
    // to go.
    if (! entry.initiator && slot == 0)
        closeLanPairPromptIfRaised (entry);
    else if (! entry.failureNotified.exchange (true))
        tellLan (engine::LanOutcome::peerUnreachable, name, true);

    post ([this, ended = &entry, requestId = entry.requestId] { endLanSession (ended, requestId); });
}

// The flag is set before the close so that the reader takes the end as intended and stays quiet.
// The id check avoids a thread joining itself.
void ConnectivityService::closeLanSession (PendingLanSession& entry)
{
    entry.stopRequested = true;
    entry.session->close(); // a waiting pump returns within its 50 ms
    if (entry.reader.joinable() && entry.reader.get_id() != std::this_thread::get_id())
        entry.reader.join();
}

void ConnectivityService::closeLanPairPromptIfRaised (PendingLanSession& entry)
{
    uint64_t requestId = 0;
    juce::String name;
    {
        const std::lock_guard lock (lanMutex);
        if (entry.promptRaised.load() && entry.claim())
        {
            requestId = entry.requestId;
            name = entry.peerName;
        }
    }
    if (requestId != 0)
        notifyLanPairRequestClosed (requestId, name);
}

void ConnectivityService::notifyLanPairRequestClosed (uint64_t requestId, const juce::String& name)
{
    post ([this, requestId, name] { host.notifyLanPairRequestClosed (requestId, name); });
}

// Runs through post after a reader has ended. The pointer is only compared, never followed, until
// it is found in a list; the id is compared too, because a new entry may occupy a freed one's
// address.
void ConnectivityService::endLanSession (const PendingLanSession* ended, uint64_t requestId)
{
    if (shuttingDown.load())
        return;

    LanEntry entry;
    {
        const std::lock_guard lock (lanMutex);
        for (auto* list : { &pendingLan, &seatedLan })
        {
            const auto found = std::find_if (list->begin(), list->end(), [ended, requestId] (const LanEntry& e) {
                return e.get() == ended && e->requestId == requestId;
            });
            if (found == list->end())
                continue;
            entry = std::move (*found);
            list->erase (found);
            break;
        }
    }
    if (entry == nullptr)
        return; // someone else dealt with it

    const auto slot = entry->slot; // set on the message thread only
    if (slot != 0 && isLanSlotConnected (slot) && ! isSeatCancelled (slot))
    {
        // The link came up between the reader's end and this call, so the entry goes back to its
        // seat.
        const std::lock_guard lock (lanMutex);
        seatedLan.push_back (std::move (entry));
        return;
    }

    // Read before the teardown, which may release the slot and its endpoint.
    const bool retried = retryLanDialThroughRelay (*entry, slot);
    if (slot != 0)
    {
        // Abandoned is one of the states from which finishRelayDial can start the negotiation
        // again.
        markAbandoned (slot);
        teardownSlot (slot, ! slotHasLane (slot));
    }
    closeLanSession (*entry);
    // A relay retry goes on under the same attempt id, so the record must stay. When the retry
    // fails too, retryLanDialThroughRelay returns false and the attempt is removed here.
    if (entry->attemptId != 0 && ! retried)
        removeAttempt (entry->attemptId);
}

void ConnectivityService::closeAllLanSessions()
{
    std::vector<LanEntry> closing;
    {
        // Entries are moved out under the lock and closed after it, since joining a reader that
        // waits for lanMutex would never finish.
        const std::lock_guard lock (lanMutex);
        for (auto* list : { &pendingLan, &seatedLan })
        {
            for (auto& entry : *list)
                closing.push_back (std::move (entry));
            list->clear();
        }
    }
    for (auto& entry : closing)
        closeLanSession (*entry);
}

// Ends incoming requests at each stage: accepted but waiting for ICE, pending, and seated without
// a live link. Live links and seated outgoing dials are left alone.
void ConnectivityService::closeInboundLanRequests()
{
    for (auto& waiting : std::exchange (acceptedAwaitingIce, {}))
        if (const auto held = waiting.lock(); held != nullptr && *held != nullptr)
        {
            log ("LAN pair request from '" + (*held)->peerName + "' closed: LAN discovery was switched off");
            // Emptying the holder tells both callbacks of the pending ICE wait that there is
            // nothing left to take.
            closeLanSession (**held);
            held->reset();
        }

    // Link states are gathered before lanMutex is taken, so the host is not called while the lock
    // is held.
    std::set<int32_t> openSlots;
    for (int32_t slot = 1; slot <= slotCount; ++slot)
        if (isLanSlotConnected (slot))
            openSlots.insert (slot);

    std::vector<LanEntry> closing;
    {
        const std::lock_guard lock (lanMutex);
        closing = std::exchange (pendingLan, {});
        for (auto it = seatedLan.begin(); it != seatedLan.end();)
        {
            if (! (*it)->initiator && openSlots.count ((*it)->slot) == 0)
            {
                closing.push_back (std::move (*it));
                it = seatedLan.erase (it);
            }
            else
                ++it;
        }
    }
    for (auto& entry : closing)
    {
        closeLanSession (*entry);
        closeLanPairPromptIfRaised (*entry);
        log ("LAN pair request from '" + entry->peerName + "' closed: LAN discovery was switched off");
        if (const auto slot = entry->slot; slot != 0)
        {
            markAbandoned (slot);
            teardownSlot (slot, ! slotHasLane (slot));
        }
    }
}
} // namespace gantrook::rewrite
