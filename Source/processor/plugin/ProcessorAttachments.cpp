// The session's attachments: sharing a file, what the Hub accepts and lists for the other
// instances of its process, the snapshot the editor draws, and discarding, retrying and
// restoring files.
#include "ProcessorHubPort.h"

#include <base/DiagnosticsLog.h>
#include <engine/chunks/ContentHash.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/hub/FileNames.h>

#include <algorithm>

namespace gantrook::rewrite
{
using Registry = engine::SharedSessionRegistry;

namespace
{
// Added to the slot number to form the sharer key of a file listed through the Hub that carries no
// owner id. Slot 3 gives 1099511627779, so such a key differs from 0, the key of entries with
// neither an owner nor a Hub copy.
constexpr uint64_t hubCopySharerBase = uint64_t (1) << 40;
// Upper bound on the parts one readFileParts call hands out. A caller that needs more asks again
// from the next index.
constexpr int32_t hubWindowParts = 8;
constexpr int maxSenderChars = 64;

// Tells a file that another instance registered at this Hub from this instance's own share, which
// also sits in slot 0 but is marked as mine.
bool isRegisteredOffer (const engine::FileTransfer& entry) noexcept
{
    return entry.slot == 0 && ! entry.mine && ! entry.viaHub;
}

// File parts reuse the tick range of a chunk key for their place in the file: part 5 is the
// half-open range 5 to 6. fitsOffer insists on the same shape, so an accepted part can be found
// again under this key.
engine::Chunk::Key partKey (uint32_t peer, uint16_t stream, int32_t index) noexcept
{
    return { peer, stream, (uint8_t) engine::ChunkKind::filePart, index, index + 1 };
}

/** A part another instance hands the Hub must be one the registered offer can hold: its place,
    its length and a hash that covers its bytes. */
bool fitsOffer (const Registry::HubChunk& part, const engine::FileOffer& offer, uint16_t stream) noexcept
{
    // The order of the checks matters. The index is proven to lie inside the offer before
    // partLength is asked about it, and the hash comes last because it reads every byte of the
    // part.
    return part.stream == stream && part.kind == (uint8_t) engine::ChunkKind::filePart && ! part.silent
        && part.tickStart >= 0 && part.tickStart < offer.parts && part.tickEnd == part.tickStart + 1
        && (int64_t) part.data.size() == offer.partLength (part.tickStart)
        && part.contentHash == engine::ContentHash::of (part.data.data(), part.data.size());
}

juce::String fromStd (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

//==============================================================================
// The Hub's side.

Registry::HubFileOffer PluginProcessor::HubPort::toHubOffer (const engine::FileOffer& offer)
{
    return { offer.id, offer.size, offer.parts, offer.contentHash, offer.name.toStdString() };
}

// The inverse of toHubOffer. It copies without checking, so a caller must validate the result
// itself, as offerAttachment does with the name and isValid.
engine::FileOffer PluginProcessor::HubPort::toFileOffer (const HubFileOffer& offer)
{
    engine::FileOffer out;
    out.id = offer.id;
    out.size = offer.size;
    out.parts = offer.parts;
    out.contentHash = offer.contentHash;
    out.name = fromStd (offer.name);
    return out;
}

uint64_t PluginProcessor::HubPort::attachmentRevision() const
{
    return processor.fileTransfers.revision();
}

// Lists a visiting instance's file in the Hub's table and reports in accepted the offer as it is
// listed, including the id the parts must be sent under. On a false return accepted is left
// untouched.
bool PluginProcessor::HubPort::offerAttachment (uint64_t owner, const std::string& sender, const HubFileOffer& offer,
                                                HubFileOffer& accepted)
{
    auto wanted = toFileOffer (offer);
    // Another module's instance is held to what a peer is: a name the sanitiser would change is refused.
    if (engine::sanitiseFileName (wanted.name) != wanted.name)
        return false;

    // Looked up before an id is drawn, so offering a listed file again returns the existing entry
    // and announces nothing to the peers a second time.
    if (const auto listed = processor.fileTransfers.listedOwnOffer (wanted))
    {
        accepted = toHubOffer (*listed);
        return true;
    }

    // The visitor's own id is replaced: its parts will lie in this instance's store, where only
    // nextAttachmentId knows which streams are taken. An id of 0 means that none is free.
    wanted.id = processor.nextAttachmentId();
    if (wanted.id == 0 || ! wanted.isValid())
        return false;

    // The table is not locked between the lookup above and this call, so the same file may have
    // been listed meanwhile. The alreadyListed outcome covers that case and hands back the earlier
    // offer, id included.
    const auto registered = processor.fileTransfers.registerOffer (wanted, fromStd (sender).substring (0, maxSenderChars), owner);
    switch (registered.outcome)
    {
        case engine::FileTransfers::Registration::alreadyListed:
            accepted = toHubOffer (registered.offer);
            return true;
        case engine::FileTransfers::Registration::added:
        {
            // Announced from the Hub's message thread, where its links are made and taken down:
            // the visitor's thread must not send through a link that may be going away.
            auto* hub = &processor;
            processor.postToMessageThread ([hub, record = engine::encodeFileOffer (wanted)] { hub->connectivity->sendToAllPeers (record); });
            accepted = toHubOffer (wanted);
            return true;
        }
        case engine::FileTransfers::Registration::withdrawn:
        case engine::FileTransfers::Registration::tableFull:
            return false;
    }
    return false;
}

// Appends to out without clearing it. Entries that are themselves copies of a Hub's list are left
// out, and a file without a sender is shown under this instance's display name.
void PluginProcessor::HubPort::listAttachments (std::vector<HubAttachment>& out)
{
    const auto entries = processor.fileTransfers.copy().entries;
    const auto hubName = processor.getDisplayName().toStdString();
    for (const auto& entry : entries)
        if (! entry.viaHub)
            out.push_back ({ entry.slot, toHubOffer (entry.offer),
                             entry.sender.isEmpty() ? hubName : entry.sender.toStdString(), entry.owner });
}

// Stores the parts that fit and returns how many the stream now holds, while put counts only those
// stored by this call. With 6 parts held, a call bringing 3 new ones and 1 duplicate sets put to 3
// and returns 9. For an unregistered stream nothing is stored, but the count is still returned.
uint32_t PluginProcessor::HubPort::takeFileParts (uint16_t stream, std::vector<HubChunk> parts, uint32_t& put)
{
    put = 0;
    auto& store = processor.ownStore;

    // Only the streams of registered offers take parts: the Hub's own shares and captures are
    // never another instance's to write.
    if (const auto offer = processor.fileTransfers.registeredOffer (stream))
    {
        for (auto& part : parts)
        {
            // A part already held with the same hash is skipped, so sending it again costs no
            // write and does not raise put.
            if (! fitsOffer (part, *offer, stream) || store.containsWithHash (partKey (0, stream, part.tickStart), part.contentHash))
                continue;

            const auto result = store.put (toOwnChunk (part));
            if (result != engine::ChunkStore::PutResult::refusedFull && result != engine::ChunkStore::PutResult::refusedPinned)
                ++put;
        }
    }
    return store.countFileParts (0, stream);
}

// Hands out an unbroken run of parts and stops at the first one missing. With first 4 and count 20
// it reads parts 4 to 11; if part 7 is absent, the caller gets 4, 5 and 6.
void PluginProcessor::HubPort::readFileParts (int32_t slot, uint16_t stream, int32_t first, int32_t count,
                                              std::vector<HubChunk>& out)
{
    // The slot number doubles as the peer number in the keys. It is raised to 0 before the cast,
    // since -1 would otherwise turn into 4294967295.
    const auto peer = (uint32_t) std::max (0, slot);
    const auto copyFrom = [&] (engine::ChunkStore& store)
    {
        for (int32_t index = std::max (0, first), end = index + std::clamp (count, 0, hubWindowParts); index < end; ++index)
        {
            engine::Chunk part;
            if (! store.get (partKey (peer, stream, index), part))
                return;
            out.push_back (toHubChunk (part));
        }
    };

    if (slot == 0)
        copyFrom (processor.ownStore);
    else
        processor.peerSlots.withStore (slot, copyFrom);
}

uint32_t PluginProcessor::HubPort::countFileParts (int32_t slot, uint16_t stream) const
{
    if (slot == 0)
        return processor.ownStore.countFileParts (0, stream);

    // A slot without a store counts as holding no parts, so callers need not check that the slot
    // is occupied.
    const auto store = processor.peerSlots.storeFor (slot);
    return store != nullptr ? store->countFileParts ((uint32_t) slot, stream) : 0;
}

//==============================================================================
// This instance's operations.

uint16_t PluginProcessor::nextAttachmentId()
{
    // Visitors' offers and this instance's own shares both draw ids here, possibly on different
    // threads, so the counter is used under the mutex.
    const std::lock_guard lock (fileStreamIdMutex);

    std::set<uint16_t> inUse;
    std::vector<engine::ChunkStore::KeyAndHash> keys;
    ownStore.listKeys (0, keys);
    for (const auto& [key, hash] : keys)
        if (key.kind == (uint8_t) engine::ChunkKind::filePart)
            inUse.insert (key.stream);
    // The parts in the store are not enough to tell which ids are taken: a registered offer has an
    // id before its first part arrives.
    for (const auto& entry : fileTransfers.listOwnOffers())
        inUse.insert (entry.offer.id);

    return engine::nextFileStreamId (fileStreamIdCounter, inUse).value_or (0);
}

// The visit itself does nothing; whether it could take place is the answer.
bool PluginProcessor::probeHubReachable()
{
    return visitHub ([] (Registry::HubEndpoint&, uint64_t) {});
}

bool PluginProcessor::hubAttachmentsReachable() const
{
    if (instanceRole.load() == role::hub)
        return true;

    // This method locks attachmentSyncMutex itself, so callers ask before they take it, as
    // fileAttachmentSnapshot does.
    const std::lock_guard lock (attachmentSyncMutex);
    return attachmentsActingAsHub;
}

// Returning true only means that the file was queued for cutting. The outcome comes later through
// onFileShared, called by finishFileShare; a false return has its reason in error and triggers no
// callback.
bool PluginProcessor::startFileShare (const juce::File& file, juce::String& error)
{
    const auto refuse = [&error] (const juce::String& why)
    {
        error = why;
        return false;
    };

    if (! probeHubReachable())
        return refuse (juce::String::fromUTF8 ("Files are shared through the Hub \xe2\x80\x94 no Hub instance is reachable"));
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return refuse ("File not found");

    const auto size = file.getSize();
    if (size <= 0)
        return refuse ("File is empty");
    if (size > engine::FileOffer::maxBytes)
        return refuse ("Files up to 256 MB can be shared");
    // Checked here to spare reading a file that cannot be listed. The table can still fill up
    // while the file is cut, which finishFileShare handles.
    if (fileTransfers.entryCount() >= (int) engine::FileTransfers::maxEntries)
        return refuse ("Attachment limit reached for this session");

    const auto streamId = nextAttachmentId();
    if (streamId == 0)
        return refuse ("No file stream id is left for this session");

    // Cutting runs on the file-job thread and writes the parts straight into ownStore. The result
    // is then posted, because listing and announcing belong to the message thread.
    const auto queued = fileJobs.enqueue ([this, file, streamId] {
        auto split = engine::splitFileIntoParts (file, ownStore, streamId);
        postToMessageThread ([this, split = std::move (split)] { finishFileShare (split); });
    });
    return queued || refuse ("This instance is closing");
}

void PluginProcessor::finishFileShare (const engine::FileSplitResult& split)
{
    if (! split.ok)
    {
        if (onFileShared)
            onFileShared (false, split.error);
        return;
    }

    int entryId = 0;
    {
        // The table's lock is held just for the insertion and released before anything is logged,
        // sent or called back.
        const auto held = fileTransfers.lock();
        entryId = fileTransfers.add (0, split.offer, {}, true, false, 0);
    }

    // The table filled up while the file was being cut: nothing is announced that nobody keeps.
    if (entryId == 0)
    {
        // The parts were stored while the file was cut. Left behind, they would take up memory and
        // keep their stream id in use, since nextAttachmentId counts the streams found in the
        // store.
        ownStore.removeFileStream (0, split.offer.id);
        logDiagnostic ("PROC[" + logTag() + "] shared file '" + split.offer.name + "' refused: the attachment table is full");
        if (onFileShared)
            onFileShared (false, "Attachment limit reached for this session");
        return;
    }

    connectivity->sendToAllPeers (engine::encodeFileOffer (split.offer));
    if (onFileShared)
        onFileShared (true, {});
    wakeTrackLink();
}

// Gathers one row per table entry in separate passes, so that the Hub is visited with neither
// mutex held and the two mutexes are never held together. Rows and entries keep the same order,
// which lets the Hub pass pair them by index.
std::vector<PluginProcessor::FileAttachmentInfo> PluginProcessor::fileAttachmentSnapshot()
{
    const auto entries = fileTransfers.copy().entries;
    std::vector<FileAttachmentInfo> infos;
    bool anyCopy = false;

    for (const auto& entry : entries)
    {
        FileAttachmentInfo info;
        info.id = entry.id;
        info.slot = entry.slot;
        info.name = entry.offer.name;
        info.size = entry.offer.size;
        info.parts = entry.offer.parts;
        info.sender = entry.sender;
        info.mine = entry.mine;
        info.viaHub = entry.viaHub;
        // An owner id wins if there is one; a Hub copy without one gets its slot above
        // hubCopySharerBase; the rest get 0, which covers this instance's own shares.
        info.sharerKey = entry.owner != 0 ? entry.owner : entry.viaHub ? (uint64_t) entry.slot + hubCopySharerBase : 0;
        anyCopy = anyCopy || entry.viaHub;

        // The parts of a copy lie in the Hub's store. The count stays 0 here and is filled in by
        // the visit below, or remains 0 if no Hub is reached.
        if (entry.viaHub)
            info.partsHere = 0;
        else if (entry.slot == 0)
            info.partsHere = (int) ownStore.countFileParts (0, entry.offer.id);
        else if (const auto store = peerSlots.storeFor (entry.slot))
            info.partsHere = (int) store->countFileParts ((uint32_t) entry.slot, entry.offer.id);
        infos.push_back (info);
    }

    if (anyCopy)
        visitHub ([&infos, &entries] (Registry::HubEndpoint& hub, uint64_t) {
            for (size_t i = 0; i < infos.size(); ++i)
                if (infos[i].viaHub)
                    infos[i].partsHere = (int) hub.countFileParts (entries[i].slot, entries[i].offer.id);
        });

    const bool onHub = hubAttachmentsReachable();
    {
        const std::lock_guard lock (attachmentSyncMutex);
        for (auto& info : infos)
        {
            info.onHubList = onHub && ! info.viaHub ? 1 : 0;
            if (! info.mine)
                continue;

            info.totalParts = info.parts;
            // At the Hub there is nothing to hand over, so its own part count decides: 5 of 8
            // parts reads as handing over, 8 of 8 as on the Hub. Other instances rely on their
            // handover record, and without one the row keeps its defaults.
            if (attachmentsActingAsHub || instanceRole.load() == role::hub)
            {
                info.hubParts = info.partsHere;
                info.handoverState = info.partsHere < info.parts ? HandoverState::handingOver : HandoverState::onHub;
            }
            else if (const auto found = handovers.find (info.id); found != handovers.end())
            {
                info.hubParts = found->second.partsAtHub;
                info.handoverState = found->second.view();
            }
        }
    }

    for (auto& info : infos)
    {
        info.complete = info.partsHere >= info.parts;
        const std::lock_guard lock (attachmentJobMutex);
        if (const auto found = attachmentJobs.find (info.id); found != attachmentJobs.end())
        {
            info.busy = found->second.busy;
            info.verifyFailed = found->second.verifyFailed;
            info.localPath = found->second.localPath;
        }
    }
    return infos;
}

// Removes the entry and what was kept for it, unless a job is busy with it. The return value tells
// the caller what the removal meant: gone, busy, done, withdrawn on the Hub or dropped there.
int PluginProcessor::discardAttachment (int entryId)
{
    const auto entry = fileTransfers.find (entryId);
    if (! entry)
        return attachmentGone;

    {
        const std::lock_guard lock (attachmentJobMutex);
        if (const auto found = attachmentJobs.find (entryId); found != attachmentJobs.end() && found->second.busy)
            return attachmentBusy;
    }

    const bool hub = hubAttachmentsReachable();
    {
        const std::lock_guard lock (attachmentJobMutex);
        attachmentJobs.erase (entryId);
    }
    fileTransfers.remove (entryId);
    {
        const std::lock_guard lock (attachmentSyncMutex);
        handovers.erase (entryId);
    }

    if (projectCacheDir() != juce::File())
        attachmentFile (entry->slot, entry->offer.id, entry->viaHub).deleteRecursively();

    // Only a file received directly from a peer has its parts in that peer's slot store; the parts
    // of a Hub copy were never in it.
    if (entry->slot > 0 && ! entry->viaHub)
        peerSlots.withStore (entry->slot, [&entry] (engine::ChunkStore& store) {
            store.removeFileStream ((uint32_t) entry->slot, entry->offer.id);
        });

    if (! hub || entry->viaHub)
        return attachmentDone;
    return isRegisteredOffer (*entry) ? attachmentWithdrawnOnHub : attachmentDropped;
}

// Clears the remembered failure and starts over. A file whose parts proved bad is fetched again if
// its peer is live; otherwise the file is prepared anew from the parts at hand.
int PluginProcessor::retryAttachment (int entryId)
{
    const auto entry = fileTransfers.find (entryId);
    if (! entry)
        return attachmentGone;

    bool failed = false;
    juce::String localPath;
    {
        const std::lock_guard lock (attachmentJobMutex);
        // Indexing creates a blank job state if there was none, so a first attempt and a repeated
        // one take the same path.
        auto& state = attachmentJobs[entryId];
        if (state.busy)
            return attachmentBusy;
        // Read before the two fields are reset, because it decides further down between fetching
        // the parts again and only preparing the file again.
        failed = state.verifyFailed || state.lastResult == engine::receivedFileInvalid;
        state.verifyFailed = false;
        state.lastResult = 0;
        // The path is moved out under the lock and the file deleted after it is released, so the
        // snapshot no longer shows a path that is about to vanish.
        localPath = std::exchange (state.localPath, {});
    }

    if (localPath.isNotEmpty())
        juce::File (localPath).deleteFile();

    {
        const std::lock_guard lock (attachmentSyncMutex);
        handovers.erase (entryId);
    }
    wakeTrackLink();

    if (entry->slot == 0 && ! entry->viaHub)
    {
        prepareAttachmentFile (entryId);
        return attachmentDone;
    }

    // Bad parts are thrown away only while their sender is live. With the peer gone they could not
    // be replaced, so they stay and are verified once more.
    const auto* slotEntry = transport.slotEntry (entry->slot);
    if (failed && ! entry->viaHub && slotEntry != nullptr && slotEntry->isLive())
    {
        // Parts that do not verify are dropped, so that the connected peer is asked for them again.
        peerSlots.withStore (entry->slot, [&entry] (engine::ChunkStore& store) {
            store.removeFileStream ((uint32_t) entry->slot, entry->offer.id);
        });
        return attachmentDropped;
    }

    prepareAttachmentFile (entryId);
    return failed ? attachmentReverifying : attachmentDone;
}

void PluginProcessor::restoreForgottenAttachments()
{
    if (fileTransfers.forgottenCount() == 0)
        return;

    fileTransfers.restoreForgotten();
    {
        // Clearing the flag marks the Hub's list as not fetched, so that the restored entries do
        // not depend on a list taken while they were forgotten.
        const std::lock_guard lock (attachmentSyncMutex);
        hubListFetched = false;
    }
    wakeTrackLink();
}

void PluginProcessor::wakeTrackLink()
{
    // The link may not exist, in which case there is nobody to wake.
    if (trackLink != nullptr)
        trackLink->notify();
}
} // namespace gantrook::rewrite
