// Pairing by a three-word code through the pairing service: the host parks its offer and polls
// for the answer, the joiner redeems the code and posts its answer back. Every exchange runs on
// the broker pool and comes back to the message thread as a continuation that first checks it
// still belongs to the current attempt.
#include "ConnectivityService.h"

#include "BrokerExchangeJob.h"
#include "PairingCodeRedaction.h"
#include "SignalBlob.h"

#include <base/DiagnosticsLog.h>
#include <base/JobPool.h>
#include <engine/web/HttpTransport.h>

#include <stdexcept>
#include <utility>

namespace gantrook::rewrite
{
namespace
{
constexpr int brokerPoolThreads = 2;
constexpr int brokerStopWaitMs = 1000;
constexpr int abandonedRelayWaitMs = 200;

int64_t wallClockMs()
{
    return juce::Time::currentTimeMillis();
}

juce::String flag (bool on)
{
    return on ? "1" : "0";
}
} // namespace

//==============================================================================
juce::String ConnectivityService::currentBrokerBase() const
{
    // The string is copied out while slotMutex is held, so callers keep a stable address for a
    // whole exchange and never hold the lock across a request.
    const std::lock_guard lock (slotMutex);
    return brokerBase;
}

// Builds the stop flag, the transport and the pool together, and does nothing while a pool exists.
// stopBrokerPool leaves its flag raised, so a later pool needs this fresh one; reusing the old
// flag would make the new transport report a stop from the start.
void ConnectivityService::ensureBrokerPool()
{
    if (brokerPool != nullptr)
        return;

    brokerStopping = std::make_shared<std::atomic<bool>> (false);
    // The callable holds its own shared reference to the flag. A transport copy still in use by a
    // running job therefore keeps reading the flag it was built with, even once brokerStopping
    // points to another.
    brokerTransport = engine::makeHttpTransport ([stopping = brokerStopping] { return stopping->load(); });
    brokerPool = makeJobPool (brokerPoolThreads);
}

// The job keeps its own copies of the work and the transport, so clearing brokerTransport later
// does not affect a job already queued. Work passed in runs on a pool thread and has to post its
// results back rather than touch pairing state there.
void ConnectivityService::queueBrokerExchange (std::function<void (const engine::BrokerSleep&, const engine::HttpTransport&)> work)
{
    ensureBrokerPool();
    auto* job = new BrokerExchangeJob();
    job->setWorkItem ([work = std::move (work), transport = brokerTransport] (const engine::BrokerSleep& sleep) {
        work (sleep, transport);
    });
    // Passing true gives the pool ownership of the job, which deletes it once it is finished or
    // removed; the raw pointer must not be used after this call.
    brokerPool->addJob (job, true);
}

// The zero timeout means this does not wait for running exchanges, and the pool stays usable for
// the next attempt. A running exchange can still post a result afterwards, which is why
// abandonPairingAttempt raises the generation before calling this.
void ConnectivityService::stopBrokerExchanges()
{
    // Queued exchanges go at once; running ones see their sleep cut short and end as aborted.
    if (brokerPool != nullptr)
        brokerPool->removeAllJobs (true, 0);
}

void ConnectivityService::stopBrokerPool()
{
    if (brokerPool == nullptr)
        return;

    // The flag is raised before the wait begins, so a request in progress can see the stop through
    // the transport's callable. Waiting first could mean sitting out the full length of that
    // request.
    brokerStopping->store (true);
    // The pool's own destructor would stop a thread by force after a short wait; an exchange
    // is waited for however long it takes to notice the stop.
    bool logged = false;
    // removeAllJobs returns false when its 1000 ms run out with a job still running, and the loop
    // then waits again. std::exchange yields the former value, so a wait of 3.5 seconds logs one
    // message after the first second and stays quiet for the rest.
    while (! brokerPool->removeAllJobs (true, brokerStopWaitMs))
        if (! std::exchange (logged, true))
            logDiagnostic ("SHUTDOWN: worker 'Pool' still finishing a pairing exchange - waiting for it");
    brokerPool.reset();
    brokerTransport = {};
}

void ConnectivityService::endCodePairing()
{
    stopBrokerPool();
    // The pool has been drained by now, so no exchange is still running when the invite's flags
    // are cleared. An unspent code is marked withdrawn so that brokerHostPublish will not show it
    // again.
    inviteLatch.store (false);
    publishInFlight = false;
    if (mintedCode.isNotEmpty() && ! mintedCodeSpent)
        mintedCodeWithdrawn = true;
}

// Moves a slot to abandoned only from started or negotiating. The compare-exchange covers a change
// between the load and the store: if the slot went from negotiating to another state in that gap,
// the newer state stays.
void ConnectivityService::markAbandoned (int32_t slot)
{
    if (! isSlotNumber (slot))
        return;
    auto state = negotiation[indexOf (slot)].load();
    if (state == started || state == negotiating)
        negotiation[indexOf (slot)].compare_exchange_strong (state, abandoned);
}

// The attempt is given up before the host hears of the error, so a host that reacts at once to the
// notification does so after the slot has been dealt with.
void ConnectivityService::failPairing (int32_t slot, engine::BrokerError error)
{
    abandonSlotAttempt (slot);
    host.notifyPairingError (error);
}

void ConnectivityService::abandonPairingAttempt()
{
    // Raising the generation comes first because it is what disowns the work in flight. If the
    // number goes from 4 to 5, a continuation queued with 4 fails its comparison and returns
    // without touching the latch, the code or the slot of whatever starts next.
    pairingGeneration.fetch_add (1);
    stopBrokerExchanges();
    if (mintedCode.isNotEmpty() && ! mintedCodeSpent)
        mintedCodeWithdrawn = true;
    inviteLatch.store (false);
    publishInFlight = false;
    cancelParkedAttempts();
    if (relayPool != nullptr)
        relayPool->removeAllJobs (true, abandonedRelayWaitMs);

    // finishBrokerHostExchange zeroes pairingSlot before it holds an answer, so a slot awaiting
    // approval can be found only through heldAnswer. The answer is swapped out under the lock and
    // its slot handled after the lock is released.
    HeldAnswer dropped;
    {
        const std::lock_guard lock (slotMutex);
        dropped = std::exchange (heldAnswer, {});
    }
    // A slot that already has both a lane and a named peer is left alone; dropping the pending
    // answer must not take down that peer.
    if (dropped.held && ! (slotHasLane ((int32_t) dropped.slot) && peerName ((int32_t) dropped.slot).isNotEmpty()))
        abandonSlotAttempt ((int32_t) dropped.slot);

    if (const auto slot = (int32_t) pairingSlot.load(); isSlotNumber (slot))
        abandonSlotAttempt (slot);
}

//==============================================================================
// The host.

bool ConnectivityService::brokerHostPublish (int32_t slotHint)
{
    // Returns false when nothing new was started: no broker address, a live code shown again, or a
    // publish still under way. True means the request was taken up, which includes a warm offer
    // that ended at once because no slot was free.
    if (currentBrokerBase().isEmpty())
    {
        logDiagnostic ("PAIR: brokerHostPublish REFUSED - broker not configured (no origin baked or overridden); "
                       "paste-link is the only pairing path in this state");
        host.notifyPairingError (engine::BrokerError::NotConfigured);
        return false;
    }

    // The exchange claims the latch and reports whether it was already taken. If it was, there are
    // three outcomes: a live code is surfaced again, a publish without a code yet is left to
    // finish, and a latch with neither behind it is cleared and claimed anew.
    if (inviteLatch.exchange (true))
    {
        if (mintedCode.isNotEmpty() && ! mintedCodeSpent && ! mintedCodeWithdrawn)
        {
            logDiagnostic ("PAIR: brokerHostPublish SKIPPED - an invite is already parked; re-surfacing the code it minted so a "
                           "reopened window paints it instead of waiting on a publish that will not run");
            host.notifyInviteCode (mintedCode, mintedCodeExpiresAt);
            return false;
        }
        if (publishInFlight)
        {
            logDiagnostic ("PAIR: brokerHostPublish SKIPPED - a publish is already in flight and its code will surface when the "
                           "mint lands; refusing rather than cancelling a healthy attempt");
            return false;
        }
        logDiagnostic ("PAIR: brokerHostPublish - the one-invite latch was set with no live code behind it (a park that never "
                       "minted, or a code already consumed). Releasing it and publishing for real rather than leaving the "
                       "invite surface waiting");
        abandonPairingAttempt();
        // abandonPairingAttempt clears the latch as part of its cleanup, so it has to be claimed
        // again here. Without this, startHostAttempt would find it clear and drop the new invite.
        inviteLatch.store (true);
    }

    logDiagnostic ("PAIR: brokerHostPublish START - resolving route, then parking an invite with the broker");
    publishInFlight = true;
    host.openCaptureGate ("hosting an invite");
    // True means the invite has been dealt with, either published or ended for lack of a slot.
    // Only false goes on to the ordinary route, which fetches an ICE configuration and gathers
    // from scratch.
    if (publishWarmOffer (slotHint))
        return true;
    withIceConfig ([this, slotHint] (engine::IceConfig config) { startHostAttempt (slotHint, std::move (config)); });
    return true;
}

bool ConnectivityService::publishWarmOffer (int32_t slotHint)
{
    if (! warmOfferUsable())
        return false;

    const auto slot = allocateSlot (slotHint, 0);
    if (slot == 0)
    {
        // The allocator has told the owner; the invite ends here.
        inviteLatch.store (false);
        publishInFlight = false;
        return true;
    }

    // The blob is copied before takeWarmOffer runs, so the text to post does not depend on what
    // taking the offer leaves in the member.
    const auto blob = warmOfferBlob;
    if (takeWarmOffer (slot) == nullptr)
    {
        // False sends brokerHostPublish on to startHostAttempt, which allocates a slot of its own.
        // The one reserved above is torn down first so that the invite does not hold two.
        teardownSlot (slot, ! slotHasLane (slot));
        return false;
    }

    {
        const std::lock_guard lock (slotMutex);
        pairedVia[indexOf (slot)] = pairedViaService;
    }
    negotiation[indexOf (slot)].store (started);
    pairingSlot.store ((uint32_t) slot);
    // No gathering happens here, but startBrokerHostExchange measures from this value. Setting it
    // now logs a time near zero instead of the time since some earlier attempt.
    gatherStartMs = nowMs();
    logDiagnostic ("PAIR: slot " + juce::String (slot)
                   + " publishing a PRE-WARMED relay-first offer - no gather wait, the code should appear almost immediately");
    ensureBrokerPool();
    startBrokerHostExchange (slot, blob, pairingGeneration.load());
    return true;
}

void ConnectivityService::startHostAttempt (int32_t slotHint, engine::IceConfig config)
{
    // The ICE configuration arrives through a continuation, and the invite may have ended in the
    // meantime. A clear latch means nobody is waiting for this offer, so no slot is allocated.
    if (! inviteLatch.load())
    {
        markAbandoned (slotHint);
        return;
    }

    const auto slot = allocateSlot (slotHint, 0);
    if (slot == 0)
    {
        inviteLatch.store (false);
        publishInFlight = false;
        return;
    }

    ensureBrokerPool();
    const auto generation = pairingGeneration.load();
    try
    {
        // The callback keeps the slot and generation of this attempt by value. If the link
        // delivers its description after the attempt was abandoned, startBrokerHostExchange sees
        // the old generation and posts nothing.
        auto* link = bringUpSlotTransport (
            slot, engine::LinkTransport::offerer,
            [this, slot, generation] (juce::String blob) { startBrokerHostExchange (slot, blob, generation); },
            engine::IceConfig::asRelayFirst (std::move (config)));
        if (link == nullptr)
            throw std::runtime_error ("no transport");

        {
            const std::lock_guard lock (slotMutex);
            pairedVia[indexOf (slot)] = pairedViaService;
        }
        negotiation[indexOf (slot)].store (started);
        pairingSlot.store ((uint32_t) slot);
        gatherStartMs = nowMs();
        logDiagnostic ("PAIR: slot " + juce::String (slot) + " transport up - gathering ICE candidates now");
        // The channel is opened after the slot's state is recorded, because what follows relies on
        // it: startBrokerHostExchange reads gatherStartMs, and noteCodeParked advances only a slot
        // that is already started.
        link->openDataChannel();
        watchGatherBudget (link, slot);
    }
    catch (...)
    {
        inviteLatch.store (false);
        publishInFlight = false;
        failPairing (slot, engine::BrokerError::NetworkError);
    }
}

void ConnectivityService::startBrokerHostExchange (int32_t slot, const juce::String& offerBlob, uint64_t generation)
{
    // A start time below 1 counts as not set and gives -1, which the log shows as a question mark
    // rather than a meaningless duration.
    const auto gatherMs = gatherStartMs >= 1 ? nowMs() - gatherStartMs : -1;
    logDiagnostic ("PAIR: startBrokerHostExchange - ICE gathered in " + (gatherMs >= 0 ? juce::String (gatherMs) : juce::String ("?"))
                   + " ms, offer blob " + juce::String (offerBlob.length()) + " chars; posting to the broker");
    if (gatherMs > slowGatherMs)
        logDiagnostic ("PAIR: that gather was SLOW (" + juce::String (gatherMs / 1000)
                       + " s). Candidate gathering waited on a STUN/TURN server or a network interface that never answered "
                         "- the broker and the credential fetch are not what made the code slow");

    // A stale gather is still logged above but changes nothing from here on. The latch and
    // publishInFlight may already belong to a newer attempt, so they must not be cleared on this
    // path.
    if (generation != pairingGeneration.load())
        return;

    const auto offer = decodeSignalBlob (offerBlob).sdp;
    if (offer.isEmpty())
    {
        inviteLatch.store (false);
        publishInFlight = false;
        abandonSlotAttempt (slot);
        host.notifyPairingError (engine::BrokerError::MalformedResponse);
        return;
    }

    // Hands over the last code if it is well formed and not spent, and an empty string otherwise.
    // The withdrawn mark is not consulted, so a code from an abandoned attempt is passed on as
    // well.
    const auto previousCode = ! mintedCodeSpent && engine::isValidPairingCode (mintedCode) ? mintedCode : juce::String();
    // The base address, the retry policy and the previous code are captured by value on this
    // thread, so the pool thread does not read those members while they may be changing.
    queueBrokerExchange ([this, slot, generation, previousCode, offer, base = currentBrokerBase(), policy = brokerRetry] (
                             const engine::BrokerSleep& sleep, const engine::HttpTransport& transport) {
        const auto outcome = engine::brokerHostOffer (
            base, offer, transport, policy, sleep, engine::makeBrokerJitter(),
            [this, slot, generation] (const juce::String& code, int64_t expiresAt) {
                // The code is reported while the exchange is still polling for an answer, so it
                // can be shown long before finishBrokerHostExchange runs. The callback is invoked
                // inside the exchange, hence the post instead of a direct call.
                post ([this, slot, generation, code, expiresAt] { noteCodeParked (generation, slot, code, expiresAt); });
            },
            wallClockMs, previousCode);
        post ([this, slot, generation, outcome] { finishBrokerHostExchange (slot, generation, outcome); });
    });
}

void ConnectivityService::noteCodeParked (uint64_t generation, int32_t slot, const juce::String& code, int64_t expiresAt)
{
    if (generation != pairingGeneration.load())
        return;

    logDiagnostic ("PAIR: broker PARKED the invite - code minted, surfacing it to the UI");
    mintedCode = code;
    mintedCodeSpent = false;
    mintedCodeWithdrawn = false;
    mintedCodeExpiresAt = expiresAt;
    // The mint is over but the latch stays set until the poll ends. That pairing of flags is what
    // lets a repeated brokerHostPublish surface this code again instead of minting another.
    publishInFlight = false;
    if (isSlotNumber (slot))
    {
        auto state = static_cast<int32_t> (started);
        // Only a slot still in started moves on to negotiating. If it was abandoned or has
        // advanced since, the exchange fails and its state is kept.
        negotiation[indexOf (slot)].compare_exchange_strong (state, negotiating);
    }
    host.notifyInviteCode (code, expiresAt);
}

void ConnectivityService::finishBrokerHostExchange (int32_t slot, uint64_t generation, const engine::BrokerHostOutcome& outcome)
{
    const auto error = outcome.error;
    logDiagnostic ("PAIR: finishBrokerHostExchange - poll returned " + juce::String (engine::brokerErrorName (error))
                   + (outcome.answerSDP.isNotEmpty() ? ", answer " + juce::String (outcome.answerSDP.length()) + " chars"
                                                     : juce::String (", no answer")));
    if (generation != pairingGeneration.load())
        return;

    // The invite is over whatever the outcome, so the latch is freed before any of the returns
    // below. Zeroing pairingSlot also keeps a later abandonPairingAttempt from giving up, through
    // that field, a slot whose link is now completing.
    inviteLatch.store (false);
    publishInFlight = false;
    pairingSlot.store (0);
    if (intentTimerRunning && ! shuttingDown.load())
        ensureWarmOffer();
    // An answer, an expiry or an earlier use each finish the code. Other outcomes leave it
    // unspent: after a NetworkError, for example, the next startBrokerHostExchange passes it along
    // as the previous code.
    if (error == engine::BrokerError::None || error == engine::BrokerError::CodeExpired
        || error == engine::BrokerError::CodeAlreadyUsed)
        mintedCodeSpent = true;

    if (error == engine::BrokerError::Aborted)
        return;
    if (error != engine::BrokerError::None)
    {
        failPairing (slot, error);
        return;
    }

    // The slot number is tested first because it guards the array access at the end of the
    // condition. The link is looked up afresh, as it may have gone or died during the poll.
    const bool linkUsable = isSlotNumber (slot) && transport (slot) != nullptr && ! deadLink[indexOf (slot)].load();
    const bool approvalRequired = host.joinApprovalRequired();
    const bool answerFits = isAcceptableInboundSdp (outcome.answerSDP);
    const bool fail = ! linkUsable || ! answerFits;
    logDiagnostic ("PAIR: host answer -> "
                   + juce::String (fail ? "FAIL"
                                        : approvalRequired ? "HOLD for join approval (nothing is applied until the host accepts)"
                                                           : "APPLY (ICE now completes the link)")
                   + " | linkUsable=" + flag (linkUsable) + " approvalRequired=" + flag (approvalRequired));

    // Failure is decided before approval, so the host is not asked to approve a joiner whose
    // answer or link could not be used anyway.
    if (fail)
    {
        failPairing (slot, engine::BrokerError::MalformedResponse);
        return;
    }
    if (approvalRequired)
    {
        holdAnswerForApproval (slot, outcome.answerSDP, generation);
        return;
    }
    if (! applyRemoteAnswer (slot, outcome.answerSDP))
        failPairing (slot, engine::BrokerError::MalformedResponse);
}

// One answer is held at a time. The latch is already free while an answer waits, so a second
// invite can bring another: if slot 2 is waiting and slot 3 arrives, slot 2 is abandoned, while a
// new answer for slot 2 just replaces the old one.
void ConnectivityService::holdAnswerForApproval (int32_t slot, const juce::String& answer, uint64_t generation)
{
    HeldAnswer previous;
    {
        const std::lock_guard lock (slotMutex);
        previous = std::exchange (heldAnswer, HeldAnswer { (uint32_t) slot, answer, generation, true });
    }
    if (previous.held && previous.slot != (uint32_t) slot)
        abandonSlotAttempt ((int32_t) previous.slot);
    host.notifyJoinApprovalRequested();
}

// A missing link, a dead one, a refused description and an exception all come back as false,
// leaving the caller to fail the slot. The connect budget is armed only after the answer is
// accepted, so time spent waiting for approval does not count against it.
bool ConnectivityService::applyRemoteAnswer (int32_t slot, const juce::String& answer)
{
    auto* link = transport (slot);
    if (link == nullptr || deadLink[indexOf (slot)].load())
        return false;

    try
    {
        if (! link->setRemoteDescription (answer.toStdString(), "answer"))
            return false;
    }
    catch (...)
    {
        return false;
    }
    armConnectBudget (slot, hostAnswerConnectBudgetMs);
    return true;
}

void ConnectivityService::applyDeferredAnswer()
{
    HeldAnswer taken;
    {
        const std::lock_guard lock (slotMutex);
        // Taking the answer out empties the holder, so a second approval finds nothing and cannot
        // apply the same answer twice. An answer from an older generation is discarded without
        // touching its slot, which may since have been reused.
        taken = std::exchange (heldAnswer, {});
    }
    if (! taken.held || taken.generation != pairingGeneration.load())
        return;

    const auto slot = (int32_t) taken.slot;
    if (! applyRemoteAnswer (slot, taken.answer))
    {
        logDiagnostic ("PAIR: the approved answer could not be applied on slot " + juce::String (slot)
                       + " - the attempt is given up");
        failPairing (slot, engine::BrokerError::MalformedResponse);
    }
}

// Turning a joiner away neither raises the generation nor reports an error, so an invite published
// in the meantime keeps running.
void ConnectivityService::dropDeferredAnswer()
{
    HeldAnswer dropped;
    {
        const std::lock_guard lock (slotMutex);
        dropped = std::exchange (heldAnswer, {});
    }
    if (! dropped.held || dropped.generation != pairingGeneration.load())
        return;

    logDiagnostic ("PAIR: the joiner waiting on slot " + juce::String (dropped.slot)
                   + " was turned away - its answer is dropped and its slot freed; the rest of the pairing goes on");
    abandonSlotAttempt ((int32_t) dropped.slot);
}

bool ConnectivityService::hasDeferredAnswer() const
{
    const std::lock_guard lock (slotMutex);
    // Uses the same test as applyDeferredAnswer and dropDeferredAnswer, so an answer left from an
    // older generation is not reported as waiting.
    return heldAnswer.held && heldAnswer.generation == pairingGeneration.load();
}

//==============================================================================
// The gather watch.

void ConnectivityService::watchGatherBudget (engine::LinkTransport* link, int32_t slot)
{
    // Starts two independent watches on one gather: a repeating check that can publish early, and
    // a single check at the cap. Both carry the generation read here, and each delayed callback
    // tests its copy of the anchor before using this object.
    const auto generation = pairingGeneration.load();
    checkGatherBudget (link, slot, generation, 0, false);
    host.postAfter (gatherCapMs, [this, target = anchor, link, slot, generation] {
        if (target->get() != nullptr)
            checkGatherBudget (link, slot, generation, gatherCapMs, true);
    });
}

void ConnectivityService::checkGatherBudget (engine::LinkTransport* link, int32_t slot, uint64_t generation, int elapsedMs, bool cap)
{
    // A link that has gone may share its address with a newer one: the slot's epoch is not
    // enough, so the pointer is compared only while the generation still matches.
    if (generation != pairingGeneration.load() || ! isSlotNumber (slot) || transport (slot) != link || link == nullptr)
        return;

    // At the cap the description is sent without asking for a relay candidate. The return value
    // limits the log line to the case where this call did the publishing.
    if (cap)
    {
        if (link->emitCompleteDescription())
            logDiagnostic ("PAIR: slot " + juce::String (slot)
                           + " publishing at the gather budget cap - gathering had not finished; shipping the candidates we "
                             "have rather than making the user wait on an interface that may never answer");
        return;
    }

    // The relay test comes first so that nothing is emitted before that candidate exists. If the
    // emit itself returns false, control falls through and the check may be scheduled again.
    if (link->relayCandidateSeen() && link->emitCompleteDescription())
    {
        logDiagnostic ("PAIR: slot " + juce::String (slot)
                       + " publishing early - the relay candidate is in hand, so the candidates still outstanding are "
                         "alternatives, not requirements");
        return;
    }
    // The limit is tested before scheduling, so the last check can land on or past it. With a step
    // of 250 and a limit of 1000, say, checks would run at 0, 250, 500, 750 and 1000, and then
    // only the cap remains.
    if (elapsedMs < gatherEarlyLimitMs)
        host.postAfter (gatherEarlyCheckMs, [this, target = anchor, link, slot, generation, elapsedMs] {
            if (target->get() != nullptr)
                checkGatherBudget (link, slot, generation, elapsedMs + gatherEarlyCheckMs, false);
        });
}

//==============================================================================
// The joiner.

void ConnectivityService::brokerJoinWithCode (const juce::String& typedCode, int32_t slotHint)
{
    const auto base = currentBrokerBase();
    if (base.isEmpty())
    {
        logDiagnostic ("PAIR: brokerJoinWithCode REFUSED - broker not configured; paste-link is the only pairing path in this state");
        host.notifyPairingError (engine::BrokerError::NotConfigured);
        return;
    }

    // Trimming and lower-casing forgive capitals and stray outer spaces, but spaces inside the
    // code are left for the validity test to judge. From here on only the redacted form goes to
    // the log.
    const auto code = typedCode.trim().toLowerCase();
    const auto forLog = redactCodeForLog (code);
    if (! engine::isValidPairingCode (code))
    {
        logDiagnostic ("PAIR: brokerJoinWithCode REFUSED - code " + forLog
                       + " failed the client-side shape check; nothing was sent");
        host.notifyPairingError (engine::BrokerError::CodeInvalid);
        return;
    }

    logDiagnostic ("PAIR: brokerJoinWithCode START - redeeming code " + forLog + " at the broker");
    host.openCaptureGate ("joining by code");

    // The redeem carries both counters as they stand now: the join sequence detects that this join
    // was replaced or cancelled, the generation that the whole pairing was abandoned. Either can
    // change while the request is out, so the later steps compare both.
    RedeemResult pending;
    pending.code = code;
    pending.slotHint = slotHint;
    pending.generation = pairingGeneration.load();
    pending.joinSequence = joinSequenceNumber.load();
    // The lambda is mutable because it stores the outcome in its own captured copy of the result,
    // which it then copies into the posted continuation.
    queueBrokerExchange ([this, pending, base, policy = brokerRetry] (const engine::BrokerSleep& sleep,
                                                                      const engine::HttpTransport& transport) mutable {
        pending.outcome = engine::brokerJoinWithCodeRequest (base, pending.code, transport, policy, sleep, engine::makeBrokerJitter());
        post ([this, pending] { finishBrokerRedeem (pending); });
    });
}

// No slot is reserved until the offer has passed its checks, so failures here notify the host
// directly instead of going through failPairing, which needs a slot to give up.
void ConnectivityService::finishBrokerRedeem (const RedeemResult& result)
{
    if (result.joinSequence != joinSequenceNumber.load())
    {
        logDiagnostic ("PAIR: finishBrokerRedeem DROPPED - this join was superseded or cancelled while the redeem was in flight");
        return;
    }
    if (result.generation != pairingGeneration.load())
    {
        logDiagnostic ("PAIR: finishBrokerRedeem DISCARDED - the session was torn down while the redeem was in flight (stale epoch)");
        return;
    }

    const auto error = result.outcome.error;
    if (error == engine::BrokerError::Aborted)
    {
        logDiagnostic ("PAIR: finishBrokerRedeem ABORTED - cancelled or shutting down");
        return;
    }
    if (error != engine::BrokerError::None)
    {
        logDiagnostic ("PAIR: finishBrokerRedeem FAILED - broker said " + juce::String (engine::brokerErrorName (error))
                       + "; no slot was reserved, nothing to clean up");
        host.notifyPairingError (error);
        return;
    }

    const auto& offer = result.outcome.offerSDP;
    logDiagnostic ("PAIR: finishBrokerRedeem OK - redeemed the host's offer (" + juce::String (offer.length())
                   + " chars); bringing up the answerer transport");
    if (! isAcceptableInboundSdp (offer))
    {
        logDiagnostic ("PAIR: finishBrokerRedeem REJECTED the offer - it did not pass the inbound SDP sanity/size gate");
        host.notifyPairingError (engine::BrokerError::MalformedResponse);
        return;
    }

    // The result is captured by value because the reference is valid only during this call, while
    // the ICE configuration may arrive later.
    withIceConfig ([this, result] (engine::IceConfig config) {
        answerRedeemedOffer (result.code, result.slotHint, result.outcome.offerSDP, result.generation, result.joinSequence,
                             std::move (config));
    });
}

void ConnectivityService::answerRedeemedOffer (const juce::String& code, int32_t slotHint, const juce::String& offer,
                                               uint64_t generation, uint64_t sequence, engine::IceConfig config)
{
    // Both counters are compared again since time may have passed while the configuration was
    // fetched. Doing it before allocateSlot means a cancelled join takes no slot.
    if (sequence != joinSequenceNumber.load() || generation != pairingGeneration.load())
        return;

    const auto slot = allocateSlot (slotHint, 0);
    if (slot == 0)
        return;

    try
    {
        auto* link = bringUpSlotTransport (
            slot, engine::LinkTransport::answerer,
            [this, code, slot, generation, sequence] (juce::String blob) {
                startBrokerAnswerSubmit (code, slot, generation, sequence, blob);
            },
            std::move (config));
        if (link == nullptr)
            throw std::runtime_error ("no transport");
        {
            const std::lock_guard lock (slotMutex);
            pairedVia[indexOf (slot)] = pairedViaService;
        }
        negotiation[indexOf (slot)].store (started);

        // An offer the link refuses would never be answered: the joiner would wait out its whole
        // connect budget for nothing, so it fails now with its reason.
        if (! link->setRemoteDescription (offer.toStdString(), "offer"))
        {
            logDiagnostic ("PAIR: answerRedeemedOffer FAILED - the host's offer was refused by the transport on slot "
                           + juce::String (slot) + "; no answer will be sent");
            failPairing (slot, engine::BrokerError::MalformedResponse);
            return;
        }
        gatherStartMs = nowMs();
        watchGatherBudget (link, slot);
        // The joiner's connect budget starts now, so it also covers gathering, posting the answer
        // and the host's decision. The host arms its own only once an answer has been applied.
        armConnectBudget (slot, codeJoinConnectBudgetMs);
    }
    catch (...)
    {
        failPairing (slot, engine::BrokerError::MalformedResponse);
    }
}

// Runs when the link emits its answer. A superseded or torn-down join is dropped without
// failPairing, because its slot may by then belong to another attempt and must not be abandoned
// from here.
void ConnectivityService::startBrokerAnswerSubmit (const juce::String& code, int32_t slot, uint64_t generation, uint64_t sequence,
                                                   const juce::String& answerBlob)
{
    if (sequence != joinSequenceNumber.load())
    {
        logDiagnostic ("PAIR: answer DROPPED - this join was superseded or cancelled while it gathered");
        return;
    }
    logDiagnostic ("PAIR: startBrokerAnswerSubmit - answer blob " + juce::String (answerBlob.length()) + " chars; posting to the broker");
    if (generation != pairingGeneration.load())
    {
        logDiagnostic ("PAIR: answer DISCARDED - the session was torn down while it gathered");
        return;
    }

    const auto answer = decodeSignalBlob (answerBlob).sdp;
    if (answer.isEmpty())
    {
        failPairing (slot, engine::BrokerError::MalformedResponse);
        return;
    }

    queueBrokerExchange ([this, code, answer, slot, generation, base = currentBrokerBase(), policy = brokerRetry] (
                             const engine::BrokerSleep& sleep, const engine::HttpTransport& transport) {
        const auto error = engine::brokerSubmitAnswer (base, code, answer, transport, policy, sleep, engine::makeBrokerJitter()).error;
        // A delivered answer needs no continuation: the link either connects or runs into the
        // budget armed in answerRedeemedOffer. An aborted submission stays silent too, and only
        // real failures are posted back to release the slot.
        if (error == engine::BrokerError::None || error == engine::BrokerError::Aborted)
            return;
        post ([this, slot, generation, error] {
            if (generation != pairingGeneration.load())
                return;
            logDiagnostic ("PAIR: answer submission FAILED - broker said " + juce::String (engine::brokerErrorName (error))
                           + "; releasing the attempt on slot " + juce::String (slot));
            failPairing (slot, error);
        });
    });
}
} // namespace gantrook::rewrite
