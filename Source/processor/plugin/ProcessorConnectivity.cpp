// The processor's side of its connectivity service: what the service reads and calls of the
// processor, and the peer and lane operations the editor reaches through the processor.
#include "ProcessorConnectivity.h"

#include "PluginProcessor.h"

#include <base/DiagnosticsLog.h>
#include <base/MessageThreadPost.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>

namespace gantrook::rewrite
{
// The forwarders below keep no copies, so the service sees the processor's current value at each
// call, and a setting changed between two calls shows in the second.
juce::String ProcessorConnectivityPort::connLogTag() const { return processor.logTag(); }
juce::String ProcessorConnectivityPort::displayName() const { return processor.getDisplayName(); }
int32_t ProcessorConnectivityPort::primarySlot() const { return processor.primaryPeerSlot.load(); }
// Hands on the stored rate as it is. The fallback to the engine rate, for a rate that is not above
// zero, belongs to PluginProcessor::getPreparedSampleRate and is not applied here.
double ProcessorConnectivityPort::sampleRate() const { return processor.preparedSampleRate.load(); }
float ProcessorConnectivityPort::crossfadeMs() const { return processor.getSettings().crossfadeMs; }
bool ProcessorConnectivityPort::peerMixersFrozen() const { return processor.peerSlots.lanesFrozen(); }

engine::ChunkStore& ProcessorConnectivityPort::ownStore() { return processor.ownStore; }
engine::PeerSlots& ProcessorConnectivityPort::peerSlots() { return processor.peerSlots; }
engine::TransportSnapshot& ProcessorConnectivityPort::transportSnapshot() { return processor.transport; }
const engine::SyncGate& ProcessorConnectivityPort::sendGate() const { return processor.syncGate; }

// The qualified name reaches the free function. Unqualified, it would find this method first and
// call itself without end.
bool ProcessorConnectivityPort::hasMessageLoop() const { return gantrook::rewrite::hasMessageLoop(); }

void ProcessorConnectivityPort::post (std::function<void()> work)
{
    processor.postToMessageThread (std::move (work));
}

// Without a message loop no timer could fire, so the work is dropped rather than run at once, and
// the caller gets no sign of it.
void ProcessorConnectivityPort::postAfter (int delayMs, std::function<void()> work)
{
    if (gantrook::rewrite::hasMessageLoop())
        delayedCalls.add (delayMs, std::move (work));
}

// Stores the moment the call falls due and leaves the rest to a timer that looks every 250 ms, so
// a call runs at the first tick after its time, not on it. With an idle timer, a delay of 300 ms
// passes the tick at 250 and runs at about 500.
void ProcessorConnectivityPort::DelayedCalls::add (int delayMs, std::function<void()> work)
{
    pending.emplace_back (juce::Time::getMillisecondCounterHiRes() + delayMs, std::move (work));
    // A running timer is left alone: starting it again would restart its interval, and a steady
    // run of additions could keep putting off the tick that earlier calls wait for.
    if (! isTimerRunning())
        startTimer (250);
}

void ProcessorConnectivityPort::DelayedCalls::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // Due calls are moved out of pending before one of them runs. A call that adds another makes
    // pending grow, which would invalidate the iterator if the work ran inside the loop.
    std::vector<std::function<void()>> due;
    for (auto it = pending.begin(); it != pending.end();)
    {
        if (it->first <= now)
        {
            due.push_back (std::move (it->second));
            // Erasing keeps the remaining order, so calls due in the same tick run in the order
            // they were added, not by their due times.
            it = pending.erase (it);
        }
        else
        {
            ++it;
        }
    }

    // Stopped before the work runs, not after: a call that adds another then finds the timer idle
    // and starts it again. Stopping afterwards would strand the new entry in pending.
    if (pending.empty())
        stopTimer();

    // A call may add another; it lands in pending, not in this pass.
    for (auto& work : due)
        work();
}

void ProcessorConnectivityPort::openCaptureGate (const juce::String& reason) { processor.openCaptureGate (reason); }
void ProcessorConnectivityPort::closeCaptureGate (const juce::String& reason) { processor.closeCaptureGate (reason); }
void ProcessorConnectivityPort::attachSlotLanes (int32_t slot) { processor.attachSlotLanes (slot); }

// Slots count from 1 and the array of disk stores from 0, so slot 1 is entry 0. The range is
// tested first, which makes 0 or a number beyond slotCount a plain false instead of a read outside
// the array.
bool ProcessorConnectivityPort::hasSlotDiskStore (int32_t slot) const
{
    return slot >= 1 && slot <= engine::PeerSlots::slotCount && processor.slotDiskStores[(size_t) (slot - 1)] != nullptr;
}

void ProcessorConnectivityPort::loadPeerSlotStore (int32_t slot) { processor.loadPeerSlotStore (slot); }
void ProcessorConnectivityPort::rememberSession() { processor.rememberSession(); }

// Puts back what the processor keeps for a slot beside its chunks. The lane offset is addressed
// from 0, the other three calls by slot number: for slot 3 the offset of lane 2 is set to zero.
void ProcessorConnectivityPort::resetSlotExtras (int32_t slot)
{
    processor.peerSlots.setLaneOffset (slot - 1, 0.0);
    processor.peerSlots.clearMuteSolo (slot);
    processor.streamLabels.clearSlot ((uint32_t) slot);
    processor.seenDigests.clearSlots (slot);
}

// Empties a slot in memory and on disk, keeping the disk store object itself; destroySlotDiskStore
// is what frees that.
void ProcessorConnectivityPort::discardSlotCache (int32_t slot)
{
    if (auto record = processor.peerSlots.get (slot))
    {
        // Detached first, so that clearing the memory below cannot pass through to the disk store,
        // and so that the chunk store no longer refers to a disk store that has stopped.
        record->store.setBackend (nullptr);
        if (auto& disk = processor.slotDiskStores[(size_t) (slot - 1)]; disk != nullptr)
            disk->stop();
        record->store.clear();
    }

    // The folder goes last, after the disk store working in it was stopped. This step does not
    // depend on a slot record, so a folder left behind by a slot without one is deleted too. An
    // empty File means there is no project folder and nothing to delete.
    if (const auto projectDir = processor.projectCacheDir(); projectDir != juce::File())
        engine::peerCacheFolder (projectDir, slot).deleteRecursively();
}

// The slot must lie in 1 to slotCount, as it is used as an index without a test. Resetting an
// entry that is already empty does nothing.
void ProcessorConnectivityPort::destroySlotDiskStore (int32_t slot)
{
    processor.slotDiskStores[(size_t) (slot - 1)].reset();
}

void ProcessorConnectivityPort::stopOwnEngineThreads() { processor.stopPlaybackThreads(); }

void ProcessorConnectivityPort::senderAddPeer (engine::Transport& transport, engine::PeerLink* link)
{
    processor.chunkSender.addPeer (transport, link);
}

void ProcessorConnectivityPort::senderRemovePeer (engine::Transport& transport) { processor.chunkSender.removePeer (transport); }

void ProcessorConnectivityPort::senderSetActive (engine::Transport& transport, bool active)
{
    processor.chunkSender.setPeerActive (transport, active);
}

void ProcessorConnectivityPort::senderStop() { processor.chunkSender.stop(); }
void ProcessorConnectivityPort::senderDetachAll() { processor.chunkSender.setTransport (nullptr); }

namespace
{
// The editor's callbacks are optional: a notice whose callback is not set ends here without
// effect.
template <typename Callback, typename... Args>
void callIfSet (const Callback& callback, Args&&... args)
{
    if (callback != nullptr)
        callback (std::forward<Args> (args)...);
}
} // namespace

// The cloud fetch is requested before the callback and does not depend on it, so it also happens
// with no editor listening.
void ProcessorConnectivityPort::notifyPeerConnected()
{
    processor.requestCloudFetch();
    callIfSet (processor.onPeerConnected);
}
void ProcessorConnectivityPort::notifySessionFull() { callIfSet (processor.onSessionFull); }
void ProcessorConnectivityPort::notifyNoFreeSlot() { callIfSet (processor.onNoFreeSlot); }
void ProcessorConnectivityPort::notifyPairingAttemptFailed (int32_t slot) { callIfSet (processor.onPairingAttemptFailed, (int) slot); }

void ProcessorConnectivityPort::notifyLaneRenamed (int32_t slot, const juce::String& oldName, const juce::String& newName)
{
    callIfSet (processor.onLaneRenamed, (int) slot, oldName, newName);
}

// The failure crosses the host interface as a plain integer and becomes the enum again here, so
// callers must pass a value of engine::PasteAnswerFailure.
void ProcessorConnectivityPort::notifyPasteAnswerFailure (int32_t failure)
{
    callIfSet (processor.onPasteAnswerFailure, static_cast<engine::PasteAnswerFailure> (failure));
}

void ProcessorConnectivityPort::notifyLanPairRequest (uint64_t requestId, const juce::String& name, const juce::String& address)
{
    callIfSet (processor.onLanPairRequest, requestId, name, address);
}

void ProcessorConnectivityPort::notifyLanPairRequestClosed (uint64_t requestId, const juce::String& name)
{
    callIfSet (processor.onLanPairRequestClosed, requestId, name);
}

void ProcessorConnectivityPort::notifyLanOutcome (engine::LanOutcome outcome, const juce::String& name)
{
    using Outcome = engine::LanOutcome;
    // There is no default case, which lets the compiler warn when an outcome is added to the enum
    // without a callback here. A value outside the cases notifies nobody.
    switch (outcome)
    {
        case Outcome::peerUnreachable: callIfSet (processor.onLanPeerUnreachable, name); break;
        case Outcome::dialStopped: callIfSet (processor.onLanDialStopped, name); break;
        case Outcome::connectRefused: callIfSet (processor.onLanConnectRefused, name); break;
        case Outcome::pairDeclined: callIfSet (processor.onLanPairDeclined, name); break;
        case Outcome::peerAlreadyConnected: callIfSet (processor.onLanPeerAlreadyConnected, name); break;
        case Outcome::dialAlreadyRunning: callIfSet (processor.onLanDialAlreadyRunning, name); break;
    }
}

//==============================================================================
void PluginProcessor::setLinkTransportFactory (engine::LinkTransportFactory factory)
{
    // Read anew by each makeLinkTransport call, so it affects transports made from now on and not
    // existing ones. Passing an empty factory brings back the built-in RTC transport.
    linkTransportFactory = std::move (factory);
}

// The role is an integer so that an installed factory needs no RTC type. On the built-in path it
// is cast and must match a value of RtcTransport::Role.
std::unique_ptr<engine::LinkTransport> PluginProcessor::makeLinkTransport (int32_t role, engine::IceConfig config)
{
    if (linkTransportFactory != nullptr)
        return linkTransportFactory (role, std::move (config));

    // Taken before the RTC transport is constructed. A transport from an installed factory returns
    // above and leaves this reference untouched.
    rtcReference.acquireOnce (logTag());
    return std::make_unique<engine::RtcLinkTransport> (
        std::make_unique<engine::RtcTransport> (static_cast<engine::RtcTransport::Role> (role), std::move (config)));
}

void PluginProcessor::claimPrimaryPeerSlot()
{
    // Slot 0 means none was free. The primary slot then stays as it was and no link is made.
    const auto slot = peerSlots.claimFree();
    if (slot == 0)
        return;

    // The link comes last: once it is installed, the slot is already recorded as primary and its
    // lanes are attached.
    primaryPeerSlot = slot;
    attachSlotLanes (slot);
    connectivity->installPeerLink (slot, connectivity->makePeerLink (peerSlots.get (slot)));
}

// Restarts the exchange from both ends: the link is asked to request a resync from the peer, and
// the sender's offer state for the slot's transport is reset. Either step can be missing, since
// link and transport are looked up separately.
bool PluginProcessor::resyncPeer (int slot)
{
    if (slot < 1 || slot > engine::PeerSlots::slotCount)
        return false;

    bool dispatched = false;
    if (auto* link = connectivity->peerLink (slot))
        dispatched = link->requestResync();
    if (auto* link = connectivity->transport (slot))
    {
        // Resetting the offer state counts as success by itself, so the result is true even where
        // there is no link or its request returned false.
        chunkSender.resetOfferState (*link);
        dispatched = true;
    }

    logDiagnostic ("XFER: resyncPeer slot " + juce::String (slot) + " dispatched=" + (dispatched ? "1" : "0"));
    return dispatched;
}

// False while a cache job runs, without asking the service. The removal is not queued, so the
// caller has to try again later.
bool PluginProcessor::removePeerLane (int slot)
{
    // The lane's cache folder is deleted: not while a cache job moves or copies it.
    return ! isCacheJobRunning() && connectivity->removePeerLane (slot);
}
bool PluginProcessor::canAddPeer() const { return connectivity->canAddPeer(); }
void PluginProcessor::cancelPendingNegotiations() { connectivity->cancelPendingNegotiations(); }
int PluginProcessor::laneStatus (int slot) const { return connectivity->laneStatus (slot); }
int64_t PluginProcessor::peerLastSeenMs (int slot) const { return connectivity->peerLastSeenMs (slot); }
int64_t PluginProcessor::peerJoinedMs (int slot) const { return connectivity->peerJoinedMs (slot); }
void PluginProcessor::notePairingIntent() { connectivity->notePairingIntent(); }
void PluginProcessor::setReceiveGate (bool open) { connectivity->setReceiveAll (open); }
bool PluginProcessor::isReceiveGateOpen() const { return connectivity->receivesFromAll(); }
juce::String PluginProcessor::pairingServiceBase() const { return connectivity->currentBrokerBase(); }
bool PluginProcessor::hasRearmableLane() const { return connectivity->firstRearmableLane() != 0; }
juce::String PluginProcessor::peerSlotName (int slot) const { return connectivity->peerName (slot); }
} // namespace gantrook::rewrite
