// One step of every Hub pass: an instance that is not the Hub keeps copies of what the Hub lists
// and hands its own shares over to it, a batch of parts per share and pass.
#include "ProcessorHubPort.h"

#include <engine/hub/FileNames.h>

namespace gantrook::rewrite
{
using Registry = engine::SharedSessionRegistry;

namespace
{
constexpr int maxSenderChars = 64;

// Two offers count as the same file when hash, size and name all agree. The offer id is left out,
// so a share can be matched with the hub's listing of it, which may carry another id.
engine::FileIdentity identityOf (const engine::FileOffer& offer)
{
    return { offer.contentHash, offer.size, offer.name };
}

/** What another instance lists is taken only as a peer's offer would be. */
bool isListable (const Registry::HubAttachment& listed, const engine::FileOffer& offer)
{
    // Slot 0 is accepted besides 1..slotCount. A name that sanitising would alter is refused
    // outright, not renamed.
    return listed.slot >= 0 && listed.slot <= engine::PeerSlots::slotCount && offer.isValid()
        && engine::sanitiseFileName (offer.name) == offer.name;
}
} // namespace

// Each pass ends in one of three ways: no hub reached, this instance is the hub, or another
// instance is. attachmentPassLock lets one pass run at a time, while attachmentSyncMutex guards
// the short reads and writes of shared state and is released before any call to the hub or to
// fileTransfers.
void PluginProcessor::syncAttachmentsWithHub()
{
    const bool isHub = instanceRole.load() == role::hub;
    bool stoppedBeingHub = false;
    {
        const std::lock_guard lock (attachmentSyncMutex);
        // Compared and stored in one locked step and before the pass lock, so one caller sees the
        // change of role, even if it then gives up its pass.
        stoppedBeingHub = attachmentsWereHub && ! isHub;
        attachmentsWereHub = isHub;
    }
    if (stoppedBeingHub)
        if (const auto dropped = fileTransfers.dropRegisteredOffers(); dropped > 0)
            postCount (&PluginProcessor::onRegisteredOffersDropped, dropped);

    // A second caller does not wait for the running pass; it wakes the track link and leaves.
    std::unique_lock pass (attachmentPassLock, std::try_to_lock);
    if (! pass.owns_lock())
    {
        wakeTrackLink();
        return;
    }

    // On the message thread the copying is left to a running track-link thread.
    const bool defer = juce::MessageManager::existsAndIsCurrentThread() && trackLink != nullptr && trackLink->isThreadRunning();
    const auto now = wallClock();
    const auto ownEntryId = registrationId();

    uint64_t hubEntryId = 0, revision = 0;
    const bool reached = visitHub ([&] (Registry::HubEndpoint& hub, uint64_t entryId) {
        hubEntryId = entryId;
        revision = hub.attachmentRevision();
    });

    if (! reached)
    {
        bool stall = false;
        {
            const std::lock_guard lock (attachmentSyncMutex);
            attachmentsActingAsHub = false;
            // Zero means no absence is being timed. The first pass without a hub sets the start
            // and later ones keep it, so the time runs from the first miss until a hub is reached
            // again.
            if (noHubSinceMs == 0)
                noHubSinceMs = now;
            stall = now - noHubSinceMs > noHubStallMs;
        }
        if (stall)
            stallUnfinishedHandovers();
        return;
    }

    // The hub found is this instance itself: the empty set keeps no hub copies, and there is
    // nobody to hand shares over to.
    if (hubEntryId == ownEntryId)
    {
        const auto dropped = fileTransfers.pruneHubCopies ({});
        {
            const std::lock_guard lock (attachmentSyncMutex);
            handovers.clear();
            hubListFetched = true;
            attachmentsActingAsHub = true;
            noHubSinceMs = 0;
            lastAttachmentHubId = hubEntryId;
            lastAttachmentRevision = revision;
        }
        pass.unlock();
        if (dropped > 0)
            postCount (&PluginProcessor::onHubCopiesDropped, dropped);
        return;
    }

    bool sameHub = false, readList = false;
    {
        const std::lock_guard lock (attachmentSyncMutex);
        attachmentsActingAsHub = false;
        noHubSinceMs = 0;
        sameHub = lastAttachmentHubId == hubEntryId;
        // The stream ids in these states were granted by the previous hub, so every share has to
        // be offered afresh.
        if (! sameHub)
            handovers.clear();
        // The revision is tested for being different, not greater, so a lower number also causes a
        // new read.
        readList = ! sameHub || ! hubListFetched || revision != lastAttachmentRevision;
    }

    int gone = 0;
    std::vector<int> restarted;
    if (readList)
        gone = followHubList (hubEntryId, revision, sameHub, restarted);

    int partsPut = 0;
    if (! defer)
        handOverOwnShares (partsPut);
    // A large pass asks for another soon, as does one that left its copying to the other thread.
    if (partsPut > maxPartsPerPassBeforeWake || defer)
        wakeTrackLink();
    pass.unlock();

    if (! restarted.empty())
    {
        // Counted from the states as the handover step left them, not from the length of the list;
        // an id whose state is gone by now is not counted.
        int dropped = 0;
        {
            const std::lock_guard lock (attachmentSyncMutex);
            for (const auto id : restarted)
                if (const auto found = handovers.find (id); found != handovers.end() && found->second.droppedByHub)
                    ++dropped;
        }
        if (dropped > 0)
            postCount (&PluginProcessor::onSharesDroppedByHub, dropped);
    }

    if (gone > 0)
        postCount (&PluginProcessor::onHubCopiesGone, gone);
}

int PluginProcessor::followHubList (uint64_t hubEntryId, uint64_t revision, bool sameHub, std::vector<int>& restarted)
{
    std::vector<Registry::HubAttachment> listed;
    // Returning here leaves the remembered hub and revision untouched, so the next pass tries the
    // list again.
    if (! visitHub ([&listed] (Registry::HubEndpoint& hub, uint64_t) { hub.listAttachments (listed); }))
        return 0;

    if (instanceRole.load() != role::hub)
        fileTransfers.dropRegisteredOffers();

    std::set<engine::FileIdentity> onHub;
    for (const auto& element : listed)
        onHub.insert (identityOf (HubPort::toFileOffer (element.offer)));

    int gone = 0;
    // Has to run before the pruning below, which removes these entries. With three hub copies of
    // which the list still has two, gone is 1. After a change of hub nothing is counted, since a
    // different list is then no loss.
    if (sameHub)
        for (const auto& entry : fileTransfers.copy().entries)
            gone += entry.viaHub && onHub.count (identityOf (entry.offer)) == 0 ? 1 : 0;

    const auto mine = fileTransfers.listMine();
    std::set<engine::FileIdentity> ownShares;
    for (const auto& entry : mine)
        ownShares.insert (identityOf (entry.offer));

    const auto ownEntryId = registrationId();
    std::set<engine::FileIdentity> copied;
    for (const auto& element : listed)
    {
        const auto offer = HubPort::toFileOffer (element.offer);
        // Whatever is skipped here stays out of the set of copies to keep, including files this
        // instance shares itself.
        if (element.owner == ownEntryId || ownShares.count (identityOf (offer)) != 0 || ! isListable (element, offer))
            continue;

        const auto sender = juce::String::fromUTF8 (element.sender.data(), (int) element.sender.size()).substring (0, maxSenderChars);
        fileTransfers.addHubCopy (element.slot, offer, sender, element.owner);
        copied.insert (identityOf (offer));
    }
    fileTransfers.pruneHubCopies (copied);

    const std::lock_guard lock (attachmentSyncMutex);
    for (const auto& entry : mine)
    {
        const auto found = handovers.find (entry.id);
        // Only a share the hub had accepted and no longer lists is restarted. One already marked
        // as dropped is left alone, so it is not restarted at every new list.
        if (found == handovers.end() || ! found->second.resolved || found->second.droppedByHub
            || onHub.count (identityOf (entry.offer)) != 0)
            continue;
        found->second.restartDropped();
        restarted.push_back (entry.id);
    }
    // This revision was read before the list was fetched. If the hub changed in between, the next
    // pass sees a different number and reads again instead of missing the change.
    lastAttachmentHubId = hubEntryId;
    lastAttachmentRevision = revision;
    hubListFetched = true;
    return gone;
}

// Each share's state is copied out under the lock, worked on without it and then written back, so
// a slow hub does not block readers such as handoverStateOf.
void PluginProcessor::handOverOwnShares (int& partsPut)
{
    for (const auto& entry : fileTransfers.listMine())
    {
        HandoverState state;
        {
            const std::lock_guard lock (attachmentSyncMutex);
            auto& held = handovers[entry.id];
            if (held.complete || ! held.takeTurn())
                continue;
            state = held;
        }

        const bool reached = pushAttachmentParts (state, entry, partsPut);
        {
            // A discard or retry meanwhile dropped the state: it starts afresh.
            const std::lock_guard lock (attachmentSyncMutex);
            if (const auto found = handovers.find (entry.id); found != handovers.end())
                found->second = state;
        }

        // The remaining shares would need the same hub, so they wait for a later pass.
        if (! reached)
            return;
    }
}

// Offers the share first if no stream id is held yet, then sends one batch in the same call. False
// means only that the hub was not reached; a refusal returns true, so the caller goes on to its
// next share.
bool PluginProcessor::pushAttachmentParts (HandoverState& state, const engine::FileTransfer& entry, int& partsPut)
{
    if (! state.resolved)
    {
        const auto ownEntryId = registrationId();
        const auto sender = getDisplayName().toStdString();
        bool accepted = false;
        Registry::HubFileOffer granted;
        if (! visitHub ([&] (Registry::HubEndpoint& hub, uint64_t) {
                accepted = hub.offerAttachment (ownEntryId, sender, HubPort::toHubOffer (entry.offer), granted);
            }))
            return false;

        // An accepted offer without a stream id counts as refused, since parts could not be
        // addressed to it.
        if (! accepted || granted.id == 0)
        {
            state.offerRefused();
            return true;
        }
        state.offerAccepted (granted.id);
    }

    std::vector<Registry::HubChunk> batch;
    auto index = state.nextPart;
    // Parts missing from the own store are passed over without using up room in the batch. If
    // batchParts were 4, nextPart 10 and part 11 missing, the batch would hold 10, 12, 13 and 14,
    // and index would end at 15.
    for (; index < entry.offer.parts && (int) batch.size() < HandoverState::batchParts; ++index)
    {
        engine::Chunk part;
        if (! ownStore.get ({ 0, entry.offer.id, (uint8_t) engine::ChunkKind::filePart, index, index + 1 }, part))
            continue;
        auto copy = HubPort::toHubChunk (part);
        // The part is stored here under the own offer id, but the hub knows it by the id it
        // granted.
        copy.stream = state.hubStreamId;
        batch.push_back (std::move (copy));
    }

    uint32_t put = 0, held = 0;
    // On failure batchDone is not reached, so nextPart stays and the same parts are gathered again
    // next time.
    if (! visitHub ([&] (Registry::HubEndpoint& hub, uint64_t) { held = hub.takeFileParts (state.hubStreamId, std::move (batch), put); }))
        return false;

    partsPut += (int) put;
    state.batchDone ((int) held, index, entry.offer.parts);
    return true;
}

void PluginProcessor::stallUnfinishedHandovers()
{
    const auto mine = fileTransfers.listMine();
    const std::lock_guard lock (attachmentSyncMutex);
    // The lookup creates a state for a share that has none yet, so shares never offered are marked
    // as stalled too.
    for (const auto& entry : mine)
        if (auto& state = handovers[entry.id]; ! state.complete)
            state.stalled = true;
}

// Empty when no handover of this entry is recorded, for example after the states were cleared
// because this instance is the hub.
std::optional<PluginProcessor::HandoverState> PluginProcessor::handoverStateOf (int entryId) const
{
    const std::lock_guard lock (attachmentSyncMutex);
    if (const auto found = handovers.find (entryId); found != handovers.end())
        return found->second;
    return std::nullopt;
}

void PluginProcessor::postCount (std::function<void (int)> PluginProcessor::*callback, int count)
{
    // The callback is passed as a member pointer and looked up when the message runs, so the one
    // set at that moment is called, and an empty one is skipped.
    postToMessageThread ([this, callback, count] {
        if (this->*callback)
            (this->*callback) (count);
    });
}
} // namespace gantrook::rewrite
