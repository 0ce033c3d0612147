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
    const auto old = cacheRootFolder();
    const auto target = folder == juce::File() ? defaultCacheRoot() : folder;

    if (sameRoot (target, old))
        return true;

    if (! createDirectoryTree (target) || ! engine::inspectCacheRoot (target, false, true).writable)
        return false;

    // Every instance of the process writes below the old root: all stop before anything moves,
    // and all follow (or go back to the old root) afterwards.
    const std::lock_guard<std::mutex> lock (liveInstancesMutex());
    const auto others = otherInstances (this);
    stopDiskStores();
    for (auto* other : others)
        other->stopDiskStores();

    auto outcome = moveCacheRootProjects (old, target);
    if (outcome.ok() && sameRoot (old, defaultCacheRoot()))
    {
        const auto legacy = moveCacheRootProjects (legacyCacheRoot(), target);
        outcome.moved += legacy.moved;
        outcome.leftBehind.addArray (legacy.leftBehind);
    }

    if (! outcome.ok())
    {
        logDiagnostic ("PROC[" + logTag() + "] cache root change to " + target.getFullPathName() + " failed: "
                       + juce::String (outcome.leftBehind.size()) + " project folder(s) could not be moved; the cache stays at "
                       + old.getFullPathName());
        attachDiskStores();
        for (auto* other : others)
            other->attachDiskStores();
        return false;
    }

    auto& store = appSettings();
    writeSetting (store, settings::cacheFolder, target.getFullPathName());
    writeSetting (store, settings::cacheRootMarkedPath, target.getFullPathName());
    store.saveIfNeeded();
    clearCacheRootLatch();

    logDiagnostic ("PROC[" + logTag() + "] cache root moved: " + old.getFullPathName() + " -> " + target.getFullPathName()
                   + " (" + juce::String (outcome.moved) + " project folder(s))");
    scanCache();
    for (auto* other : others)
        other->followCacheRoot();
    return true;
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
    if (sameRoot (root, old))
        return false;

    stopDiskStores();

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
PluginProcessor::ResetOutcome PluginProcessor::resetToTrash()
{
    ResetOutcome outcome;
    const auto project = projectCacheDir();
    const auto trash = project.getChildFile ("trash");
    const auto previousTrash = project.getChildFile ("trash.previous");
    outcome.trashFolder = trash.getFullPathName();

    const auto refuse = [&] (const juce::String& message) {
        refreshTrashState();
        outcome.message = message;
        return outcome;
    };
    const auto noTrashFolder = "Couldn't create a trash folder at " + trash.getFullPathName()
                             + " - the cache folder may be missing or read-only.";

    if (project == juce::File())
        return refuse (noTrashFolder);
    if (trash.exists() && ! trash.isDirectory())
        return refuse ("Something that is not a folder is in the way at " + trash.getFullPathName());

    stopDiskStores();
    const auto fail = [&] (const juce::String& message) {
        attachDiskStores();
        return refuse (message);
    };

    const auto slots = occupiedSlots();

    // The previous reset's takes are put aside, not deleted, until this reset is known to work.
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

    // What is on disk is now in the trash; takes captured or received since the writers
    // stopped exist only in memory and stay, to be written once the writers are back.
    ownStore.forgetPersisted();
    for (const auto& slot : slots)
    {
        slot->store.forgetPersisted();
        if (auto* entry = transport.slotEntry ((int) slot->slot))
            entry->cachedKeys = 0;
    }

    previousTrash.deleteRecursively (false);
    attachDiskStores();
    refreshTrashState();
    outcome.ok = true;
    return outcome;
}

PluginProcessor::UndoResetOutcome PluginProcessor::undoReset()
{
    UndoResetOutcome outcome;
    const auto project = projectCacheDir();
    const auto trash = project.getChildFile ("trash");

    if (project == juce::File() || ! trash.isDirectory())
    {
        outcome.message = "There is nothing left from the last reset to put back.";
        refreshTrashState();
        return outcome;
    }

    stopDiskStores();

    const auto slots = occupiedSlots();

    for (const auto& file : trash.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        const auto destination = project.getChildFile (file.getRelativePathFrom (trash));
        const bool current = isCurrentTakeFile (file);
        if (destination.existsAsFile())
        {
            outcome.keptNewerTakes += current ? 1 : 0;
            continue;
        }
        if (createDirectoryTree (destination.getParentDirectory()) && file.moveFileTo (destination))
            outcome.restoredTakes += current ? 1 : 0;
        else if (outcome.message.isEmpty())
            outcome.message = "Some takes could not be moved back out of the trash folder.";
    }

    // The stores are reloaded from the folders. Takes that exist only in memory (captured since
    // the writers stopped, or never written by a failing disk) are kept aside and put back
    // afterwards, so that they are current again and get written.
    const auto ownHeld = ownStore.clearTakingUnpersisted();
    std::vector<std::pair<int, std::vector<engine::Chunk>>> slotsHeld;
    for (const auto& slot : slots)
        slotsHeld.emplace_back ((int) slot->slot, slot->store.clearTakingUnpersisted());

    scanCache();

    bool anyHeld = ! ownHeld.empty();
    for (const auto& held : slotsHeld)
        anyHeld = anyHeld || ! held.second.empty();

    if (anyHeld)
    {
        joinCacheLoader();
        for (const auto& chunk : ownHeld)
            if (! ownStore.containsWithHash (chunk.key, chunk.contentHash))
                ownStore.put (chunk);
        for (const auto& [n, chunks] : slotsHeld)
            if (auto store = peerSlots.storeFor (n))
                for (const auto& chunk : chunks)
                    if (! store->containsWithHash (chunk.key, chunk.contentHash))
                        store->put (chunk);
    }

    if (! holdsAnyFile (trash))
        trash.deleteRecursively (false);

    refreshTrashState();
    outcome.ok = outcome.message.isEmpty();
    return outcome;
}

bool PluginProcessor::emptyTrash()
{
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
