// Moving the cache root, and resetting a project's cache into its trash and back. Every step that
// moves takes first stops the disk writers it could race with and re-attaches them on every
// path, and every report says what really happened.
#include "PluginProcessor.h"

#include <base/DiagnosticsLog.h>
#include <base/FileHelpers.h>
#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <engine/cache/ProjectCacheCopy.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/cache/StaleProjectSweep.h>
#include <engine/chunks/CacheRoot.h>

#include <algorithm>

namespace gantrook::rewrite
{
namespace
{
bool sameRoot (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}

/** Every other live instance; the caller holds the live-instance lock. */
std::vector<PluginProcessor*> otherInstances (const PluginProcessor* self)
{
    std::vector<PluginProcessor*> others;
    for (auto* processor : PluginProcessor::liveInstances())
        if (processor != self)
            others.push_back (processor);
    return others;
}

/** A ".gkchunk" file that is not an older take (".v<N>" before the extension, N above 0). */
bool isCurrentTakeFile (const juce::File& file)
{
    if (! file.getFileName().endsWith (".gkchunk"))
        return false;
    const auto stem = file.getFileNameWithoutExtension();
    if (! stem.contains ("."))
        return true;
    const auto suffix = stem.fromLastOccurrenceOf (".", false, false);
    const auto digits = suffix.substring (1);
    return ! (suffix.startsWith ("v") && digits.isNotEmpty() && digits.containsOnly ("0123456789") && digits.getIntValue() != 0);
}

int32_t countTakes (const juce::File& folder, int64_t& bytes)
{
    bytes = 0;
    int32_t current = 0;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.gkchunk", juce::File::FollowSymlinks::no))
    {
        bytes += file.getSize();
        current += isCurrentTakeFile (file) ? 1 : 0;
    }
    return current;
}

bool holdsAnyFile (const juce::File& folder)
{
    return ! folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).isEmpty();
}

/** Moves the project's takes and shared files into its trash folder; on failure everything that
    can be is put back. */
PluginProcessor::ResetOutcome moveTakesToTrash (const juce::File& project, const juce::File& trash,
                                                const std::vector<std::shared_ptr<engine::PeerSlots::Slot>>& slots,
                                                const juce::String& noTrashFolder)
{
    PluginProcessor::ResetOutcome outcome;
    outcome.trashFolder = trash.getFullPathName();
    const auto fail = [&outcome] (const juce::String& message) {
        outcome.message = message;
        return outcome;
    };

    // The previous reset's takes are put aside, not deleted, until this reset is known to work.
    const auto previousTrash = project.getChildFile ("trash.previous");
    previousTrash.deleteRecursively (false);
    if (trash.isDirectory() && ! moveFolderTree (trash, previousTrash))
        return fail ("Couldn't empty the previous trash folder at " + trash.getFullPathName());
    const auto restorePreviousTrash = [&] {
        if (previousTrash.isDirectory() && ! trash.exists())
            moveFolderTree (previousTrash, trash);
    };

    if (! createDirectoryTree (trash))
    {
        restorePreviousTrash();
        return fail (noTrashFolder);
    }

    // Shared files go into the trash too, so that an undo can bring them back.
    juce::StringArray sources { "self" };
    for (const auto& slot : slots)
        sources.add ("peer-" + juce::String (slot->slot));
    sources.add ("files");

    juce::StringArray moved;
    for (const auto& name : sources)
    {
        const auto source = project.getChildFile (name);
        if (! source.isDirectory())
            continue;
        if (moveFolderTree (source, trash.getChildFile (name)))
        {
            moved.add (name);
            continue;
        }

        bool allBack = moveFolderTree (trash.getChildFile (name), source);
        for (const auto& done : moved)
            allBack = moveFolderTree (trash.getChildFile (done), project.getChildFile (done)) && allBack;
        const bool filesLeft = holdsAnyFile (trash);
        if (allBack && ! filesLeft)
        {
            trash.deleteRecursively (false);
            restorePreviousTrash();
        }
        return fail (filesLeft ? "Couldn't move " + name + " into the trash folder, and some takes could not be put back. "
                                 "They are in the trash folder inside the cache folder, and Undo restores them."
                               : "Couldn't move " + name + " into the trash folder, so nothing was reset.");
    }

    outcome.movedTakes = countTakes (trash, outcome.movedBytes);
    previousTrash.deleteRecursively (false);
    outcome.ok = true;
    return outcome;
}
} // namespace

juce::StringArray PluginProcessor::liveProjectCacheIds()
{
    const std::lock_guard<std::mutex> lock (liveInstancesMutex());
    juce::StringArray ids;
    for (auto* processor : liveInstances())
    {
        ids.addIfNotAlreadyThere (processor->getProjectCacheId());
        // A project the host restored while another instance held its id waits as a claim.
        if (const auto claim = processor->identityClaimSnapshot(); claim.pending && claim.projectId.isNotEmpty())
            ids.addIfNotAlreadyThere (claim.projectId);
    }
    return ids;
}

//==============================================================================
bool PluginProcessor::applyCacheFolder (const juce::File& folder)
{
    if (isCacheJobRunning())
        return false;

    const auto old = cacheRootFolder();
    const auto target = folder == juce::File() ? defaultCacheRoot() : folder;
    const auto told = [this] (bool ok) {
        reportCacheJob ({ CacheJob::moveRoot, ok, {}, {} });
        return true;
    };

    if (sameRoot (target, old))
        return told (true);

    if (! createDirectoryTree (target) || ! engine::inspectCacheRoot (target, false, true).writable)
        return told (false);

    // Every instance of the process writes below the old root: all stop before anything moves,
    // and all follow (or go back to the old root) afterwards.
    std::vector<PluginProcessor*> others;
    {
        const std::lock_guard<std::mutex> lock (liveInstancesMutex());
        others = otherInstances (this);
    }

    auto outcome = std::make_shared<CacheJobOutcome>();
    auto moved = std::make_shared<CacheRootMoveOutcome>();
    const auto work = [old, target, moved, outcome] {
        *moved = moveCacheRootProjects (old, target);
        if (moved->ok() && sameRoot (old, defaultCacheRoot()))
        {
            const auto legacy = moveCacheRootProjects (legacyCacheRoot(), target);
            moved->moved += legacy.moved;
            moved->leftBehind.addArray (legacy.leftBehind);
        }
        outcome->ok = moved->ok();
        if (! outcome->ok)
            return;

        // Written before the other instances have their stores back, so that they attach below the new root.
        auto& store = appSettings();
        writeSetting (store, settings::cacheFolder, target.getFullPathName());
        writeSetting (store, settings::cacheRootMarkedPath, target.getFullPathName());
        store.saveIfNeeded();
    };

    const auto finish = [this, old, target, moved, outcome]() -> std::shared_ptr<CacheJobStage> {
        const std::lock_guard<std::mutex> lock (liveInstancesMutex());
        const auto others = otherInstances (this);
        if (! outcome->ok)
        {
            logDiagnostic ("PROC[" + logTag() + "] cache root change to " + target.getFullPathName() + " failed: "
                           + juce::String (moved->leftBehind.size()) + " project folder(s) could not be moved; the cache stays at "
                           + old.getFullPathName());
            attachDiskStores();
            for (auto* other : others)
                other->attachDiskStores();
            return nullptr;
        }

        clearCacheRootLatch();
        logDiagnostic ("PROC[" + logTag() + "] cache root moved: " + old.getFullPathName() + " -> " + target.getFullPathName()
                       + " (" + juce::String (moved->moved) + " project folder(s))");
        scanCache();
        for (auto* other : others)
            other->followCacheRoot();
        return nullptr;
    };

    return startCacheJob (CacheJob::moveRoot, others, { work, finish }, outcome);
}

bool PluginProcessor::followCacheRoot()
{
    const auto root = cacheRootFolder();
    const auto old = lastScannedRoot;

    if (old == juce::File())
    {
        lastScannedRoot = root;
        return false;
    }
    // A job holding the stores moves or copies folders; the next pass looks again.
    if (sameRoot (root, old) || isCacheJobRunning())
        return false;

    stopOwnDiskWriters();

    const auto id = getProjectCacheId();
    const auto from = old.getChildFile (id);
    const auto to = root.getChildFile (id);
    if (isUuidString (id) && from.isDirectory() && ! sameRoot (from, to) && ! copyProjectCache (from, to, true))
        logDiagnostic ("PROC cache root follow: could not clone " + from.getFullPathName() + " -> " + to.getFullPathName());

    logDiagnostic ("PROC cache root followed: " + old.getFullPathName() + " -> " + root.getFullPathName());
    scanCache();
    return true;
}

//==============================================================================
bool PluginProcessor::resetToTrash()
{
    if (isCacheJobRunning())
        return false;

    auto outcome = std::make_shared<CacheJobOutcome>();
    outcome->job = CacheJob::resetToTrash;
    auto& reset = outcome->reset;
    const auto project = projectCacheDir();
    const auto trash = project.getChildFile ("trash");
    reset.trashFolder = trash.getFullPathName();

    const auto noTrashFolder = "Couldn't create a trash folder at " + trash.getFullPathName()
                             + " - the cache folder may be missing or read-only.";
    const auto refuse = [this, outcome] (const juce::String& message) {
        refreshTrashState();
        outcome->reset.message = message;
        reportCacheJob (*outcome);
        return true;
    };

    if (project == juce::File())
        return refuse (noTrashFolder);
    if (trash.exists() && ! trash.isDirectory())
        return refuse ("Something that is not a folder is in the way at " + trash.getFullPathName());

    const auto slots = occupiedSlots();
    const auto work = [this, outcome, project, trash, slots, noTrashFolder] {
        outcome->reset = moveTakesToTrash (project, trash, slots, noTrashFolder);
        outcome->ok = outcome->reset.ok;
        if (! outcome->ok)
            return;

        // What is on disk is now in the trash; takes captured or received since the writers
        // stopped exist only in memory and stay, to be written once the writers are back.
        ownStore.forgetPersisted();
        for (const auto& slot : slots)
        {
            slot->store.forgetPersisted();
            if (auto* entry = transport.slotEntry ((int) slot->slot))
                entry->cachedKeys = 0;
        }
    };

    const auto finish = [this, outcome]() -> std::shared_ptr<CacheJobStage> {
        // A lane left with neither takes nor a name is gone for the user: so is how it was mixed.
        if (outcome->ok)
            for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
                if (peerSlotDisplayName (slot).isEmpty())
                    clearSlotMuteSolo (slot);
        attachDiskStores();
        refreshTrashState();
        return nullptr;
    };

    return startCacheJob (CacheJob::resetToTrash, {}, { work, finish }, outcome);
}

bool PluginProcessor::undoReset()
{
    if (isCacheJobRunning())
        return false;

    auto outcome = std::make_shared<CacheJobOutcome>();
    outcome->job = CacheJob::undoReset;
    const auto project = projectCacheDir();
    const auto trash = project.getChildFile ("trash");

    if (project == juce::File() || ! trash.isDirectory())
    {
        outcome->undo.message = "There is nothing left from the last reset to put back.";
        refreshTrashState();
        reportCacheJob (*outcome);
        return true;
    }

    struct Held
    {
        std::vector<engine::Chunk> own;
        std::vector<std::pair<int, std::vector<engine::Chunk>>> slots;

        bool any() const
        {
            return ! own.empty() || std::any_of (slots.begin(), slots.end(), [] (const auto& held) { return ! held.second.empty(); });
        }
    };
    auto held = std::make_shared<Held>();
    const auto slots = occupiedSlots();

    const auto moveBack = [this, outcome, project, trash, slots, held] {
        auto& undoneHere = outcome->undo;
        for (const auto& file : trash.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        {
            const auto destination = project.getChildFile (file.getRelativePathFrom (trash));
            const bool current = isCurrentTakeFile (file);
            if (destination.existsAsFile())
            {
                undoneHere.keptNewerTakes += current ? 1 : 0;
                continue;
            }
            if (createDirectoryTree (destination.getParentDirectory()) && file.moveFileTo (destination))
                undoneHere.restoredTakes += current ? 1 : 0;
            else if (undoneHere.message.isEmpty())
                undoneHere.message = "Some takes could not be moved back out of the trash folder.";
        }

        // The stores are reloaded from the folders. Takes that exist only in memory (captured since
        // the writers stopped, or never written by a failing disk) are kept aside and put back
        // afterwards, so that they are current again and get written.
        held->own = ownStore.clearTakingUnpersisted();
        for (const auto& slot : slots)
            held->slots.emplace_back ((int) slot->slot, slot->store.clearTakingUnpersisted());
    };

    const auto tidyUp = [this, outcome, trash] {
        if (! holdsAnyFile (trash))
            trash.deleteRecursively (false);
        refreshTrashState();
        outcome->undo.ok = outcome->undo.message.isEmpty();
        outcome->ok = outcome->undo.ok;
    };

    // Once the folders are read back in, the kept takes go back over them.
    const auto putBack = [this, held] {
        joinCacheLoader();
        for (const auto& chunk : held->own)
            if (! ownStore.containsWithHash (chunk.key, chunk.contentHash))
                ownStore.put (chunk);
        for (const auto& [n, chunks] : held->slots)
            if (auto store = peerSlots.storeFor (n))
                for (const auto& chunk : chunks)
                    if (! store->containsWithHash (chunk.key, chunk.contentHash))
                        store->put (chunk);
    };

    const auto rescan = [this, held, putBack, tidyUp]() -> std::shared_ptr<CacheJobStage> {
        scanCache();
        if (! held->any())
        {
            tidyUp();
            return nullptr;
        }
        return std::make_shared<CacheJobStage> (CacheJobStage { putBack, [tidyUp]() -> std::shared_ptr<CacheJobStage> {
                                                                    tidyUp();
                                                                    return nullptr;
                                                                } });
    };

    return startCacheJob (CacheJob::undoReset, {}, { moveBack, rescan }, outcome);
}

bool PluginProcessor::emptyTrash()
{
    if (isCacheJobRunning())
        return false;

    const auto trash = projectCacheDir().getChildFile ("trash");
    const bool gone = ! trash.exists() || (trash.deleteRecursively (false) && ! trash.exists());
    refreshTrashState();
    return gone;
}

void PluginProcessor::refreshTrashState()
{
    const auto trash = projectCacheDir().getChildFile ("trash");
    TrashState state;
    if (projectCacheDir() != juce::File() && trash.isDirectory())
    {
        state.takeCount = countTakes (trash, state.bytes);
        state.hasUndo = state.takeCount > 0;
        state.modifiedMs = lastWriteMs (trash);
    }
    trashState = state;
}
} // namespace gantrook::rewrite
