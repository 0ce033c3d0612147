/*
 * Writes shared files from their stored parts to disk, either into the project's cache folder or
 * to an export target given by the caller. Both requests look up the transfer, mark its job busy
 * under attachmentJobMutex and queue the write. The job picks a part source by where the parts
 * live (own store, a peer's store or the Hub), records the outcome under the same mutex and then
 * posts the callback to the message thread. The busy mark has to be cleared however a job ends,
 * since a request for a busy entry is turned away.
 */
#include "ProcessorHubPort.h"

#include <base/DiagnosticsLog.h>
#include <engine/hub/FileNames.h>
#include <engine/hub/FileParts.h>

namespace gantrook::rewrite
{
namespace
{
constexpr int32_t hubWindowParts = 8;
} // namespace

void PluginProcessor::wireSharedFiles()
{
    setLiveFileStreamsSource ([this] { return fileTransfers.liveFileStreams(); });
}

juce::File PluginProcessor::attachmentFile (int slot, uint16_t streamId, bool viaHub) const
{
    // The prefix keeps the two origins apart: slot 3, stream 12 gives "3_12" directly and
    // "hub3_12" through the Hub.
    return projectCacheDir().getChildFile ("files").getChildFile ((viaHub ? "hub" : "") + juce::String (slot) + "_" + juce::String (streamId));
}

juce::String PluginProcessor::attachmentResultText (int result)
{
    // Success gives an empty text, and a result without a case of its own falls back to the
    // general message.
    switch (result)
    {
        case engine::receivedFileWritten: return {};
        case engine::receivedFilePartMissing: return "Still receiving - try again when the transfer completes";
        case engine::receivedFileInvalid: return "Transfer failed verification - ask the sender to re-share";
        case engine::receivedFileNotWritten: return "Couldn't write the file (disk full or unwritable?)";
        default: return "Export failed";
    }
}

PluginProcessor::AttachmentJobState PluginProcessor::attachmentJobState (int entryId) const
{
    const std::lock_guard lock (attachmentJobMutex);
    // Looked up with find, so asking about an unknown entry returns a default state without adding
    // one to the map.
    const auto found = attachmentJobs.find (entryId);
    return found != attachmentJobs.end() ? found->second : AttachmentJobState();
}

int PluginProcessor::writeAttachmentFile (const engine::FileTransfer& entry, const juce::File& target)
{
    engine::FilePartSource source;
    if (entry.viaHub)
    {
        source = hubPartSource (entry);
    }
    else if (entry.slot == 0)
    {
        source = [this] (const engine::Chunk::Key& key, engine::Chunk& out) { return ownStore.get (key, out); };
    }
    else
    {
        // The store is looked up once, when the source is made. Without one, each part reads as
        // missing and the write fails with a result instead of a null access.
        source = [store = peerSlots.storeFor (entry.slot)] (const engine::Chunk::Key& key, engine::Chunk& out)
        { return store != nullptr && store->get (key, out); };
    }

    juce::String reason;
    const auto result = engine::writeReceivedFile (source, (uint32_t) entry.slot, entry.offer, target, &reason);
    if (result != engine::receivedFileWritten)
        logDiagnostic ("PROC[" + logTag() + "] shared file " + juce::String (entry.id) + " not written (" + juce::String (result) + "): " + reason);
    return result;
}

engine::FilePartSource PluginProcessor::hubPartSource (const engine::FileTransfer& entry)
{
    // A copy's parts live in the Hub's store; they are fetched a window at a time, so that one
    // visit serves several parts and no more than a window is held here.
    auto window = std::make_shared<std::map<int32_t, engine::Chunk>>();
    return [this, window, slot = entry.slot, parts = entry.offer.parts] (const engine::Chunk::Key& key, engine::Chunk& out)
    {
        // A negative tick is read as part 0. Asked in order, a file of 20 parts takes three visits
        // if the Hub returns all it is asked for: 0 to 7, 8 to 15, then 16 to 19, because the last
        // count is min(8, 20 - 16) = 4.
        const auto index = std::max (0, key.tickStart);
        if (window->count (index) == 0)
        {
            window->clear();
            visitHub ([&] (engine::SharedSessionRegistry::HubEndpoint& hub, uint64_t) {
                std::vector<engine::SharedSessionRegistry::HubChunk> fetched;
                hub.readFileParts (slot, key.stream, index, std::min (hubWindowParts, parts - index), fetched);
                for (const auto& part : fetched)
                {
                    auto chunk = HubPort::toOwnChunk (part);
                    // The part takes the peer of the key that was asked for, not the one the
                    // conversion gave it.
                    chunk.key.peer = key.peer;
                    (*window)[chunk.key.tickStart] = std::move (chunk);
                }
            });
        }

        const auto found = window->find (index);
        // Also reached when the visit did not run or brought other parts only; the writer then
        // sees the part as missing.
        if (found == window->end())
            return false;
        // Moved out and erased to release its memory early, so asking for the same part again
        // costs another visit.
        out = std::move (found->second);
        window->erase (found);
        return true;
    };
}

void PluginProcessor::prepareAttachmentFile (int entryId)
{
    const auto entry = fileTransfers.find (entryId);
    if (! entry)
        return;

    {
        const std::lock_guard lock (attachmentJobMutex);
        auto& state = attachmentJobs[entryId];
        // Checked and marked busy under one lock, so two requests cannot both queue a job. The
        // file on disk is looked at as well, so a prepared copy that was deleted is written again.
        if (state.busy || (state.localPath.isNotEmpty() && juce::File (state.localPath).existsAsFile()))
            return;
        state.busy = true;
    }

    const auto target = engine::sharedFileIn (attachmentFile (entry->slot, entry->offer.id, entry->viaHub), entry->offer.name);
    queueFileJob (entryId, *entry, target, false);
}

bool PluginProcessor::beginAttachmentExport (int entryId, const juce::File& target)
{
    const auto entry = fileTransfers.find (entryId);
    if (! entry)
        return false;

    {
        const std::lock_guard lock (attachmentJobMutex);
        auto& state = attachmentJobs[entryId];
        // Only a running job stops an export; a copy already prepared does not, since the target
        // is a different file.
        if (state.busy)
            return false;
        state.busy = true;
    }

    queueFileJob (entryId, *entry, target, true);
    return true;
}

void PluginProcessor::queueFileJob (int entryId, const engine::FileTransfer& entry, const juce::File& target, bool isExport)
{
    const auto queued = fileJobs.enqueue ([this, entryId, entry, target, isExport] {
        const auto result = writeAttachmentFile (entry, target);
        {
            const std::lock_guard lock (attachmentJobMutex);
            auto& state = attachmentJobs[entryId];
            state.busy = false;
            state.lastResult = result;
            // Either kind of job can set the mark, but only a prepare that ends another way clears
            // it; a successful export leaves it standing.
            if (result == engine::receivedFileInvalid)
                state.verifyFailed = true;
            else if (! isExport)
                state.verifyFailed = false;
            // Kept for prepared copies only, or prepareAttachmentFile would take an export's
            // target for the cached copy.
            if (! isExport && result == engine::receivedFileWritten)
                state.localPath = target.getFullPathName();
        }

        // Posted after the lock is released; the callback is picked when the message runs, not
        // when the job ends.
        postToMessageThread ([this, entryId, result, isExport] {
            const auto& callback = isExport ? onAttachmentExported : onAttachmentPrepared;
            if (callback)
                callback (entryId, result == engine::receivedFileWritten, attachmentResultText (result));
        });
    });

    if (! queued) // torn down: the job would never run, so it must not stay busy
    {
        const std::lock_guard lock (attachmentJobMutex);
        attachmentJobs[entryId].busy = false;
    }
}

void PluginProcessor::drainFileJobs()
{
    fileJobs.drain();
}
} // namespace gantrook::rewrite
