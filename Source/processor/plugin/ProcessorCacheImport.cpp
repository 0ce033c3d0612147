// Bringing another project's takes into this one, taking over a remembered session, and the
// per-lane summary of what the project cache holds.
#include "PluginProcessor.h"

#include <base/DiagnosticsLog.h>
#include <base/FileHelpers.h>
#include <base/Utf8.h>
#include <engine/cache/ProjectCacheCopy.h>
#include <processor/SessionNames.h>

namespace gantrook::rewrite
{
namespace
{
constexpr int sessionLabelLimit = 64;

// Sizes are reported per kind and as their sum: 300 bytes of audio, 20 of MIDI and 80 of files
// give a total of 400.
shell::cachecopy::LaneTakes summarise (const engine::ChunkStore& store, int32_t peer, const juce::String& name, bool live)
{
    const auto bytes = store.bytesByKind();
    shell::cachecopy::LaneTakes lane;
    lane.peer = peer;
    lane.name = name;
    lane.chunks = store.chunkCount();
    lane.audioBytes = (int64_t) bytes.audio;
    lane.midiBytes = (int64_t) bytes.midi;
    lane.fileBytes = (int64_t) bytes.file;
    lane.totalBytes = lane.audioBytes + lane.midiBytes + lane.fileBytes;
    lane.live = live;
    return lane;
}
} // namespace

bool PluginProcessor::importProjectCache (const juce::String& otherId)
{
    return startImport (otherId, CacheJob::importProject, std::make_shared<CacheJobOutcome>(), [] {});
}

// Returns false without running afterImport if the id is empty, malformed or this project's own.
// Otherwise the copy runs as the job's work, and its finish step loads the result and then calls
// afterImport.
bool PluginProcessor::startImport (const juce::String& otherId, CacheJob job, std::shared_ptr<CacheJobOutcome> outcome,
                                   std::function<void()> afterImport)
{
    if (otherId.isEmpty() || otherId == getProjectCacheId() || ! isUuidString (otherId))
        return false;

    // Nothing of this instance writes into either folder while the files are copied.
    const auto source = pickProjectCacheDir (cacheRootFolder(), legacyCacheRootIfDefault(), otherId);
    // Both folders are settled before the job starts, so a change of root or project during the
    // copy does not redirect it.
    const auto destination = projectCacheDir();
    const auto work = [this, outcome, otherId, source, destination] {
        outcome->ok = destination != juce::File() && copyProjectCache (source, destination, false);
        if (! outcome->ok)
            logDiagnostic ("PROC[" + logTag() + "] import of project " + otherId + " into " + destination.getFullPathName()
                           + " was incomplete");
    };
    // The scan and afterImport run even when the copy was incomplete, so whatever did arrive is
    // loaded. Returning no further stage ends the job.
    const auto finish = [this, afterImport]() -> std::shared_ptr<CacheJobStage> {
        scanCache();
        afterImport();
        return nullptr;
    };
    return startCacheJob (job, {}, { work, finish }, std::move (outcome));
}

// Takes over the remembered session's id and label, with its project's takes if they can be
// imported. It returns false, changing nothing, only while another cache job runs.
bool PluginProcessor::adoptRecentSession (const engine::RecentSessionEntry& entry)
{
    // The entry is captured by value, because this may run after the import, when the caller's
    // reference could be gone.
    const auto takeOver = [this, entry] {
        adoptSessionId (entry.sessionId);
        const auto label = entry.label.substring (0, sessionLabelLimit).toStdString();
        setSessionLabel (sanitizeUtf8 (label.data(), label.size()));
        rememberSession();
    };

    auto outcome = std::make_shared<CacheJobOutcome>();
    outcome->job = CacheJob::adoptSession;
    outcome->ok = true;
    // Without a project, or with the one already open, there is nothing to copy, so the session is
    // taken over and reported at once.
    if (entry.projectId.isEmpty() || entry.projectId == getProjectCacheId())
    {
        takeOver();
        reportCacheJob (*outcome);
        return true;
    }

    // Asked before startImport, so that a running job turns the request down instead of leading to
    // the fallback below, which leaves the takes behind.
    if (isCacheJobRunning())
        return false;

    if (startImport (entry.projectId, CacheJob::adoptSession, outcome, takeOver))
        return true;

    // A remembered project that cannot be imported leaves its takes behind; the rest is taken.
    takeOver();
    outcome->ok = false;
    reportCacheJob (*outcome);
    return true;
}

void PluginProcessor::forEachLaneTakes (const std::function<void (const shell::cachecopy::LaneTakes&)>& callback) const
{
    if (callback == nullptr)
        return;

    // The own lane comes first, as peer 0 with no name, and always counts as live; the occupied
    // peer slots follow.
    callback (summarise (ownStore, 0, {}, true));

    for (const auto& slot : occupiedSlots())
    {
        const auto n = (int) slot->slot;
        const auto* entry = transport.slotEntry (n);
        callback (summarise (slot->store, n, peerSlotDisplayName (n), entry != nullptr && entry->isLive()));
    }
}

std::vector<shell::cachecopy::LaneTakes> PluginProcessor::laneTakes() const
{
    std::vector<shell::cachecopy::LaneTakes> lanes;
    forEachLaneTakes ([&lanes] (const shell::cachecopy::LaneTakes& lane) { lanes.push_back (lane); });
    return lanes;
}
} // namespace gantrook::rewrite
